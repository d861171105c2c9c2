/*
 * Turns each progress-dialog operation into an argument stack and a ProgressMethod_t number, which
 * Invoke of the proxy base sends to the dialog's ObjectId. Operations without arguments share
 * Send, which invokes with an empty stack. None of these methods reads anything back from the
 * stack.
 */
#include "tui/ProxyProgressDlg.h"

#include "dio/ObjectId.h"

namespace tui {

// The base holds the address of remote_, which is constructed right after it and is not
// used before.
ProxyProgressDlg_t::ProxyProgressDlg_t(dio::AccessPointIntf_t& accessPoint)
    : dio::Proxy_t(remote_), remote_(dio::kProgressDlgId, accessPoint) {}

// The control number is pushed before the text; swapping them changes what the receiving side
// decodes.
void ProxyProgressDlg_t::SetItemText(std::uint32_t control, const std::string& text) {
    dio::Stack_t s;
    s.PushValue<std::uint32_t>(control);
    s.PushString(text);
    Invoke(s, static_cast<std::uint32_t>(ProgressMethod_t::SetItemText));
}

void ProxyProgressDlg_t::SetPosition(std::uint32_t position) {
    dio::Stack_t s;
    s.PushValue<std::uint32_t>(position);
    Invoke(s, static_cast<std::uint32_t>(ProgressMethod_t::SetPosition));
}

void ProxyProgressDlg_t::SetCaption(const std::string& text) {
    dio::Stack_t s;
    s.PushString(text);
    Invoke(s, static_cast<std::uint32_t>(ProgressMethod_t::SetCaption));
}

// The method number alone selects the operation, so an empty stack goes out.
void ProxyProgressDlg_t::Send(ProgressMethod_t method) {
    dio::Stack_t s;
    Invoke(s, static_cast<std::uint32_t>(method));
}

// Each argument-free operation from here on only hands its own method number to Send.
void ProxyProgressDlg_t::ShowBar() {
    Send(ProgressMethod_t::ShowBar);
}
void ProxyProgressDlg_t::HideBar() {
    Send(ProgressMethod_t::HideBar);
}
void ProxyProgressDlg_t::StartAnimation() {
    Send(ProgressMethod_t::StartAnimation);
}
void ProxyProgressDlg_t::StopAnimation() {
    Send(ProgressMethod_t::StopAnimation);
}
void ProxyProgressDlg_t::LockCancel() {
    Send(ProgressMethod_t::LockCancel);
}
void ProxyProgressDlg_t::UnlockCancel() {
    Send(ProgressMethod_t::UnlockCancel);
}
void ProxyProgressDlg_t::HideCancel() {
    Send(ProgressMethod_t::HideCancel);
}
void ProxyProgressDlg_t::ShowCancel() {
    Send(ProgressMethod_t::ShowCancel);
}
void ProxyProgressDlg_t::MarkDone() {
    Send(ProgressMethod_t::MarkDone);
}
void ProxyProgressDlg_t::Close() {
    Send(ProgressMethod_t::Close);
}

}  // namespace tui
