#pragma once
// The progress watcher of a card-making run: a second worker that mirrors the run's
// progress record into the progress dialog (phase text, bar, percentage and remaining
// time, the completion texts) and, once the run is cancelled, keeps aborting the
// programmer's bulk pipes so that a transfer blocked in the driver lets the run's worker go.

#include <cstdint>
#include <memory>
#include <string>

#include "dio/Thread.h"
#include "thr/Event.h"
#include "thr/PhasedProgress.h"
#include "usb/card/Phase.h"

namespace usb {
class Driver_t;
}

namespace app {

using RunProgress_t = thr::PhasedProgress_t<usb::Phase_t>;

// The heap block the watcher's entry takes over (and frees). Everything in it is owned by
// the block, so a watcher that outlives its starter touches nothing of the starter's.
struct UsbProgParams_t {
    std::string programmer;                   // the programmer's device name
    std::shared_ptr<usb::Driver_t> driver;    // through which the abort path reaches it
    std::shared_ptr<RunProgress_t> progress;  // the run's progress record
    thr::Event_t runCancel;                   // a duplicate of the run's cancel event
};

// How often the abort repetition aborts the programmer's pipes.
inline constexpr std::uint32_t kAbortIntervalMs = 30;
// The display is refreshed at least this often.
inline constexpr std::uint32_t kRefreshMs = 1000;

// The thread entry: start->UserValue is a UsbProgParams_t allocated with new. Catches
// everything it raises; returns 0.
std::uint32_t UsbProgThrd(dio::StartRecord_t* start);

}  // namespace app
