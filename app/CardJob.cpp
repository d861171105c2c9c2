#include "app/CardJob.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "app/CardGuard.h"
#include "app/RunTexts.h"
#include "bin/ifstream.h"
#include "glo/Exception.h"
#include "thr/Event.h"
#include "usb/BadBlockTable.h"
#include "usb/BbtDamaged.h"
#include "usb/DataCard.h"
#include "usb/Exception.h"
#include "usb/EzUsbDeviceError.h"
#include "win/Error.h"

namespace app {
namespace {

using Clock_t = std::chrono::steady_clock;

double SecondsSince(Clock_t::time_point start) {
    return std::chrono::duration<double>(Clock_t::now() - start).count();
}

// Runs one step and notes how long it took, also when it fails.
template <typename F>
auto Timed(JobCard_t& card, const char* phase, F&& step) {
    const auto start = Clock_t::now();
    struct Note_t {
        JobCard_t& card;
        const char* phase;
        Clock_t::time_point start;
        ~Note_t() { card.phaseSeconds.emplace_back(phase, SecondsSince(start)); }
    } note{card, phase, start};
    return step();
}

// How the steps failed, in the run's own words.
void NoteFailure(const std::exception& e, bool cancelled, JobCard_t& card) {
    card.result = JobResult_t::Failed;
    if (dynamic_cast<const glo::Terminate_t*>(&e) != nullptr) {
        card.result = JobResult_t::Cancelled;
        card.message = kJobCancelled;
    } else if (dynamic_cast<const usb::DataCardMissing_t*>(&e) != nullptr) {
        card.message = kNoCard;
    } else if (dynamic_cast<const usb::DataCardUnknown_t*>(&e) != nullptr) {
        card.message = kUnknownCard + std::string(e.what());
    } else if (const auto* device = dynamic_cast<const usb::EzUsbDeviceError_t*>(&e)) {
        if (device->ErrorCode() == win::kErrorOperationAborted && cancelled) {
            card.result = JobResult_t::Cancelled;
            card.message = kJobCancelled;
        } else if (device->ErrorCode() == win::kErrorFileNotFound) {
            card.message = kNoDevice;
        } else {
            card.message = kDeviceProblem + std::string(e.what());
        }
    } else if (dynamic_cast<const usb::BbtDamaged_t*>(&e) != nullptr) {
        card.message = e.what();
    } else if (dynamic_cast<const usb::CardCorrupted_t*>(&e) != nullptr) {
        card.message = kUnreadable;
    } else if (dynamic_cast<const win::Error_t*>(&e) != nullptr ||
               dynamic_cast<const usb::Exception_t*>(&e) != nullptr) {
        card.message = ReasonText(e);
    } else {
        card.result = JobResult_t::Fatal;
        card.message = UnexpectedFailureText(e);
        card.unexpected = std::current_exception();
    }
}

// Blocks erased so far: the erase phase counts every block, bad ones included.
std::uint64_t ErasedBlocks(std::uint64_t done, const std::vector<std::uint32_t>& bad) {
    const auto skipped = static_cast<std::uint64_t>(
        std::lower_bound(bad.begin(), bad.end(), static_cast<std::uint32_t>(done)) - bad.begin());
    return done - std::min(done, skipped);
}

// The progress of the phase a step stopped in.
void NoteProgress(const thr::PhasedProgress_t<usb::Phase_t>& progress,
                  const std::vector<std::uint32_t>& bad, JobCard_t& card) {
    const auto snap = progress.Read();
    switch (snap.phase) {
        case usb::Phase_t::ErasingCard:
            card.blocksErased = ErasedBlocks(snap.current, bad);
            break;
        case usb::Phase_t::TransferringData:
            card.bytesWritten = snap.current;
            break;
        case usb::Phase_t::VerifyingCard:
            card.bytesVerified = snap.current;
            break;
        default:
            break;
    }
}

std::string PlanText(const JobCard_t& card, const usb::DataCard_t& opened,
                     std::uint64_t imageSize) {
    std::string text = "A real run would ";
    if (card.preprogrammed) {
        text += "ask twice about pre-programmed map data, then ";
    }
    return text + "erase " + std::to_string(opened.GoodBlocks()) + " blocks and write and verify " +
           std::to_string(imageSize) + " bytes (" + std::to_string(opened.Capacity64()) +
           " bytes free on the card).";
}

std::vector<std::uint32_t> TableBlocks(const usb::DataCard_t& card) {
    const auto& table = card.Table().BadBlocks();
    return {table.begin(), table.end()};
}

// Erases, writes and verifies the opened card.
void MakeCard(const CardJobSetup_t& s, usb::DataCard_t& opened, JobCard_t& card) {
    auto& progress = *s.progress;
    bin::ifstream source(s.imagePath);
    GLO_ASSERT(source.good());
    Timed(card, "erase", [&] { opened.EraseCard(progress); });
    card.blocksErased = opened.GoodBlocks();
    Timed(card, "write", [&] { opened.WriteFromStream(source, s.imageSize, progress); });
    card.bytesWritten = s.imageSize;
    bin::ifstream check(s.imagePath);
    GLO_ASSERT(check.good());
    bool equal = false;
    try {
        equal = Timed(card, "verify",
                      [&] { return opened.VerifyWithStream(check, s.imageSize, progress); });
    } catch (...) {
        card.corrections = opened.LastVerify().Corrections;
        throw;
    }
    const auto& facts = opened.LastVerify();
    card.corrections = facts.Corrections;
    if (facts.FirstMismatch >= 0) {
        card.firstMismatch = static_cast<std::uint64_t>(facts.FirstMismatch);
    }
    if (!equal) {
        card.bytesVerified = progress.Read().current;
        card.result = JobResult_t::Mismatch;
        card.message = kNotVerified;
        return;
    }
    card.bytesVerified = s.imageSize;
    card.result = JobResult_t::Ok;
    card.message = kCardProgrammed;
}

void RunSteps(const CardJobSetup_t& s, JobCard_t& card, std::vector<std::uint32_t>& bad) {
    const thr::Event_t& cancel = *s.cancel;
    const CardContent_t content = Timed(card, "inspect", [&] {
        return InspectCardContent(*s.driver, s.deviceName, cancel, false);
    });
    card.preprogrammed = content.preprogrammed;
    card.demo = content.demo;
    if (!s.dryRun) {
        const GuardOutcome_t guard = GuardDestructive(content, s.ask, false);
        // A question that a cancel ended is no answer of the operator's.
        if (guard == GuardOutcome_t::Declined && cancel.Wait(0)) {
            card.result = JobResult_t::Cancelled;
            card.message = kJobCancelled;
            return;
        }
        if (guard == GuardOutcome_t::Declined) {
            card.result = JobResult_t::Declined;
            card.message = "The card was not changed.";
            return;
        }
        if (guard == GuardOutcome_t::Refused) {
            card.result = JobResult_t::Refused;
            card.message = kDemoCard;
            return;
        }
    }

    const auto opened = Timed(card, "open", [&] {
        return usb::DataCard_t::OpenCard(*s.driver, cancel, s.deviceName, {}, s.dryRun);
    });
    if (s.onOpened) {
        s.onOpened(opened->Geometry().BlockSize());
    }
    card.id = opened->Id();
    card.geometry = opened->Geometry();
    card.capacity = opened->Capacity64();
    bad = opened->BadBlocks();
    card.badBlocksBefore = bad;

    JobResult_t outcome = JobResult_t::Ok;
    if (card.demo) {
        outcome = JobResult_t::Refused;
        card.message = kDemoCard;
    } else if (opened->Capacity64() < s.imageSize) {
        outcome = JobResult_t::Failed;
        card.message = kNoSpace;
    }
    if (s.dryRun) {
        card.result = JobResult_t::DryRun;
        card.wouldResult = outcome;
        if (outcome == JobResult_t::Ok) {
            card.message = PlanText(card, *opened, s.imageSize);
        } else {
            card.message = "A real run would stop here: " + card.message;
        }
        card.badBlocksAfter = bad;
        return;
    }
    if (outcome != JobResult_t::Ok) {
        card.result = outcome;
        return;
    }

    try {
        MakeCard(s, *opened, card);
    } catch (...) {
        card.badBlocksAfter = TableBlocks(*opened);
        throw;
    }
    card.badBlocksAfter = TableBlocks(*opened);
}

}  // namespace

void RunCardJob(const CardJobSetup_t& setup, JobCard_t& card) {
    const auto start = Clock_t::now();
    std::vector<std::uint32_t> bad;
    try {
        GLO_ASSERT(setup.driver && setup.cancel != nullptr && setup.progress &&
                   (setup.ask || setup.dryRun));
        RunSteps(setup, card, bad);
    } catch (const std::exception& e) {
        if (setup.progress) {
            NoteProgress(*setup.progress, bad, card);
        }
        NoteFailure(e, setup.cancel != nullptr && setup.cancel->Wait(0), card);
    } catch (...) {
        card.result = JobResult_t::Fatal;
        card.message = UnexpectedFailureText(kUnknownError, {}, 0);
        card.unexpected = std::current_exception();
    }
    card.seconds = SecondsSince(start);
}

}  // namespace app
