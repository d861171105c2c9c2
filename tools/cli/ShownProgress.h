#pragma once
// The progress record of a command whose progress the terminal shows. It notes each change
// of phase as it happens: the phase that ends with the counts it ended with, and the phase
// that begins. The display then shows every phase to its end (a phase that ends between two
// of its looks included), and wakes at once when a phase begins.

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "thr/Event.h"
#include "thr/PhasedProgress.h"
#include "usb/card/Phase.h"

namespace cli {

using RunProgress_t = thr::PhasedProgress_t<usb::Phase_t>;

class ShownProgress_t : public RunProgress_t {
public:
    // A phase that ended, with its counts and time at its end, or one that began (counts 0).
    struct Change_t {
        usb::Phase_t phase;
        Count_t done;
        Count_t total;
        std::uint32_t elapsedMs;
        bool ended;
    };

    // `wake` (may be null) is set whenever a phase begins.
    explicit ShownProgress_t(std::shared_ptr<thr::Event_t> wake = nullptr)
        : wake_(std::move(wake)) {}

    // The changes since the last call, in order.
    std::vector<Change_t> TakeChanges() {
        const std::lock_guard<std::mutex> guard(lock_);
        std::vector<Change_t> changes;
        changes.swap(changes_);
        return changes;
    }

protected:
    void OnBegin(usb::Phase_t next, Count_t total) override {
        changes_.push_back(
            {PhaseLocked(), CurrentLocked(), TotalLocked(), ElapsedMsLocked(), true});
        changes_.push_back({next, 0, total, 0, false});
        if (wake_) {
            try {
                wake_->Set();
            } catch (...) {
                // The display still looks within its next tick.
            }
        }
    }

private:
    std::shared_ptr<thr::Event_t> wake_;
    std::vector<Change_t> changes_;
};

}  // namespace cli
