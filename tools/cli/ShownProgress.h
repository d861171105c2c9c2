#pragma once
// The progress record of a command whose progress the terminal shows. It also notes each
// phase as it begins, so that the display can show a phase that began and ended between
// two of its looks.

#include <cstdint>
#include <mutex>
#include <vector>

#include "thr/PhasedProgress.h"
#include "usb/Phase.h"

namespace cli {

using RunProgress_t = thr::PhasedProgress_t<usb::Phase_t>;

class ShownProgress_t : public RunProgress_t {
public:
    struct Begun_t {
        usb::Phase_t phase;
        Count_t total;
    };

    // The phases begun since the last call, in order.
    std::vector<Begun_t> TakeBegun() {
        const std::lock_guard<std::mutex> guard(lock_);
        std::vector<Begun_t> begun;
        begun.swap(begun_);
        return begun;
    }

protected:
    void OnChange() override {
        if (PhaseLocked() != last_) {
            last_ = PhaseLocked();
            begun_.push_back({last_, TotalLocked()});
        }
    }

private:
    usb::Phase_t last_ = usb::Phase_t::Initializing;
    std::vector<Begun_t> begun_;
};

}  // namespace cli
