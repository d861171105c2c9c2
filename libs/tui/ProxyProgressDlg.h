#pragma once

#include "dio/AccessPointIntf.h"
#include "dio/Proxy.h"
#include "dio/RemoteReference.h"
#include "tui/ProgressDlgIntf.h"

namespace tui {

// A worker's progress dialog: each operation travels to the dialog's ObjectId (3, 1)
// through the worker's access point and waits until the UI thread has run it.
class ProxyProgressDlg_t : public ProgressDlgIntf_t, private dio::Proxy_t {
public:
    explicit ProxyProgressDlg_t(dio::AccessPointIntf_t& accessPoint);
    ProxyProgressDlg_t(const ProxyProgressDlg_t&) = delete;
    ProxyProgressDlg_t& operator=(const ProxyProgressDlg_t&) = delete;

    void SetItemText(std::uint32_t control, const std::string& text) override;
    void SetPosition(std::uint32_t position) override;
    void SetCaption(const std::string& text) override;
    void ShowBar() override;
    void HideBar() override;
    void StartAnimation() override;
    void StopAnimation() override;
    void LockCancel() override;
    void UnlockCancel() override;
    void HideCancel() override;
    void ShowCancel() override;
    void MarkDone() override;
    void Close() override;

private:
    void Send(ProgressMethod_t method);

    dio::RemoteReference_t remote_;
};

}  // namespace tui
