#pragma once
// The fault layer: a driver that wraps any backend and injects seeded, reproducible faults
// into the requests that pass through it, with a counter for each kind. Per programmer it can
//   - flip one bit of a page read at a rate (the card keeps its data),
//   - hold the Nth bulk transfer until its pipe is aborted (the abort path releases it),
//   - let the programmer vanish after N requests (every later request and open fails with 2),
//   - cut the power after N block erases or page programs (the backend is told through its
//     power gate and keeps exactly the operations before; a backend without one loses the
//     Nth bulk write or erase request instead), and
//   - fail the request with an exact number with a chosen error.
// The disturbances come from glo::SplitMix64_t seeded with the plan's seed, so a seed replays
// the same faults whatever the standard library. Counts and the generator restart when a
// programmer is opened with a plan different from the one before; a programmer that has
// vanished stays gone for the life of this driver.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "usb/device/Driver.h"
#include "usb/device/FaultPlan.h"

namespace usb {

class FaultDriver_t : public Driver_t {
public:
    // The plan of a programmer, asked for whenever it is opened with no handle open.
    using PlanSource_t = std::function<FaultPlan_t(const std::string& deviceName)>;
    // Told a programmer's counts when its last handle closes.
    using CountsSink_t =
        std::function<void(const std::string& deviceName, const FaultCounts_t& counts)>;

    FaultDriver_t(std::shared_ptr<Driver_t> inner, PlanSource_t plans, CountsSink_t sink = {});
    // The same plan for every programmer.
    FaultDriver_t(std::shared_ptr<Driver_t> inner, const FaultPlan_t& plan);
    ~FaultDriver_t() override;

    std::unique_ptr<DriverHandle_t> Open(const std::string& deviceName,
                                         std::string& detail) override;
    // The inner backend's list without the programmers that have vanished.
    std::vector<ProgrammerInfo_t> Enumerate() override;
    // Boards waiting for firmware, and loading it, are the inner backend's.
    std::vector<WaitingBoard_t> WaitingBoards() override { return inner_->WaitingBoards(); }
    void LoadFirmware(const std::string& port, const std::string& file) override {
        inner_->LoadFirmware(port, file);
    }

    // The counts of a programmer (all 0 before it is first opened).
    FaultCounts_t Counts(const std::string& deviceName) const;

    const std::shared_ptr<Driver_t>& Inner() const noexcept { return inner_; }

    struct Device_t;

private:
    std::shared_ptr<Device_t> DeviceFor(const std::string& deviceName);

    std::shared_ptr<Driver_t> inner_;
    PlanSource_t plans_;
    CountsSink_t sink_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Device_t>> devices_;
};

}  // namespace usb
