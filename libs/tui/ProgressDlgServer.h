#pragma once
// The objects a progress dialog serves to its workers, registered from construction to
// destruction: the message box (1, 1), the fatal-error dialog (2, 1) and the dialog
// itself (3, 1), behind a UI server and its server window. Workers' access points take
// Window().

#include <memory>

#include "dio/LocalAccessPoint.h"
#include "dio/ServerWindow.h"
#include "dio/UIServer.h"
#include "dio/UIWindow.h"
#include "tui/MessageBox.h"
#include "tui/MessageBoxRef.h"
#include "tui/ProgressDlgIntf.h"
#include "tui/ProgressDlgRef.h"

namespace tui {

class ProgressDlgServer_t {
public:
    // `fatalDialogRef` is the receiver of the fatal-error dialog's calls; like the dialog
    // and the front end it is not owned and must outlive this object.
    ProgressDlgServer_t(std::shared_ptr<dio::UIThreadIntf_t> uiThread, ProgressDlgIntf_t& dialog,
                        MessageBoxFrontEndIntf_t& messageBoxes,
                        dio::ReferenceIntf_t& fatalDialogRef);
    ~ProgressDlgServer_t();
    ProgressDlgServer_t(const ProgressDlgServer_t&) = delete;
    ProgressDlgServer_t& operator=(const ProgressDlgServer_t&) = delete;

    const dio::UIWindowPtr_t& Window() const noexcept { return window_; }
    dio::UIServer_t& Server() noexcept { return server_; }
    dio::LocalAccessPoint_t& AccessPoint() noexcept { return local_; }
    MessageBoxIntf_t& MessageBox() noexcept { return messageBox_; }

private:
    MessageBox_t messageBox_;
    MessageBoxRef_t messageBoxRef_;
    ProgressDlgRef_t dialogRef_;
    dio::LocalAccessPoint_t local_;
    dio::UIServer_t server_;
    dio::UIWindowPtr_t window_;
};

}  // namespace tui
