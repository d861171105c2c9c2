#include "app/UsbXferThrd.h"

#include <exception>
#include <ios>
#include <new>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include <algorithm>
#include <chrono>

#include "app/CardGuard.h"
#include "app/RunTexts.h"
#include "app/VupFile.h"
#include "bin/ifstream.h"
#include "dio/Exception.h"
#include "dio/ExitThread.h"
#include "dio/ObjectId.h"
#include "dio/RemoteReference.h"
#include "err/FatalDialog.h"
#include "err/ProxyFatalDialog.h"
#include "glo/Exception.h"
#include "glo/SmartPtr.h"
#include "tui/MessageBoxIntf.h"
#include "tui/ProxyMessageBox.h"
#include "tui/ProxyProgressDlg.h"
#include "usb/BadBlockTable.h"
#include "usb/BbtDamaged.h"
#include "usb/DataCard.h"
#include "usb/Exception.h"
#include "usb/EzUsbDeviceError.h"
#include "win/AppMetaData.h"
#include "win/Error.h"
#include "win/SmartTempFile.h"
#include "win/StructuredException.h"
#include "win/SystemInfo.h"

namespace app {
namespace {

// Temporary files of a run: "vup" + a number the system chooses.
constexpr char kTempPrefix[] = "vup";

std::string CorruptedText(const BadVupFile_t& e, const std::string& path) {
    return std::string(e.what()) + ".\n" + path + kCorrupted;
}

using Clock_t = std::chrono::steady_clock;

double SecondsSince(Clock_t::time_point start) {
    return std::chrono::duration<double>(Clock_t::now() - start).count();
}

std::vector<std::uint32_t> TableBlocks(const usb::DataCard_t& card) {
    const auto& table = card.Table().BadBlocks();
    return {table.begin(), table.end()};
}

}  // namespace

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
}

void UsbXferThrd_t::ShowMessage(const std::string& text) {
    lastMessage_ = text;
    messageBox_->Show(text, tui::kMbWarning, 0);
}

void UsbXferThrd_t::Fail(const std::string& text) {
    ShowMessage(text);
    throw dio::ExitThread_t();
}

void UsbXferThrd_t::TellFailure(const RunFailure_t& failure) noexcept {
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
    const bool yes = messageBox_->Show(text, tui::kMbWarningYesNo, 0) != tui::kIdNo;
    declined_ = !yes;
    return yes;
}

void UsbXferThrd_t::CloseDialog() {
    dialog_->Close();
}

template <typename... Args>
void UsbXferThrd_t::ReportFatal(const Args&... args) {
    fatal_ = true;
    dio::RemoteReference_t remote(dio::kFatalDialogId, *this);
    const err::ProxyFatalDialog_t report(remote, args...);
}

void UsbXferThrd_t::InspectCard() {
    const auto start = Clock_t::now();
    const CardContent_t content = InspectCardContent(*driver_, *programmer_, StopEvent(), false);
    JobCard_t& card = record_.cards[0];
    card.phaseSeconds.emplace_back("inspect", SecondsSince(start));
    card.preprogrammed = content.preprogrammed;
    card.demo = content.demo;
    const GuardOutcome_t outcome = GuardDestructive(
        content, [this](const char* question) { return AskYes(question); }, false);
    if (outcome == GuardOutcome_t::Declined) {
        throw dio::ExitThread_t();
    }
    if (outcome == GuardOutcome_t::Refused) {
        Fail(kDemoCard);
    }
}

void UsbXferThrd_t::MakeCard(RunProgress_t& progress) {
    const thr::Event_t& cancel = StopEvent();
    JobCard_t& card = record_.cards[0];
    InspectCard();
    const auto built = Clock_t::now();

    // Deleted when the run ends, however it ends.
    const glo::SmartPtr_t<win::SmartTempFile_t> temp(new win::SmartTempFile_t(kTempPrefix, 0));
    const std::string& tempPath = temp->Path();

    try {
        VupFile_t out(tempPath, win::kGenericWrite, win::kCreateAlways);
        out.BuildUpdate({*dataFile_}, cancel, progress);
        out.Close();
    } catch (const win::Error_t&) {
        TellFailure({std::current_exception()});
        Fail(kCannotOpen + *dataFile_);
    } catch (const BadVupFile_t& e) {
        Fail(CorruptedText(e, *dataFile_));
    }

    std::uint64_t size = 0;
    try {
        VupFile_t in(tempPath, win::kGenericRead, win::kOpenExisting);
        size = in.Size();
        if (size > 0xFFFFFFFFu) {
            throw glo::OutOfRange_t(
                GLO_HERE, "The update is larger than 4 GiB: " + std::to_string(size) + " bytes");
        }
        in.Validate();
        in.Close();
        record_.imageSize = size;
        record_.buildSeconds = SecondsSince(built);
        if (!recordFile_.empty() || (onRecord_ != nullptr && *onRecord_)) {
            record_.imageSha256 = FileSha256(tempPath);
        }
    } catch (const win::Error_t&) {
        TellFailure({std::current_exception()});
        Fail(kCannotOpen + tempPath);
    } catch (const BadVupFile_t& e) {
        Fail(CorruptedText(e, tempPath));
    }

    auto start = Clock_t::now();
    const auto opened = usb::DataCard_t::OpenCard(*driver_, cancel, *programmer_, {});
    card.phaseSeconds.emplace_back("open", SecondsSince(start));
    card.id = opened->Id();
    card.geometry = opened->Geometry();
    card.capacity = opened->Capacity64();
    card.badBlocksBefore = opened->BadBlocks();
    if (opened->Capacity64() < size) {
        TellFailure({nullptr, size, opened->Capacity64()});
        Fail(kNoSpace);
    }
    // The counts of the phase a failure stops in come from the progress record.
    struct Note_t {
        JobCard_t& card;
        const usb::DataCard_t& opened;
        RunProgress_t& progress;
        const char* phase = nullptr;
        Clock_t::time_point start = Clock_t::now();
        void Next(const char* name) {
            Close();
            phase = name;
            start = Clock_t::now();
        }
        void Close() {
            if (phase != nullptr) {
                card.phaseSeconds.emplace_back(phase, SecondsSince(start));
            }
            phase = nullptr;
        }
        ~Note_t() {
            Close();
            const auto snap = progress.Read();
            if (snap.phase == usb::Phase_t::ErasingCard) {
                // The erase phase counts the bad blocks it passes too.
                const auto& bad = opened.BadBlocks();
                card.blocksErased =
                    snap.current -
                    static_cast<std::uint64_t>(std::count_if(
                        bad.begin(), bad.end(), [&](std::uint32_t b) { return b < snap.current; }));
            } else if (snap.phase == usb::Phase_t::TransferringData) {
                card.bytesWritten = snap.current;
            } else if (snap.phase == usb::Phase_t::VerifyingCard) {
                card.bytesVerified = snap.current;
                card.corrections = opened.LastVerify().Corrections;
                if (opened.LastVerify().FirstMismatch >= 0) {
                    card.firstMismatch =
                        static_cast<std::uint64_t>(opened.LastVerify().FirstMismatch);
                }
            }
            card.badBlocksAfter = TableBlocks(opened);
        }
    } note{card, *opened, progress};
    bin::ifstream source(tempPath);
    GLO_ASSERT(source.good());
    note.Next("erase");
    opened->EraseCard(progress);
    card.blocksErased = opened->GoodBlocks();
    note.Next("write");
    opened->WriteFromStream(source, size, progress);
    card.bytesWritten = size;
    bin::ifstream check(tempPath);
    GLO_ASSERT(check.good());
    note.Next("verify");
    const bool verified = opened->VerifyWithStream(check, size, progress);
    note.Close();
    if (!verified) {
        Fail(kNotVerified);
    }
}

void UsbXferThrd_t::RunWithWatcher() {
    const std::shared_ptr<RunProgress_t> progress = makeProgress_ != nullptr && *makeProgress_
                                                        ? (*makeProgress_)()
                                                        : std::make_shared<RunProgress_t>();
    auto params = std::make_unique<UsbProgParams_t>();
    params->programmer = *programmer_;
    params->driver = driver_;
    params->progress = progress;
    StopEvent().Duplicate(params->runCancel);
    // The watcher owns the block once it runs; a watcher outliving this thread keeps the
    // progress record alive.
    dio::Thread_t watcher(UsbProgThrd, Window(), Message(), params.get(), false, progress);
    params.release();

    MakeCard(*progress);
    finished_ = true;
    progress->Begin(usb::Phase_t::Finished, 0);
    // The watcher ends by itself once it has shown the completion texts. The run can
    // still be cancelled meanwhile: then the watcher is stopped instead of waited for.
    while (!watcher.WaitForEnd(kWatcherEndPollMs)) {
        if (StopEvent().Wait(0)) {
            throw glo::Terminate_t(GLO_HERE);
        }
    }
}

void UsbXferThrd_t::Run() {
    const auto start = Clock_t::now();
    record_.startTime = NowSeconds();
    RunGuarded([this] { RunWithWatcher(); });
    record_.endTime = NowSeconds();
    JobCard_t& card = record_.cards[0];
    card.seconds = SecondsSince(start);
    if (finished_) {
        card.result = JobResult_t::Ok;
        card.message = kCardProgrammed;
    } else if (fatal_) {
        card.result = JobResult_t::Fatal;
    } else if (declined_) {
        card.result = JobResult_t::Declined;
    } else if (lastMessage_ == kDemoCard) {
        card.result = JobResult_t::Refused;
    } else if (lastMessage_ == kNotVerified) {
        card.result = JobResult_t::Mismatch;
    } else if (!lastMessage_.empty()) {
        card.result = JobResult_t::Failed;
    } else {
        card.result = JobResult_t::Cancelled;
    }
    if (card.message.empty()) {
        card.message = lastMessage_;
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
            record_.toolVersion = win::AppMetaData::Get().VersionText();
            record_.host = win::HostName();
            AppendRecord(recordFile_, record_);
        } catch (const std::exception&) {
            // The record is for looking things up later; failing to keep it changes nothing
            // about the card.
        }
    }
}

void UsbXferThrd_t::RunGuarded(const std::function<void()>& steps) {
    // A clause that calls the UI thread after the operator aborted ends with
    // glo::Terminate_t: the outer clauses end the worker quietly then.
    try {
        try {
            steps();
        } catch (const dio::ExitThread_t&) {
            CloseDialog();
        } catch (const usb::DataCardMissing_t&) {
            ShowMessage(kNoCard);
            CloseDialog();
        } catch (const usb::DataCardUnknown_t& e) {
            ShowMessage(kUnknownCard + std::string(e.what()));
            CloseDialog();
        } catch (const usb::EzUsbDeviceError_t& e) {
            if (e.ErrorCode() == win::kErrorOperationAborted) {
                // A transfer was aborted: nothing to tell, and the dialog stays.
            } else if (e.ErrorCode() == win::kErrorFileNotFound) {
                ShowMessage(kNoDevice);
                CloseDialog();
            } else {
                ShowMessage(kDeviceProblem + std::string(e.what()));
                CloseDialog();
            }
        } catch (const usb::BbtDamaged_t& e) {
            // Neither unreadable nor fit for re-writing: the card needs its table rebuilt.
            ShowMessage(e.what());
            CloseDialog();
        } catch (const usb::CardCorrupted_t&) {
            ShowMessage(kUnreadable);
            CloseDialog();
        } catch (const glo::Terminate_t&) {
        } catch (const dio::Exception_t& e) {
            // The channel to the UI thread failed: the path runs on this thread.
            const err::FatalDialog_t report(e);
        } catch (const win::Error_t& e) {
            TellFailure({std::current_exception()});
            ShowMessage(e.what());
            CloseDialog();
        } catch (const win::StructuredException_t& e) {
            ReportFatal(GLO_HERE, e);
            CloseDialog();
        } catch (const glo::Exception_t& e) {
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
    std::unique_ptr<UsbXferParams_t> params(
        start != nullptr ? static_cast<UsbXferParams_t*>(start->UserValue) : nullptr);
    try {
        GLO_ASSERT(start != nullptr && params != nullptr && params->files != nullptr &&
                   params->files->driver != nullptr);
        const std::shared_ptr<const RunFiles_t> files = std::move(params->files);
        params.reset();
        dio::UIAccessPoint_t access(start->AccessPoint);
        tui::ProxyProgressDlg_t dialog(access);
        tui::ProxyMessageBox_t messageBox(access);
        UsbXferThrd_t run(access, dialog, messageBox, files->programmer, files->dataFile,
                          files->driver, &files->makeProgress, &files->onFailure);
        run.SetRecordFile(files->recordFile);
        run.SetOnRecord(&files->onRecord);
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
