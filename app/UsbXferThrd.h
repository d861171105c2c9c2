#pragma once
// The card-making run: a worker that inspects the card in the programmer, repackages the
// update data file into a temporary file and checks it, then erases the card, writes the
// file to it and verifies it. It never touches a window: questions and failures go to the
// UI thread's message boxes, progress to a record that the progress watcher
// (app/UsbProgThrd.h) mirrors into the progress dialog. docs/card-making-run.md has the
// outline.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/CardSteps.h"
#include "app/JobRecord.h"
#include "app/RunFailure.h"
#include "app/UsbProgThrd.h"
#include "dio/Thread.h"
#include "dio/UIAccessPoint.h"

namespace tui {
class ProxyMessageBox_t;
class ProxyProgressDlg_t;
}  // namespace tui

namespace usb {
class Driver_t;
}

namespace app {

// What one run works with, shared by the run's owner and its worker (and, for the driver,
// the watcher), so a worker that outlives its owner still has it.
struct RunSetup_t {
    std::string programmer;                 // the programmer's device name
    std::string dataFile;                   // the update data file's path
    std::shared_ptr<usb::Driver_t> driver;  // through which the programmer is reached
    // Makes the run's progress record on the worker, for a front end that shows the record
    // itself; may be empty (a plain record).
    std::function<std::shared_ptr<RunProgress_t>()> makeProgress;
    // Told on the worker what the run knows of a failure, just before the failure's message;
    // may be empty.
    std::function<void(const RunFailure_t&)> onFailure;
    // The job record file the run appends its record to (app/JobRecord.h); empty: none.
    std::string recordFile;
    // Told on the worker the run's job record, complete (the image's SHA-256 included), when
    // the run has ended; may be empty. For a front end that reports or keeps it itself.
    std::function<void(const JobRecord_t&)> onRecord;
};

// The heap block the worker's entry takes over (and frees).
struct UsbXferParams_t {
    std::shared_ptr<const RunSetup_t> setup;
};

// The run's worker state: a copy of the worker's access point (its stop event is the run's
// cancel event) and the proxies and strings the run uses, none of them owned.
class UsbXferThrd_t : public dio::UIAccessPoint_t {
public:
    UsbXferThrd_t(const dio::UIAccessPoint_t& access, tui::ProxyProgressDlg_t& dialog,
                  tui::ProxyMessageBox_t& messageBox, const std::string& programmer,
                  const std::string& dataFile, std::shared_ptr<usb::Driver_t> driver,
                  const std::function<std::shared_ptr<RunProgress_t>()>* makeProgress = nullptr,
                  const std::function<void(const RunFailure_t&)>* onFailure = nullptr);

    // The whole run inside its catch clauses; raises nothing. Returns how the run ended, as
    // its record says.
    Result_t Run();

    // What the run did, as its job record holds it; filled as the run goes, whether or not
    // it is written.
    const JobRecord_t& Record() const noexcept { return record_; }
    // The run will append its record to `path` (empty: it only keeps it); before Run.
    void SetRecordFile(std::string path) { recordFile_ = std::move(path); }
    // The run tells `tell` (not owned; may be null or empty) its record when it has ended;
    // before Run.
    void SetOnRecord(const std::function<void(const JobRecord_t&)>* tell) { onRecord_ = tell; }

    // Runs `steps` inside the run's catch clauses: an expected failure is shown as a
    // message and closes the dialog, anything else goes to the fatal-error dialog. Raises
    // nothing.
    void RunGuarded(const std::function<void()>& steps);

private:
    // Starts the watcher, makes the card, finishes the run and waits for the watcher.
    void RunWithWatcher();
    // The card-making steps (app/CardSteps.h); an expected failure is shown and ends in
    // dio::ExitThread_t.
    void MakeCard(const std::shared_ptr<RunProgress_t>& progress);
    // Builds and checks the update once the card has been looked at, for the record too.
    const CheckedImage_t& BuildImage(RunProgress_t& progress);
    bool AskYes(const char* text);
    [[noreturn]] void Fail(const std::string& text);
    // Shows the failure being handled (in a catch clause) as the run's expected failure
    // (app/RunFailure.h), for the record and onFailure_ too.
    void ShowFailure();
    // Passes what the run knows of a failure to onFailure_, if there is one. Raises nothing.
    void TellFailure(const RunFailure_t& failure) noexcept;
    void ShowMessage(const std::string& text);
    void CloseDialog();
    template <typename... Args>
    void ReportFatal(const Args&... args);

    tui::ProxyProgressDlg_t* dialog_;
    tui::ProxyMessageBox_t* messageBox_;
    const std::string* programmer_;
    const std::string* dataFile_;
    std::shared_ptr<usb::Driver_t> driver_;
    const std::function<std::shared_ptr<RunProgress_t>()>* makeProgress_;
    const std::function<void(const RunFailure_t&)>* onFailure_;
    JobRecord_t record_;
    std::string recordFile_;
    const std::function<void(const JobRecord_t&)>* onRecord_ = nullptr;
    // The update while the card steps run.
    std::unique_ptr<CheckedImage_t> image_;
    // How the run ended beyond what the card steps noted: the fatal-error path ran, or the
    // card was made.
    bool fatal_ = false;
    bool finished_ = false;
};

// How often the finished run looks for its own cancel request while the watcher shows
// the completion texts.
inline constexpr std::uint32_t kWatcherEndPollMs = 50;

// The thread entry: start->UserValue is a UsbXferParams_t allocated with new. Catches
// everything it raises; returns 0.
std::uint32_t UsbXferThrd(dio::StartRecord_t* start);

}  // namespace app
