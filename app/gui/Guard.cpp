#include "app/gui/Guard.h"

#include <QApplication>
#include <QDialog>
#include <utility>

namespace gui {
namespace {

std::exception_ptr& Pending() {
    static std::exception_ptr pending;  // touched on the UI thread only
    return pending;
}

// Ends the innermost modal dialog; its ExecModal raises the exception, which the next
// handler out keeps again, and so on until the outermost dialog has gone.
void CloseModal() {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        dialog->done(QDialog::Rejected);
    }
}

}  // namespace

void Guarded(const std::function<void()>& work) noexcept {
    try {
        work();
    } catch (...) {
        if (!Pending()) {
            Pending() = std::current_exception();
        }
        CloseModal();
    }
}

bool HasPending() noexcept {
    return static_cast<bool>(Pending());
}

void RethrowPending() {
    if (auto pending = std::exchange(Pending(), nullptr)) {
        std::rethrow_exception(pending);
    }
}

int ExecModal(QDialog& dialog) {
    const int result = dialog.exec();
    RethrowPending();
    return result;
}

}  // namespace gui
