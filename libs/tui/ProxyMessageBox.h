#pragma once

#include "dio/AccessPointIntf.h"
#include "dio/Proxy.h"
#include "dio/RemoteReference.h"
#include "tui/MessageBoxIntf.h"

namespace tui {

// A worker's message box: Show waits for the operator's answer on the UI thread;
// ShowAndContinue returns as soon as the box is about to be shown (a one-way call).
class ProxyMessageBox_t : public MessageBoxIntf_t, private dio::Proxy_t {
public:
    explicit ProxyMessageBox_t(dio::AccessPointIntf_t& accessPoint);
    ProxyMessageBox_t(const ProxyMessageBox_t&) = delete;
    ProxyMessageBox_t& operator=(const ProxyMessageBox_t&) = delete;

    std::int32_t Show(const std::string& text, std::uint32_t type, std::uint32_t helpId) override;
    void ShowAndContinue(const std::string& text, std::uint32_t type,
                         std::uint32_t helpId) override;

private:
    dio::RemoteReference_t remote_;
};

}  // namespace tui
