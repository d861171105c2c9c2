#pragma once
// The simulated programmers as a driver backend: the programmers of one bench folder.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "usb/Driver.h"
#include "usb/sim/Bench.h"

namespace usb::sim {

class Programmer_t;

class SimDriver_t : public Driver_t {
public:
    // The bench is made with its default programmer on the first open when the folder does
    // not exist yet.
    explicit SimDriver_t(std::string benchFolder);
    ~SimDriver_t() override;

    std::unique_ptr<DriverHandle_t> Open(const std::string& deviceName,
                                         std::string& detail) override;

    const Bench_t& Bench() const noexcept { return bench_; }

private:
    Bench_t bench_;
    std::mutex mutex_;
    bool benchChecked_ = false;
    std::map<unsigned, std::shared_ptr<Programmer_t>> programmers_;
};

}  // namespace usb::sim
