#pragma once
// The card-making steps, once for every front end: the dialog program's run, and the
// terminal's make on one programmer or several, with or without a dry run. Building and
// checking the repackaged update is one step (BuildCheckedImage); the steps on one card are
// another (RunCardSteps): look at what the card holds and ask before destroying map data,
// take the update, open the card and check its size, then erase, write and verify, noting
// everything in the card's job record (app/JobRecord.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/JobRecord.h"
#include "app/Result.h"
#include "app/RunFailure.h"
#include "app/UsbProgThrd.h"
#include "win/SmartTempFile.h"

namespace thr {
class Event_t;
}
namespace usb {
class Driver_t;
}

namespace app {

// The repackaged update in a temporary file of its own (deleted with this value), checked
// end to end; or why there is none.
struct CheckedImage_t {
    std::unique_ptr<win::SmartTempFile_t> temp;
    std::uint64_t size = 0;
    std::optional<std::string> sha256;  // lower-case hex, when asked for
    double seconds = 0;                 // building and checking took
    // Ok; Failed (a file could not be opened, or the update is corrupt) or Cancelled, with
    // the run's message and the facts behind it.
    Result_t result = Result_t::Ok;
    std::string message;
    RunFailure_t facts;

    bool Built() const noexcept { return result == Result_t::Ok; }
    const std::string& Path() const;
};

// Creates a temporary file in the program's temporary folder, repackages `dataFile` into
// it (phase BuildingUpdate of `progress`) and checks the result; `digest` adds its SHA-256.
// A failure to open or write either file (win::Error_t), a corrupt update and a cancel end
// in the result; creating the temporary file and anything else raises, an update larger
// than 4 GiB glo::OutOfRange_t.
CheckedImage_t BuildCheckedImage(const std::string& dataFile, const thr::Event_t& cancel,
                                 RunProgress_t& progress, bool digest);

struct CardSteps_t {
    std::shared_ptr<usb::Driver_t> driver;
    std::string deviceName;
    const thr::Event_t* cancel = nullptr;     // the run's cancel event
    std::shared_ptr<RunProgress_t> progress;  // the card operations report to it
    // A dry run opens the card read-only, asks nothing, and says what a real run would do.
    bool dryRun = false;
    // Asks a question about pre-programmed map data; true for Yes. Not asked in a dry run.
    std::function<bool(const char* question)> ask;
    // The update, once the card has been looked at: built then (the dialog program's run) or
    // beforehand (several programmers share one).
    std::function<const CheckedImage_t&()> image;
    // Told the card's block size once the card is open (for the erase rate); may be empty.
    std::function<void(std::uint64_t blockSize)> onOpened;
};

// Runs the steps on one card, noting in `card` what happens (its deviceName and description
// are the caller's), and returns how they ended, also set as the card's result with its
// message: Ok, Declined, Refused, Cancelled (a question ended by a cancel), Failed (the
// update could not be made, or the card is too small: the facts say so), Mismatch or, for a
// dry run, DryRun (the card's wouldResult says how a real run would end). What the card
// operations raise propagates, once the progress of the phase it stopped in is noted.
Result_t RunCardSteps(const CardSteps_t& steps, JobCard_t& card);

}  // namespace app
