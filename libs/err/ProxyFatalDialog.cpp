/*
 * Forwards a worker's fatal error to the UI thread. Each constructor converts its failure with
 * FatalValuesOf and calls Show. Show pushes the six values in a fixed order and invokes method 0
 * on the remote reference. FatalDialogRef_t::Call pops them in reverse, so the two orders must
 * change together.
 */
#include "err/ProxyFatalDialog.h"

#include "win/StructuredException.h"

namespace err {

ProxyFatalDialog_t::ProxyFatalDialog_t(dio::ReferenceIntf_t& remote, const char* file, int line,
                                       const win::StructuredException_t& e)
    : dio::Proxy_t(remote) {
    FatalDialogIntf_t::Show(FatalValuesOf(file, line, e));
}

ProxyFatalDialog_t::ProxyFatalDialog_t(dio::ReferenceIntf_t& remote, const char* file, int line,
                                       const std::exception& e)
    : dio::Proxy_t(remote) {
    FatalDialogIntf_t::Show(FatalValuesOf(file, line, e));
}

ProxyFatalDialog_t::ProxyFatalDialog_t(dio::ReferenceIntf_t& remote, const char* file, int line,
                                       const std::string& message)
    : dio::Proxy_t(remote) {
    FatalDialogIntf_t::Show(FatalValuesOf(file, line, message));
}

void ProxyFatalDialog_t::Show(const std::string& file, std::uint16_t line,
                              const std::string& message, const std::string& subId,
                              const glo::Optional_t<std::uint32_t>& programAddress,
                              const glo::StackTrace_t& stackTrace) {
    dio::Stack_t s;
    s.PushString(file);
    s.PushValue<std::uint16_t>(line);
    s.PushString(message);
    s.PushString(subId);
    s.PushOptional(programAddress);
    s.PushVector(stackTrace);
    // Method 0 is the only one the receiver accepts; it throws for any other.
    Invoke(s, 0);
}

}  // namespace err
