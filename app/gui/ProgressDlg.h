#pragma once
// The progress dialog a task owner derives from: an optional delay before it shows (a
// short task never shows its dialog), and the owner's finish hook.

#include <QBasicTimer>

#include <cstdint>
#include <memory>

#include "app/gui/ProgressDlgBase.h"

namespace tui {

class ProgressDlg_t : public ProgressDlgBase_t {
    Q_OBJECT
public:
    // showDelayMs 0 shows the dialog at once. Otherwise it stays hidden for that long and
    // then shows, centred on its parent, unless its plain bar has reached 50 percent.
    ProgressDlg_t(bool indefinite, std::uint32_t showDelayMs, int templateId, QWidget* parent,
                  std::unique_ptr<err::FatalDialog_t> fatalDialog);

    std::uint32_t ShowDelay() const noexcept { return showDelay_; }
    // Shown to the operator (not merely running, held back by the delay).
    bool IsOnScreen() const { return isVisible() && !testAttribute(Qt::WA_DontShowOnScreen); }

protected:
    void OnInitDialog() override;
    // Called when the operator ends the dialog (Abort, or OK once done).
    void OnFinish() override = 0;
    void timerEvent(QTimerEvent* event) override;

private:
    void ShowCentred();

    std::uint32_t showDelay_;
    QBasicTimer delay_;
};

}  // namespace tui
