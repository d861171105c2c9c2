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
        // The modal loop runs with the window kept off the screen until the delay is over.
        setAttribute(Qt::WA_DontShowOnScreen, true);
        delay_.start(static_cast<int>(showDelay_), this);
    }
}

void ProgressDlg_t::timerEvent(QTimerEvent* event) {
    if (event->timerId() != delay_.timerId()) {
        ProgressDlgBase_t::timerEvent(event);
        return;
    }
    delay_.stop();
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
    // Shown again as a widget, not as a dialog: the modal loop goes on running.
    QWidget::setVisible(false);
    setAttribute(Qt::WA_DontShowOnScreen, false);
    QWidget::setVisible(true);
}

}  // namespace tui
