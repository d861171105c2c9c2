#pragma once
// The program's card-making run as the run dialog starts it.

#include "app/gui/UsbXferDialog.h"

namespace app {

// Starts UsbXferThrd for the programmer and data file, serving its calls through the
// dialog's window with the cross-thread call message.
RunStarter_t CardMakingRunStarter();

}  // namespace app
