#include "app/gui/ProgressDlg.h"

#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>
#include <QTimerEvent>

namespace tui {

ProgressDlg_t::ProgressDlg_t(bool indefinite, std::uint32_t showDelayMs, int templateId,
                             QWidget* parent, std::unique_ptr<err::FatalDialog_t> fatalDialog)
    : ProgressDlgBase_t(indefinite, templateId, parent, std::move(fatalDialog)),
      showDelay_(showDelayMs) {}

void ProgressDlg_t::OnInitDialog() {
    ProgressDlgBase_t::OnInitDialog();
    adjustSize();
    if (showDelay_ != 0) {
        held_ = true;
        delay_.start(static_cast<int>(showDelay_), this);
    }
}

void ProgressDlg_t::setVisible(bool visible) {
    if (visible && held_) {
        return;  // the modal loop runs; the window appears when the delay runs out
    }
    ProgressDlgBase_t::setVisible(visible);
}

void ProgressDlg_t::timerEvent(QTimerEvent* event) {
    if (event->timerId() != delay_.timerId()) {
        ProgressDlgBase_t::timerEvent(event);
        return;
    }
    delay_.stop();
    held_ = false;
    if (Result() != DialogResult_t::None) {
        return;  // ended before it was ever shown
    }
    if (IsIndefinite() || Position() < 50) {
        ShowCentred();
    }
}

void ProgressDlg_t::ShowCentred() {
    QRect area;
    if (parentWidget() != nullptr) {
        area = parentWidget()->window()->frameGeometry();
    } else if (const auto* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    if (!area.isEmpty()) {
        QRect frame = frameGeometry();
        frame.moveCenter(area.center());
        move(frame.topLeft());
    }
    ProgressDlgBase_t::setVisible(true);
}

}  // namespace tui
