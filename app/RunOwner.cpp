/*
 * Sets up and starts one run's worker thread and tells the UI thread when it has ended. The run's
 * settings sit in an immutable shared RunSetup_t; each setter, before Start, replaces it with an
 * edited copy, so the worker holds a snapshot that later changes cannot touch. Start gives the
 * worker a RunShared_t to keep alive. After the worker returns, OwnedRun posts the end hook to the
 * UI thread through a weak pointer, so the hook runs only while its owner still holds it.
 */
#include "app/RunOwner.h"

#include <utility>

#include "app/RunTexts.h"
#include "glo/Exception.h"

namespace app {
namespace {

// What the worker's thread keeps alive until it returns, whatever happens to its owner.
struct RunShared_t {
    // Keeps the setup alive for the worker's whole life, even if the owner is destroyed first.
    std::shared_ptr<const RunSetup_t> setup;
    std::shared_ptr<dio::UIThreadIntf_t> uiThread;
    // Weak: in this code the owner's onEnded_ is the strong holder, so once the owner is gone the
    // posted note does nothing.
    std::weak_ptr<std::function<void()>> onEnded;
};

// The run's worker, then the note to the UI thread that it has ended.
std::uint32_t OwnedRun(dio::StartRecord_t* start) {
    // The worker's whole job runs first; the end is posted only after it returns, so the hook
    // follows every call the worker made.
    const std::uint32_t code = UsbXferThrd(start);
    // A failure while posting must not leave the thread function; the worker's code is returned
    // either way.
    try {
        const auto* shared = static_cast<const RunShared_t*>(start->KeepAlive.get());
        if (shared != nullptr && shared->uiThread) {
            shared->uiThread->Post([hook = shared->onEnded] {
                // Locks the hook on the UI thread when the note runs, and skips an empty function,
                // as when SetOnWorkerEnded was never called.
                if (const auto f = hook.lock(); f && *f) {
                    (*f)();
                }
            });
        }
    } catch (...) {
        // No note then: the front end still has its own ways to end the dialog.
    }
    return code;
}

}  // namespace

// fatalRef_ is built from fatalDialog_, and server_ from uiThread_ and fatalRef_. This works only
// because the members are declared in that order. The four trailing braces leave the setup's
// callbacks and record file empty.
RunOwner_t::RunOwner_t(std::shared_ptr<dio::UIThreadIntf_t> uiThread,
                       tui::ProgressDlgIntf_t& dialog, tui::MessageBoxFrontEndIntf_t& messageBoxes,
                       std::shared_ptr<usb::Driver_t> driver, std::string programmer,
                       std::string listText, std::string dataFile)
    : uiThread_(std::move(uiThread)),
      dialog_(&dialog),
      setup_(std::make_shared<const RunSetup_t>(RunSetup_t{
          std::move(programmer), std::move(dataFile), std::move(driver), {}, {}, {}, {}})),
      listText_(std::move(listText)),
      fatalRef_(fatalDialog_),
      server_(uiThread_, dialog, messageBoxes, fatalRef_),
      onEnded_(std::make_shared<std::function<void()>>()) {}

RunOwner_t::~RunOwner_t() {
    Stop();
}

void RunOwner_t::Start() {
    GLO_ASSERT(!started_);
    started_ = true;
    dialog_->SetCaption(kCaptionRunning);
    dialog_->SetItemText(tui::kTopLine, listText_);
    // Both the shared block and the params hold the current setup_ snapshot, which is why the
    // setters assert they come before Start.
    auto shared = std::make_shared<RunShared_t>(RunShared_t{setup_, uiThread_, onEnded_});
    auto params = std::make_unique<UsbXferParams_t>(UsbXferParams_t{setup_});
    worker_ = std::make_unique<dio::Thread_t>(OwnedRun, server_.Window(), dio::kCallMessage,
                                              params.get(), false, std::move(shared));
    // Released only after the thread object was built, so a throw from its constructor still
    // deletes the params.
    params.release();
}

void RunOwner_t::MakeProgressWith(std::function<std::shared_ptr<RunProgress_t>()> make) {
    GLO_ASSERT(!started_);
    // Copy, edit, replace: the old snapshot is never changed in place, so a holder of the previous
    // pointer sees no change.
    RunSetup_t setup = *setup_;
    setup.makeProgress = std::move(make);
    setup_ = std::make_shared<const RunSetup_t>(std::move(setup));
}

void RunOwner_t::ReportFailuresTo(std::function<void(const RunFailure_t&)> tell) {
    GLO_ASSERT(!started_);
    RunSetup_t setup = *setup_;
    setup.onFailure = std::move(tell);
    setup_ = std::make_shared<const RunSetup_t>(std::move(setup));
}

void RunOwner_t::RecordTo(std::string path) {
    GLO_ASSERT(!started_);
    RunSetup_t setup = *setup_;
    setup.recordFile = std::move(path);
    setup_ = std::make_shared<const RunSetup_t>(std::move(setup));
}

void RunOwner_t::TellRecordTo(std::function<void(const JobRecord_t&)> tell) {
    GLO_ASSERT(!started_);
    RunSetup_t setup = *setup_;
    setup.onRecord = std::move(tell);
    setup_ = std::make_shared<const RunSetup_t>(std::move(setup));
}

void RunOwner_t::Stop() {
    // Resetting destroys the thread object, so stopping rests on dio::Thread_t's destructor. A
    // second call finds no worker and does nothing.
    worker_.reset();
}

}  // namespace app
