/*
 * Marshals a worker's message-box calls into argument stacks and sends them through the proxy base
 * to the message box's ObjectId. Show reads its answer back from the same stack.
 */
#include "tui/ProxyMessageBox.h"

#include "dio/ObjectId.h"

namespace tui {
namespace {
// Text, type and help id are pushed in this order for both methods; the receiving side decodes by
// this order.
dio::Stack_t Arguments(const std::string& text, std::uint32_t type, std::uint32_t helpId) {
    dio::Stack_t s;
    s.PushString(text);
    s.PushValue<std::uint32_t>(type);
    s.PushValue<std::uint32_t>(helpId);
    return s;
}
}  // namespace

// The base holds the address of remote_, constructed right after it and not used before.
ProxyMessageBox_t::ProxyMessageBox_t(dio::AccessPointIntf_t& accessPoint)
    : dio::Proxy_t(remote_), remote_(dio::kMessageBoxId, accessPoint) {}

std::int32_t ProxyMessageBox_t::Show(const std::string& text, std::uint32_t type,
                                     std::uint32_t helpId) {
    dio::Stack_t s = Arguments(text, type, helpId);
    Invoke(s, static_cast<std::uint32_t>(MessageBoxMethod_t::Show));
    // The answer comes back on the same stack that carried the arguments.
    return s.PopValue<std::int32_t>();
}

void ProxyMessageBox_t::ShowAndContinue(const std::string& text, std::uint32_t type,
                                        std::uint32_t helpId) {
    dio::Stack_t s = Arguments(text, type, helpId);
    // Set before Invoke so the call goes out one-way; nothing is popped afterwards.
    s.SetOneWay(true);
    Invoke(s, static_cast<std::uint32_t>(MessageBoxMethod_t::ShowAndContinue));
}

}  // namespace tui
