#include "app/CardSteps.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "app/CardGuard.h"
#include "app/RunTexts.h"
#include "app/Sha256.h"
#include "app/VupFile.h"
#include "bin/ifstream.h"
#include "dio/ExitThread.h"
#include "glo/Exception.h"
#include "thr/Event.h"
#include "usb/card/BadBlockTable.h"
#include "usb/card/DataCard.h"
#include "win/Error.h"
#include "win/SmartTempFile.h"

namespace app {
namespace {

// Temporary files of a run: "vup" + a number the system chooses.
constexpr char kTempPrefix[] = "vup";
// The largest update a card's 32-bit sizes can take.
constexpr std::uint64_t kLargestImage = 0xFFFFFFFFu;

using Clock_t = std::chrono::steady_clock;

double SecondsSince(Clock_t::time_point start) {
    return std::chrono::duration<double>(Clock_t::now() - start).count();
}

// Runs one step and notes how long it took, also when it fails.
template <typename F>
auto Timed(JobCard_t& card, const char* phase, F&& step) {
    struct Note_t {
        JobCard_t& card;
        const char* phase;
        Clock_t::time_point start = Clock_t::now();
        ~Note_t() { card.phaseSeconds.emplace_back(phase, SecondsSince(start)); }
    } note{card, phase};
    return step();
}

// A step that found the card or the update unfit: its result and message, noted.
Result_t Ended(JobCard_t& card, Result_t result, std::string message) {
    card.result = result;
    card.message = std::move(message);
    return result;
}

std::vector<std::uint32_t> TableBlocks(const usb::DataCard_t& card) {
    const auto& table = card.Table().BadBlocks();
    return {table.begin(), table.end()};
}

// Blocks erased so far: the erase phase counts every block, bad ones included.
std::uint64_t ErasedBlocks(std::uint64_t done, const std::vector<std::uint32_t>& bad) {
    const auto skipped = static_cast<std::uint64_t>(
        std::count_if(bad.begin(), bad.end(), [&](std::uint32_t b) { return b < done; }));
    return done - std::min(done, skipped);
}

void NoteVerify(const usb::DataCard_t& opened, JobCard_t& card) {
    const auto& facts = opened.LastVerify();
    card.corrections = facts.Corrections;
    if (facts.FirstMismatch >= 0) {
        card.firstMismatch = static_cast<std::uint64_t>(facts.FirstMismatch);
    }
}

// What the phase a failed step stopped in had done.
void NoteStopped(const RunProgress_t& progress, const usb::DataCard_t& opened, JobCard_t& card) {
    const auto snap = progress.Read();
    switch (snap.phase) {
        case usb::Phase_t::ErasingCard:
            card.blocksErased = ErasedBlocks(snap.current, opened.BadBlocks());
            break;
        case usb::Phase_t::TransferringData:
            card.bytesWritten = snap.current;
            break;
        case usb::Phase_t::VerifyingCard:
            card.bytesVerified = snap.current;
            NoteVerify(opened, card);
            break;
        default:
            break;
    }
    card.badBlocksAfter = TableBlocks(opened);
}

// Erases, writes and verifies the opened card.
Result_t WriteCard(const CardSteps_t& s, const CheckedImage_t& image, usb::DataCard_t& opened,
                   JobCard_t& card) {
    RunProgress_t& progress = *s.progress;
    bin::ifstream source(image.Path());
    GLO_ASSERT(source.good());
    Timed(card, "erase", [&] { opened.EraseCard(progress); });
    card.blocksErased = opened.GoodBlocks();
    Timed(card, "write", [&] { opened.WriteFromStream(source, image.size, progress); });
    card.bytesWritten = image.size;
    bin::ifstream check(image.Path());
    GLO_ASSERT(check.good());
    const bool equal =
        Timed(card, "verify", [&] { return opened.VerifyWithStream(check, image.size, progress); });
    NoteVerify(opened, card);
    card.badBlocksAfter = TableBlocks(opened);
    if (!equal) {
        card.bytesVerified = progress.Read().current;
        return Ended(card, Result_t::Mismatch, kNotVerified);
    }
    card.bytesVerified = image.size;
    return Ended(card, Result_t::Ok, kCardProgrammed);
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

// A dry run's verdict: what a real run would do with the card, or where it would stop.
Result_t DryRunVerdict(Result_t would, const usb::DataCard_t& opened, std::uint64_t imageSize,
                       JobCard_t& card) {
    card.wouldResult = would;
    card.badBlocksAfter = card.badBlocksBefore;
    card.result = Result_t::DryRun;
    card.message = would == Result_t::Ok ? PlanText(card, opened, imageSize)
                                         : "A real run would stop here: " + card.message;
    return Result_t::DryRun;
}

// Looks at what the card holds and, for a real run, asks before it is lost; Ok to go on.
Result_t InspectAndAsk(const CardSteps_t& s, JobCard_t& card) {
    const CardContent_t content = Timed(card, "inspect", [&] {
        return InspectCardContent(*s.driver, s.deviceName, *s.cancel, false);
    });
    card.preprogrammed = content.preprogrammed;
    card.demo = content.demo;
    if (s.dryRun) {
        return Result_t::Ok;
    }
    switch (GuardDestructive(content, s.ask, false)) {
        case GuardOutcome_t::Declined:
            // A question that a cancel ended is no answer of the operator's.
            return s.cancel->Wait(0) ? Ended(card, Result_t::Cancelled, kJobCancelled)
                                     : Ended(card, Result_t::Declined, kCardNotChanged);
        case GuardOutcome_t::Refused:
            return Ended(card, Result_t::Refused, kDemoCard);
        case GuardOutcome_t::Proceed:
            break;
    }
    return Result_t::Ok;
}

// Opens the card, checks it can take the image, then makes it (or, for a dry run, says how).
Result_t OpenAndMake(const CardSteps_t& s, const CheckedImage_t& image, JobCard_t& card) {
    const auto opened = Timed(card, "open", [&] {
        return usb::DataCard_t::OpenCard(*s.driver, *s.cancel, s.deviceName, {}, s.dryRun);
    });
    if (s.onOpened) {
        s.onOpened(opened->Geometry().BlockSize());
    }
    card.id = opened->Id();
    card.geometry = opened->Geometry();
    card.capacity = opened->Capacity64();
    card.badBlocksBefore = opened->BadBlocks();
    Result_t fit = Result_t::Ok;
    if (s.dryRun && card.demo) {
        fit = Ended(card, Result_t::Refused, kDemoCard);
    } else if (opened->Capacity64() < image.size) {
        card.facts = RunFailure_t{nullptr, image.size, opened->Capacity64()};
        fit = Ended(card, Result_t::Failed, kNoSpace);
    }
    if (s.dryRun) {
        return DryRunVerdict(fit, *opened, image.size, card);
    }
    if (fit != Result_t::Ok) {
        return fit;
    }
    try {
        return WriteCard(s, image, *opened, card);
    } catch (...) {
        NoteStopped(*s.progress, *opened, card);
        throw;
    }
}

}  // namespace

const std::string& CheckedImage_t::Path() const {
    GLO_ASSERT(temp != nullptr);
    return temp->Path();
}

CheckedImage_t BuildCheckedImage(const std::string& dataFile, const thr::Event_t& cancel,
                                 RunProgress_t& progress, bool digest) {
    const auto start = Clock_t::now();
    CheckedImage_t image;
    // Deleted with the image, however the run ends.
    image.temp = std::make_unique<win::SmartTempFile_t>(kTempPrefix, 0);
    const std::string& path = image.temp->Path();
    // Which file a failure is about: the data file while building, then the image.
    const std::string* failing = &dataFile;
    try {
        VupFile_t out(path, win::kGenericWrite, win::kCreateAlways);
        out.BuildUpdate({dataFile}, cancel, progress);
        out.Close();
        failing = &path;
        VupFile_t in(path, win::kGenericRead, win::kOpenExisting);
        image.size = in.Size();
        if (image.size > kLargestImage) {
            throw glo::OutOfRange_t(GLO_HERE, "The update is larger than 4 GiB: " +
                                                  std::to_string(image.size) + " bytes");
        }
        // The digest comes from the validation's own read of the image: no pass of its own.
        if (digest) {
            Sha256_t sha;
            in.Validate(&sha);
            image.sha256 = sha.Hex();
        } else {
            in.Validate();
        }
        in.Close();
    } catch (const dio::ExitThread_t&) {
        image.result = Result_t::Cancelled;
        image.message = kJobCancelled;
    } catch (const win::Error_t&) {
        image.result = Result_t::Failed;
        image.message = kCannotOpen + *failing;
        image.facts.systemError = std::current_exception();
    } catch (const BadVupFile_t& e) {
        image.result = Result_t::Failed;
        image.message = CorruptedText(e, *failing);
    }
    image.seconds = SecondsSince(start);
    return image;
}

Result_t RunCardSteps(const CardSteps_t& steps, JobCard_t& card) {
    GLO_ASSERT(steps.driver && steps.cancel != nullptr && steps.progress && steps.image &&
               (steps.ask || steps.dryRun));
    if (const Result_t asked = InspectAndAsk(steps, card); asked != Result_t::Ok) {
        return asked;
    }
    const CheckedImage_t& image = steps.image();
    if (!image.Built()) {
        card.facts = image.facts;
        return Ended(card, image.result, image.message);
    }
    return OpenAndMake(steps, image, card);
}

}  // namespace app
