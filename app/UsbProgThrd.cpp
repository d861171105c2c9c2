#include "app/UsbProgThrd.h"

#include <exception>
#include <ios>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "app/RunTexts.h"
#include "dio/Exception.h"
#include "dio/ObjectId.h"
#include "dio/RemoteReference.h"
#include "dio/UIAccessPoint.h"
#include "err/FatalDialog.h"
#include "err/ProxyFatalDialog.h"
#include "glo/Exception.h"
#include "tui/ProgressDlgIntf.h"
#include "tui/ProxyProgressDlg.h"
#include "usb/device/EzUsbDevice.h"
#include "win/StructuredException.h"

namespace app {
namespace {

class Watcher_t : public dio::UIAccessPoint_t {
public:
    Watcher_t(const dio::UIAccessPoint_t& access, UsbProgParams_t& params)
        : dio::UIAccessPoint_t(access),
          programmer_(params.programmer),
          driver_(std::move(params.driver)),
          progress_(params.progress),
          runCancel_(std::move(params.runCancel)),
          dialogAccess_(Window(), Message(), runCancel_),
          dialog_(dialogAccess_) {}

    // The main loop inside its catch clauses.
    void Run();

private:
    void Loop();
    void Complete();
    void UpdatePhaseText();
    void UpdateBar();
    [[noreturn]] void AbortTransfers();

    // Hands a failure to the UI thread's fatal-error dialog; a failure to do so is
    // swallowed, as there is nothing left to tell it to.
    template <typename... Args>
    void ReportFatal(const Args&... args) noexcept {
        try {
            dio::RemoteReference_t remote(dio::kFatalDialogId, *this);
            const err::ProxyFatalDialog_t report(remote, args...);
        } catch (...) {
        }
    }

    std::string programmer_;
    std::shared_ptr<usb::Driver_t> driver_;
    std::shared_ptr<RunProgress_t> progress_;
    thr::Event_t runCancel_;
    // Calls to the dialog also end when the run is cancelled: the UI thread may be waiting
    // for the run's worker then, which only the abort steps release.
    dio::UIAccessPoint_t dialogAccess_;
    tui::ProxyProgressDlg_t dialog_;
};

void Watcher_t::Loop() {
    for (;;) {
        if (progress_->GetPhase() == usb::Phase_t::Finished) {
            Complete();
            return;
        }
        const std::size_t which =
            thr::WaitForAny({&StopEvent(), &runCancel_, &progress_->PhaseChanged()}, kRefreshMs);
        if (which == 0) {
            throw glo::Terminate_t(GLO_HERE);
        }
        if (which == 1) {
            AbortTransfers();
        }
        if (which != 2 && which != thr::kWaitTimeout) {
            throw glo::Assert_t(GLO_HERE);
        }
        try {
            if (which == 2) {
                UpdatePhaseText();
            }
            UpdateBar();
        } catch (const glo::Terminate_t&) {
            if (!StopEvent().Wait(0) && runCancel_.Wait(0)) {
                AbortTransfers();
            }
            throw;
        }
    }
}

void Watcher_t::Complete() {
    dialog_.SetItemText(tui::kTopLine, "");
    dialog_.MarkDone();
    dialog_.SetCaption(kCaptionFinished);
    dialog_.SetItemText(tui::kMiddleLine, kCardProgrammed);
    dialog_.SetItemText(tui::kBottomLine, "");
    dialog_.HideBar();
}

void Watcher_t::UpdatePhaseText() {
    const usb::Phase_t phase = progress_->GetPhase();
    if (phase == usb::Phase_t::Finished) {
        return;
    }
    const char* text = RunPhaseText(phase);
    if (text == nullptr) {
        throw glo::Assert_t(GLO_HERE);
    }
    dialog_.SetItemText(tui::kMiddleLine, text);
}

void Watcher_t::UpdateBar() {
    const std::int32_t n = RoundPercent(progress_->Read().percent);
    dialog_.SetPosition(static_cast<std::uint32_t>(n < 0 ? 0 : n));
    // The remaining time is asked for only once some progress shows.
    const glo::TimeSpan_t remaining = n > 0 ? progress_->RemainingSeconds() : glo::TimeSpan_t(0);
    dialog_.SetItemText(tui::kBottomLine, PercentageText(n, remaining));
}

void Watcher_t::AbortTransfers() {
    // Its own handle, cancelled by this thread's own stop request: the run's cancel event
    // is set by now and would turn every request of this handle into a cancellation.
    usb::EzUsbDevice_t device(*driver_, StopEvent(), programmer_);
    while (!StopEvent().Wait(0) && progress_->GetPhase() != usb::Phase_t::Finished) {
        device.AbortPipes();
        thr::SleepOrStop(StopEvent(), kAbortIntervalMs);
    }
    throw glo::Terminate_t(GLO_HERE);
}

void Watcher_t::Run() {
    try {
        Loop();
    } catch (const glo::Terminate_t&) {
    } catch (const dio::Exception_t& e) {
        // The channel to the UI thread failed: the path runs on this thread.
        const err::FatalDialog_t report(e);
    } catch (const win::StructuredException_t& e) {
        ReportFatal(GLO_HERE, e);
    } catch (const glo::Exception_t& e) {
        ReportFatal(e.SourceFile(), e.SourceLine(), static_cast<const std::exception&>(e));
    } catch (const std::length_error& e) {
        ReportFatal(GLO_HERE, e);
    } catch (const std::domain_error& e) {
        ReportFatal(GLO_HERE, e);
    } catch (const std::out_of_range& e) {
        ReportFatal(GLO_HERE, e);
    } catch (const std::invalid_argument& e) {
        ReportFatal(GLO_HERE, e);
    } catch (const std::ios_base::failure& e) {
        ReportFatal(GLO_HERE, e);
    } catch (const std::range_error& e) {
        ReportFatal(GLO_HERE, e);
    } catch (const std::overflow_error& e) {
        ReportFatal(GLO_HERE, e);
    } catch (const std::underflow_error& e) {
        ReportFatal(GLO_HERE, e);
    } catch (const std::bad_alloc& e) {
        ReportFatal(GLO_HERE, e);
    } catch (const std::bad_cast& e) {
        ReportFatal(GLO_HERE, e);
    } catch (const std::bad_exception& e) {
        ReportFatal(GLO_HERE, e);
    } catch (const std::bad_typeid& e) {
        ReportFatal(GLO_HERE, e);
    } catch (const std::logic_error& e) {
        ReportFatal(GLO_HERE, e);
    } catch (const std::runtime_error& e) {
        ReportFatal(GLO_HERE, e);
    } catch (const std::exception& e) {
        ReportFatal(GLO_HERE, e);
    } catch (...) {
        ReportFatal(GLO_HERE, std::string("Unknown error."));
    }
}

}  // namespace

std::uint32_t UsbProgThrd(dio::StartRecord_t* start) {
    win::InstallStructuredExceptionTranslator();
    std::unique_ptr<UsbProgParams_t> params(
        start != nullptr ? static_cast<UsbProgParams_t*>(start->UserValue) : nullptr);
    try {
        GLO_ASSERT(start != nullptr && params != nullptr && params->progress != nullptr &&
                   params->driver != nullptr);
        Watcher_t watcher(start->AccessPoint, *params);
        params.reset();
        watcher.Run();
    } catch (const glo::Exception_t& e) {
        // Setting up failed before the loop's own catch clauses were there.
        const err::FatalDialog_t report(e);
    } catch (const std::exception& e) {
        const err::FatalDialog_t report(GLO_HERE, e);
    }
    return 0;
}

}  // namespace app
