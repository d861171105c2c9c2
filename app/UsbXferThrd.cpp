/*
 * Runs one card-making job on a worker thread and records its outcome. The entry UsbXferThrd takes
 * over the heap parameter block, keeps the shared setup alive and builds the run over proxies to
 * the UI thread's progress dialog and message box. Run times the job, runs RunWithWatcher inside
 * RunGuarded's catch clauses, then settles the card's result from finished_ and fatal_ and hands
 * the record to the callback and the record file. RunWithWatcher starts the progress watcher
 * thread, runs the card steps through MakeCard, then waits for the watcher to end.
 */
#include "app/UsbXferThrd.h"

#include <exception>
#include <ios>
#include <new>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include <chrono>

#include "app/CardSteps.h"
#include "app/RunTexts.h"
#include "dio/Exception.h"
#include "dio/ExitThread.h"
#include "dio/ObjectId.h"
#include "dio/RemoteReference.h"
#include "err/FatalDialog.h"
#include "err/ProxyFatalDialog.h"
#include "glo/Exception.h"
#include "tui/MessageBoxIntf.h"
#include "tui/ProxyMessageBox.h"
#include "tui/ProxyProgressDlg.h"
#include "usb/Exception.h"
#include "usb/card/BbtDamaged.h"
#include "usb/device/EzUsbDeviceError.h"
#include "win/AppMetaData.h"
#include "win/Error.h"
#include "win/StructuredException.h"
#include "win/SystemInfo.h"

namespace app {

// Keeps pointers, not copies, to the dialog, message box, names and callbacks: each must outlive
// the run, as in UsbXferThrd, where they live in the setup and in objects around Run.
UsbXferThrd_t::UsbXferThrd_t(const dio::UIAccessPoint_t& access, tui::ProxyProgressDlg_t& dialog,
                             tui::ProxyMessageBox_t& messageBox, const std::string& programmer,
                             const std::string& dataFile, std::shared_ptr<usb::Driver_t> driver,
                             const std::function<std::shared_ptr<RunProgress_t>()>* makeProgress,
                             const std::function<void(const RunFailure_t&)>* onFailure)
    : dio::UIAccessPoint_t(access),
      dialog_(&dialog),
      messageBox_(&messageBox),
      programmer_(&programmer),
      dataFile_(&dataFile),
      driver_(std::move(driver)),
      makeProgress_(makeProgress),
      onFailure_(onFailure) {
    record_.tool = "cardwright";
    record_.updateFile = dataFile;
    record_.cards.resize(1);
    record_.cards[0].deviceName = programmer;
    // A run that ends without a word of its own was cancelled.
    record_.cards[0].result = Result_t::Cancelled;
}

void UsbXferThrd_t::ShowMessage(const std::string& text) {
    messageBox_->Show(text, tui::kMbWarning, 0);
}

// Ends the run through dio::ExitThread_t, which RunGuarded answers by closing the dialog only;
// whatever result is on the record stays.
void UsbXferThrd_t::Fail(const std::string& text) {
    ShowMessage(text);
    throw dio::ExitThread_t();
}

void UsbXferThrd_t::ShowFailure() {
    // Works only inside a catch clause, since it classifies the exception in flight; the record
    // gets the result and message before the front end and the operator hear of it.
    const ClassifiedFailure_t failure = ClassifyFailure(std::current_exception(), false);
    JobCard_t& card = record_.cards[0];
    card.result = failure.result;
    card.message = failure.message;
    TellFailure(failure.facts);
    ShowMessage(failure.message);
}

void UsbXferThrd_t::TellFailure(const RunFailure_t& failure) noexcept {
    // A null pointer and an empty function both mean no callback.
    if (onFailure_ == nullptr || !*onFailure_) {
        return;
    }
    try {
        (*onFailure_)(failure);
    } catch (...) {
        // The front end says less then; the run's own message still follows.
    }
}

bool UsbXferThrd_t::AskYes(const char* text) {
    // Any answer other than No counts as yes.
    return messageBox_->Show(text, tui::kMbWarningYesNo, 0) != tui::kIdNo;
}

void UsbXferThrd_t::CloseDialog() {
    dialog_->Close();
}

template <typename... Args>
void UsbXferThrd_t::ReportFatal(const Args&... args) {
    // Set before the UI thread is called, so Run records Fatal even when the report itself throws.
    fatal_ = true;
    dio::RemoteReference_t remote(dio::kFatalDialogId, *this);
    const err::ProxyFatalDialog_t report(remote, args...);
}

const CheckedImage_t& UsbXferThrd_t::BuildImage(RunProgress_t& progress) {
    // The digest is computed only when the record goes somewhere: a record file or a record
    // callback.
    const bool digest = !recordFile_.empty() || (onRecord_ != nullptr && *onRecord_);
    image_ = std::make_unique<CheckedImage_t>(
        BuildCheckedImage(*dataFile_, StopEvent(), progress, digest));
    // An image that was not built leaves the record's size, time and hash as they were.
    if (image_->Built()) {
        record_.imageSize = image_->size;
        record_.buildSeconds = image_->seconds;
        record_.imageSha256 = image_->sha256;
    }
    return *image_;
}

void UsbXferThrd_t::MakeCard(const std::shared_ptr<RunProgress_t>& progress) {
    CardSteps_t steps;
    steps.driver = driver_;
    steps.deviceName = *programmer_;
    steps.cancel = &StopEvent();
    steps.progress = progress;
    steps.ask = [this](const char* question) { return AskYes(question); };
    // The image is built only if the steps ask for it; progress is captured by reference, which
    // holds because the steps end before MakeCard returns.
    steps.image = [this, &progress]() -> const CheckedImage_t& { return BuildImage(*progress); };
    // The temporary file goes when the steps end, however they end.
    struct Drop_t {
        std::unique_ptr<CheckedImage_t>& image;
        ~Drop_t() { image.reset(); }
    } drop{image_};
    JobCard_t& card = record_.cards[0];
    const Result_t result = RunCardSteps(steps, card);
    if (result == Result_t::Ok) {
        return;
    }
    // A No and a cancel have nothing more to say.
    if (result == Result_t::Declined || result == Result_t::Cancelled) {
        throw dio::ExitThread_t();
    }
    // The card's facts go to the front end first; Fail then shows the message and throws, leaving
    // RunCardSteps' result on the record.
    TellFailure(card.facts);
    Fail(card.message);
}

void UsbXferThrd_t::RunWithWatcher() {
    const std::shared_ptr<RunProgress_t> progress = makeProgress_ != nullptr && *makeProgress_
                                                        ? (*makeProgress_)()
                                                        : std::make_shared<RunProgress_t>();
    auto params = std::make_unique<UsbProgParams_t>();
    params->programmer = *programmer_;
    params->driver = driver_;
    params->progress = progress;
    // The watcher's runCancel is a duplicate of this thread's stop event, so cancelling this run
    // also wakes the watcher.
    StopEvent().Duplicate(params->runCancel);
    // The watcher owns the block once it runs; a watcher outliving this thread keeps the
    // progress record alive.
    dio::Thread_t watcher(UsbProgThrd, Window(), Message(), params.get(), false, progress);
    // Released only once the thread object exists: if starting the watcher throws, params still
    // frees the block.
    params.release();

    MakeCard(progress);
    // finished_ is set before the Finished phase, so whatever happens while waiting for the
    // watcher, Run records Ok.
    finished_ = true;
    progress->Begin(usb::Phase_t::Finished, 0);
    // The watcher ends by itself once it has shown the completion texts. The run can
    // still be cancelled meanwhile: then the watcher is stopped instead of waited for.
    while (!watcher.WaitForEnd(kWatcherEndPollMs)) {
        if (StopEvent().Wait(0)) {
            // RunGuarded ends quietly on glo::Terminate_t, and because finished_ is already true,
            // the card is still recorded as Ok.
            throw glo::Terminate_t(GLO_HERE);
        }
    }
}

Result_t UsbXferThrd_t::Run() {
    using Clock_t = std::chrono::steady_clock;
    const auto start = Clock_t::now();
    record_.startTime = NowSeconds();
    RunGuarded([this] { RunWithWatcher(); });
    record_.endTime = NowSeconds();
    JobCard_t& card = record_.cards[0];
    card.seconds = std::chrono::duration<double>(Clock_t::now() - start).count();
    // finished_ takes precedence over fatal_; with neither, the result stays as ShowFailure or the
    // constructor set it.
    if (finished_) {
        card.result = Result_t::Ok;
        card.message = kCardProgrammed;
    } else if (fatal_) {
        card.result = Result_t::Fatal;
    }
    SettleRecord(record_);
    if (onRecord_ != nullptr && *onRecord_) {
        try {
            (*onRecord_)(record_);
        } catch (...) {
            // The front end then says less; the record file below is kept all the same.
        }
    }
    if (!recordFile_.empty()) {
        try {
            // Version and host are looked up only for the record file, after the callback has
            // already seen the record without them.
            record_.toolVersion = win::AppMetaData::Get().VersionText();
            record_.host = win::HostName();
            AppendRecord(recordFile_, record_);
        } catch (const std::exception&) {
            // The record is for looking things up later; failing to keep it changes nothing
            // about the card.
        }
    }
    return record_.result;
}

void UsbXferThrd_t::RunGuarded(const std::function<void()>& steps) {
    // A clause that calls the UI thread after the operator aborted ends with
    // glo::Terminate_t: the outer clauses end the worker quietly then.
    try {
        // The inner clauses sort each failure into a quiet end, an operator warning or a fatal
        // report, most of them closing the dialog; the outer clauses catch what those clauses
        // raise themselves.
        try {
            steps();
        } catch (const dio::ExitThread_t&) {
            // Any message was shown before the throw; only the dialog is left to close.
            CloseDialog();
        } catch (const usb::DataCardMissing_t&) {
            ShowFailure();
            CloseDialog();
        } catch (const usb::DataCardUnknown_t&) {
            ShowFailure();
            CloseDialog();
        } catch (const usb::EzUsbDeviceError_t& e) {
            if (e.ErrorCode() == win::kErrorOperationAborted) {
                // A transfer was aborted: nothing to tell, and the dialog stays.
            } else {
                // "could not be found" for code 2, else "a problem with the USB device".
                ShowFailure();
                CloseDialog();
            }
        } catch (const usb::BbtDamaged_t&) {
            // Neither unreadable nor fit for re-writing: the card needs its table rebuilt.
            ShowFailure();
            CloseDialog();
        } catch (const usb::CardCorrupted_t&) {
            ShowFailure();
            CloseDialog();
        } catch (const glo::Terminate_t&) {
        } catch (const dio::Exception_t& e) {
            // The channel to the UI thread failed: the path runs on this thread.
            const err::FatalDialog_t report(e);
        } catch (const win::Error_t&) {
            // win::Error_t is treated as an expected failure: classified and shown as a warning,
            // like the card errors above, not reported as fatal.
            ShowFailure();
            CloseDialog();
        } catch (const win::StructuredException_t& e) {
            ReportFatal(GLO_HERE, e);
            CloseDialog();
        } catch (const glo::Exception_t& e) {
            // A glo exception carries its own source location, which the report uses in place of
            // this file's.
            ReportFatal(e.SourceFile(), e.SourceLine(), static_cast<const std::exception&>(e));
            CloseDialog();
        } catch (const std::length_error& e) {
            ReportFatal(GLO_HERE, e);
            CloseDialog();
        } catch (const std::domain_error& e) {
            ReportFatal(GLO_HERE, e);
            CloseDialog();
        } catch (const std::out_of_range& e) {
            ReportFatal(GLO_HERE, e);
            CloseDialog();
        } catch (const std::invalid_argument& e) {
            ReportFatal(GLO_HERE, e);
            CloseDialog();
        } catch (const std::ios_base::failure& e) {
            ReportFatal(GLO_HERE, e);
            CloseDialog();
        } catch (const std::range_error& e) {
            ReportFatal(GLO_HERE, e);
            CloseDialog();
        } catch (const std::overflow_error& e) {
            ReportFatal(GLO_HERE, e);
            CloseDialog();
        } catch (const std::underflow_error& e) {
            ReportFatal(GLO_HERE, e);
            CloseDialog();
        } catch (const std::bad_alloc& e) {
            ReportFatal(GLO_HERE, e);
            CloseDialog();
        } catch (const std::bad_cast& e) {
            ReportFatal(GLO_HERE, e);
            CloseDialog();
        } catch (const std::bad_exception& e) {
            ReportFatal(GLO_HERE, e);
            CloseDialog();
        } catch (const std::bad_typeid& e) {
            ReportFatal(GLO_HERE, e);
            CloseDialog();
        } catch (const std::logic_error& e) {
            ReportFatal(GLO_HERE, e);
            CloseDialog();
        } catch (const std::runtime_error& e) {
            ReportFatal(GLO_HERE, e);
            CloseDialog();
        } catch (const std::exception& e) {
            ReportFatal(GLO_HERE, e);
            CloseDialog();
        } catch (...) {
            ReportFatal(GLO_HERE, std::string(kUnknownError));
            CloseDialog();
        }
    } catch (const glo::Terminate_t&) {
    } catch (const dio::Exception_t& e) {
        // A UI call made by an inner clause failed; the report runs on this thread. Other failures
        // of the clauses end the worker without a word.
        const err::FatalDialog_t report(e);
    } catch (const glo::Exception_t& e) {
        const err::FatalDialog_t report(e);
    } catch (const std::exception& e) {
        const err::FatalDialog_t report(GLO_HERE, e);
    } catch (...) {
    }
}

std::uint32_t UsbXferThrd(dio::StartRecord_t* start) {
    win::InstallStructuredExceptionTranslator();
    // Adopted before the try, so the block is freed even when the assertion below fails; a null
    // start gives a null params.
    std::unique_ptr<UsbXferParams_t> params(
        start != nullptr ? static_cast<UsbXferParams_t*>(start->UserValue) : nullptr);
    try {
        GLO_ASSERT(start != nullptr && params != nullptr && params->setup != nullptr &&
                   params->setup->driver != nullptr);
        // The setup outlives the block: the references handed to the run point into it and stay
        // valid until Run returns.
        const std::shared_ptr<const RunSetup_t> setup = std::move(params->setup);
        params.reset();
        dio::UIAccessPoint_t access(start->AccessPoint);
        tui::ProxyProgressDlg_t dialog(access);
        tui::ProxyMessageBox_t messageBox(access);
        UsbXferThrd_t run(access, dialog, messageBox, setup->programmer, setup->dataFile,
                          setup->driver, &setup->makeProgress, &setup->onFailure);
        run.SetRecordFile(setup->recordFile);
        run.SetOnRecord(&setup->onRecord);
        // Run's result is not used here; the entry always returns 0.
        run.Run();
    } catch (const glo::Exception_t& e) {
        // Setting up failed before the run's own catch clauses were there.
        const err::FatalDialog_t report(e);
    } catch (const std::exception& e) {
        const err::FatalDialog_t report(GLO_HERE, e);
    }
    return 0;
}

}  // namespace app
