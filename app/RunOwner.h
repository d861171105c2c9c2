#pragma once
// The owner of one card-making run, as the run's progress dialog holds it (no toolkit
// here): it serves the message boxes (1), the fatal-error dialog (2) and the progress
// dialog (3) to the run's workers, starts the run's worker when the dialog opens and
// stops it when the dialog ends. Everything lives on the UI thread.

#include <functional>
#include <memory>
#include <string>

#include "app/UsbXferThrd.h"
#include "dio/Thread.h"
#include "dio/UIWindow.h"
#include "err/FatalDialog.h"
#include "err/FatalDialogRef.h"
#include "glo/NonCopyable.h"
#include "tui/MessageBox.h"
#include "tui/ProgressDlgIntf.h"
#include "tui/ProgressDlgServer.h"

namespace app {

class RunOwner_t : private glo::NonCopyable_t {
public:
    // The dialog and the message boxes are not owned and must outlive this object. The run
    // reaches the programmer through driver.
    RunOwner_t(std::shared_ptr<dio::UIThreadIntf_t> uiThread, tui::ProgressDlgIntf_t& dialog,
               tui::MessageBoxFrontEndIntf_t& messageBoxes, std::shared_ptr<usb::Driver_t> driver,
               std::string programmer, std::string listText, std::string dataFile);
    // Stops the worker if it is still there, then stops serving.
    ~RunOwner_t();

    // The dialog has opened: sets the caption and the programmer's list text and starts
    // the worker. Once only (an assertion).
    void Start();
    // The dialog ends (Abort or OK): signals the worker's stop request, which is the run's
    // cancel event, and waits up to dio::Thread_t::kStopWaitMs for it. Does nothing
    // without a worker.
    void Stop();
    // The run makes its progress record with `make` (on the worker, when the run begins),
    // for a front end that shows the record itself. Before Start.
    void MakeProgressWith(std::function<std::shared_ptr<RunProgress_t>()> make);
    // The run appends its job record to `path` (app/JobRecord.h). Before Start.
    void RecordTo(std::string path);
    // The run tells `tell`, on the worker, its job record when it has ended
    // (RunSetup_t::onRecord). Before Start.
    void TellRecordTo(std::function<void(const JobRecord_t&)> tell);
    // The run tells `tell`, on the worker, what it knows of a failure before showing the
    // failure's message (RunSetup_t::onFailure). Before Start.
    void ReportFailuresTo(std::function<void(const RunFailure_t&)> tell);
    bool HasWorker() const noexcept { return worker_ != nullptr; }

    // Runs on the UI thread, after every call of the worker, once the worker has ended
    // (unless this owner is gone by then). For front ends without an operator who presses
    // OK, and for a run that ends without closing its dialog.
    void SetOnWorkerEnded(std::function<void()> hook) { *onEnded_ = std::move(hook); }

    const dio::UIWindowPtr_t& Window() const noexcept { return server_.Window(); }

private:
    std::shared_ptr<dio::UIThreadIntf_t> uiThread_;
    tui::ProgressDlgIntf_t* dialog_;
    std::shared_ptr<const RunSetup_t> setup_;
    std::string listText_;
    err::FatalDialog_t fatalDialog_;
    err::FatalDialogRef_t fatalRef_;
    tui::ProgressDlgServer_t server_;
    std::shared_ptr<std::function<void()>> onEnded_;
    std::unique_ptr<dio::Thread_t> worker_;
    bool started_ = false;
};

}  // namespace app
