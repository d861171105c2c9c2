#pragma once
// Exceptions and Qt's event loop: an exception must not leave an event handler, so the
// handlers run their work through Guarded. An exception it catches is kept, every modal
// dialog is closed, and ExecModal raises it again where the dialog was started, so that
// it reaches the application's catch clauses with nothing left on screen.

#include <exception>
#include <functional>

class QDialog;

namespace gui {

// Runs `work`; an exception from it is kept (the first one wins) and the modal dialogs
// are asked to close.
void Guarded(const std::function<void()>& work) noexcept;

// Raises the kept exception, if any, and forgets it.
void RethrowPending();
bool HasPending() noexcept;

// Runs the dialog modally, then raises an exception kept while it ran.
int ExecModal(QDialog& dialog);

}  // namespace gui
