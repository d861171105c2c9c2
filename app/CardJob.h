#pragma once
// One card of a production run: the card-making steps after the update has been repackaged
// and checked (look at what the card holds, open it and check its size, erase, write and
// verify), or, for a dry run, the looking and the size check only. Everything that happens
// is noted in the card's job record (app/JobRecord.h); nothing is raised.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/JobRecord.h"
#include "thr/PhasedProgress.h"
#include "usb/Phase.h"

namespace thr {
class Event_t;
}
namespace usb {
class Driver_t;
}

namespace app {

struct CardJobSetup_t {
    std::shared_ptr<usb::Driver_t> driver;
    std::string deviceName;
    std::string imagePath;  // the repackaged and checked update
    std::uint64_t imageSize = 0;
    bool dryRun = false;
    // Asks a question about pre-programmed map data; true for Yes. Not asked in a dry run.
    std::function<bool(const char* question)> ask;
    const thr::Event_t* cancel = nullptr;  // the run's cancel event; must outlive the job
    // Told the card's block size once the card is open (for the erase rate); may be empty.
    std::function<void(std::uint64_t blockSize)> onOpened;
    // The record the card operations report their progress to.
    std::shared_ptr<thr::PhasedProgress_t<usb::Phase_t>> progress;
};

// The message of a job that was cancelled.
inline constexpr char kJobCancelled[] = "The operation was cancelled.";

// Runs the steps for one card and fills `card` as they go (deviceName and description are
// the caller's). A dry run changes nothing on the card.
void RunCardJob(const CardJobSetup_t& setup, JobCard_t& card);

}  // namespace app
