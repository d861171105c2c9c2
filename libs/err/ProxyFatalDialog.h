#pragma once

#include <exception>
#include <string>

#include "dio/Proxy.h"
#include "dio/ReferenceIntf.h"
#include "err/FatalDialogIntf.h"

namespace win {
class StructuredException_t;
}

namespace err {

// A worker's fatal-error dialog: Show travels to the UI thread's fatal-error dialog
// (remote object 2) and waits until the operator is done with it. A worker that caught a
// glo::Exception_t passes the exception's own file and line with the std::exception form.
class ProxyFatalDialog_t : public FatalDialogIntf_t, private dio::Proxy_t {
public:
    // Only forwards; Show is called later.
    explicit ProxyFatalDialog_t(dio::ReferenceIntf_t& remote) noexcept : dio::Proxy_t(remote) {}
    // Each of these forwards the failure before it returns.
    ProxyFatalDialog_t(dio::ReferenceIntf_t& remote, const char* file, int line,
                       const win::StructuredException_t& e);
    ProxyFatalDialog_t(dio::ReferenceIntf_t& remote, const char* file, int line,
                       const std::exception& e);
    ProxyFatalDialog_t(dio::ReferenceIntf_t& remote, const char* file, int line,
                       const std::string& message);

    using FatalDialogIntf_t::Show;
    void Show(const std::string& file, std::uint16_t line, const std::string& message,
              const std::string& subId, const glo::Optional_t<std::uint32_t>& programAddress,
              const glo::StackTrace_t& stackTrace) override;
};

}  // namespace err
