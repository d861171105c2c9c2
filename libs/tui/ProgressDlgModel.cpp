/*
 * Keeps the dialog state in members and the text lines in a map keyed by control number, and calls
 * OnChanged after each change with the control involved (0 for the caption). The cancel rules hang
 * on cancelLocked_: LockCancel and HideCancel set it, UnlockCancel and ShowCancel clear it, and
 * while it is set RequestCancel does nothing. Close, RequestCancel and RequestOk all end through
 * EndDialog, with OK once MarkDone has run.
 */
#include "tui/ProgressDlgModel.h"

#include "win/StringTable.h"
#include "win/Text.h"

namespace tui {

ProgressDlgModel_t::ProgressDlgModel_t(bool indefinite)
    : indefinite_(indefinite), animating_(indefinite) {
    texts_[kTopLine] = "";
    texts_[kMiddleLine] = win::LoadText(win::kTextInitializing, GLO_HERE);
    texts_[kBottomLine] = "";
}

std::string ProgressDlgModel_t::ItemText(std::uint32_t control) const {
    const auto it = texts_.find(control);
    // A control that was never set reads as an empty string and is not added to the map.
    return it == texts_.end() ? std::string() : it->second;
}

void ProgressDlgModel_t::SetItemText(std::uint32_t control, const std::string& text) {
    texts_[control] = text;
    OnChanged(control);
}

void ProgressDlgModel_t::SetPosition(std::uint32_t position) {
    // Positions above 100 are clamped: 150 shows as 100.
    position_ = position > 100 ? 100 : position;
    OnChanged(kProgressBar);
}

void ProgressDlgModel_t::SetCaption(const std::string& text) {
    caption_ = text;
    OnChanged(0);
}

void ProgressDlgModel_t::ShowBar() {
    barVisible_ = true;
    OnChanged(kProgressBar);
}

void ProgressDlgModel_t::HideBar() {
    barVisible_ = false;
    OnChanged(kProgressBar);
}

void ProgressDlgModel_t::StartAnimation() {
    // Animation applies only to an indefinite bar; on a definite bar these calls change nothing
    // and skip OnChanged.
    if (indefinite_) {
        animating_ = true;
        OnChanged(kProgressBar);
    }
}

void ProgressDlgModel_t::StopAnimation() {
    if (indefinite_) {
        animating_ = false;
        OnChanged(kProgressBar);
    }
}

void ProgressDlgModel_t::LockCancel() {
    cancelEnabled_ = false;
    systemMenu_ = false;
    cancelLocked_ = true;
    OnChanged(kCancelButton);
}

void ProgressDlgModel_t::UnlockCancel() {
    cancelEnabled_ = true;
    systemMenu_ = true;
    cancelLocked_ = false;
    OnChanged(kCancelButton);
}

void ProgressDlgModel_t::HideCancel() {
    // Hiding also locks, so RequestCancel is ignored while the button is hidden, and a second
    // HideCancel changes nothing.
    if (cancelLocked_) {
        return;
    }
    cancelVisible_ = false;
    systemMenu_ = false;
    cancelLocked_ = true;
    OnChanged(kCancelButton);
}

void ProgressDlgModel_t::ShowCancel() {
    // Acts only while locked, so calling it on a button already shown changes nothing and skips
    // OnChanged.
    if (!cancelLocked_) {
        return;
    }
    cancelVisible_ = true;
    cancelEnabled_ = true;
    systemMenu_ = true;
    cancelLocked_ = false;
    OnChanged(kCancelButton);
}

void ProgressDlgModel_t::MarkDone() {
    // The cancel button's text becomes OK, and from now on Close, RequestCancel and RequestOk all
    // end with OK.
    cancelText_ = win::LoadText(win::kTextOk, GLO_HERE);
    done_ = true;
    OnChanged(kCancelButton);
}

void ProgressDlgModel_t::Close() {
    EndDialog(done_ ? DialogResult_t::Ok : DialogResult_t::Cancel);
}

bool ProgressDlgModel_t::RequestCancel() {
    if (cancelLocked_) {
        return false;
    }
    // OnFinish runs before EndDialog, so the owner's hook sees the dialog state while the dialog
    // is still open.
    OnFinish();
    EndDialog(done_ ? DialogResult_t::Ok : DialogResult_t::Cancel);
    return true;
}

bool ProgressDlgModel_t::RequestOk() {
    if (!done_) {
        return false;
    }
    OnFinish();
    EndDialog(DialogResult_t::Ok);
    return true;
}

}  // namespace tui
