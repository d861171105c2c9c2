#pragma once
// The progress dialog without its drawing: the state every front end shows (caption, the
// three text lines, the bar, the cancel button) and the rules for cancel, OK and Close.
// A front end derives from it, draws in OnChanged and ends its modal loop in EndDialog;
// the owner of a run hooks OnFinish.

#include <cstdint>
#include <map>
#include <string>

#include "tui/ProgressDlgIntf.h"

namespace tui {

enum class DialogResult_t { None, Ok, Cancel };

class ProgressDlgModel_t : public ProgressDlgIntf_t {
public:
    // `indefinite`: the bar animates instead of showing a position. The lines start as
    // the dialog starts: top and bottom empty, the middle "Initializing...".
    explicit ProgressDlgModel_t(bool indefinite);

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
    // Ends the dialog: OK when it is done, else cancel (OnFinish is not called).
    void Close() override;

    // The cancel button, Escape or the close box: ignored (false) while CancelLocked;
    // otherwise OnFinish, then the dialog ends with OK when done, else cancel.
    bool RequestCancel();
    // OK (Enter): only when done: OnFinish, then the dialog ends with OK.
    bool RequestOk();

    // State for drawing.
    const std::string& Caption() const noexcept { return caption_; }
    std::string ItemText(std::uint32_t control) const;
    std::uint32_t Position() const noexcept { return position_; }
    bool IsIndefinite() const noexcept { return indefinite_; }
    bool IsAnimating() const noexcept { return animating_; }
    bool IsBarVisible() const noexcept { return barVisible_; }
    bool CancelLocked() const noexcept { return cancelLocked_; }
    bool IsCancelVisible() const noexcept { return cancelVisible_; }
    bool IsCancelEnabled() const noexcept { return cancelEnabled_; }
    bool HasSystemMenu() const noexcept { return systemMenu_; }
    bool Done() const noexcept { return done_; }
    const std::string& CancelText() const noexcept { return cancelText_; }
    DialogResult_t Result() const noexcept { return result_; }

protected:
    // Something shown changed (the argument names the control, 0 for the dialog).
    virtual void OnChanged(std::uint32_t control) { (void)control; }
    // The owner's hook when the operator ends the dialog.
    virtual void OnFinish() {}
    // The dialog ends with this result; the default records it (see Result).
    virtual void EndDialog(DialogResult_t result) { result_ = result; }

private:
    bool indefinite_;
    bool cancelLocked_ = false;
    bool done_ = false;
    bool animating_;
    bool barVisible_ = true;
    bool cancelVisible_ = true;
    bool cancelEnabled_ = true;
    bool systemMenu_ = true;
    std::uint32_t position_ = 0;
    std::string caption_;
    std::string cancelText_ = "&Abort";
    std::map<std::uint32_t, std::string> texts_;
    DialogResult_t result_ = DialogResult_t::None;
};

}  // namespace tui
