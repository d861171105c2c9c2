/*
 * Builds the UI-side server of a progress dialog. The message box, its reference and the dialog's
 * reference are bound to one local access point, which feeds the UI server behind a shared server
 * window.
 */
#include "tui/ProgressDlgServer.h"

#include "dio/ObjectId.h"

namespace tui {

ProgressDlgServer_t::ProgressDlgServer_t(std::shared_ptr<dio::UIThreadIntf_t> uiThread,
                                         ProgressDlgIntf_t& dialog,
                                         MessageBoxFrontEndIntf_t& messageBoxes,
                                         dio::ReferenceIntf_t& fatalDialogRef)
    : messageBox_(messageBoxes),
      messageBoxRef_(messageBox_),
      dialogRef_(dialog),
      server_(local_),
      window_(std::make_shared<dio::ServerWindow_t>(std::move(uiThread), server_)) {
    // All three ids are bound before the constructor returns, so nothing a worker reaches through
    // Window() can find them missing.
    local_.Register(dio::kFatalDialogId, fatalDialogRef);
    local_.Register(dio::kMessageBoxId, messageBoxRef_);
    local_.Register(dio::kProgressDlgId, dialogRef_);
}

ProgressDlgServer_t::~ProgressDlgServer_t() {
    // Calls still queued for this server complete as undelivered (dio::ServerWindow_t).
    try {
        // Only the dialog's id is unregistered here; any exception is swallowed because a
        // destructor must not throw.
        local_.Unregister(dio::kProgressDlgId);
    } catch (...) {
    }
}

}  // namespace tui
