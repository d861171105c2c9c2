#pragma once
// The simulated programmers as a driver backend: the programmers of one bench folder.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "usb/device/Driver.h"
#include "usb/sim/Bench.h"

namespace usb::sim {

class Board_t;

class SimDriver_t : public Driver_t {
public:
    // The bench is made with its default programmer on the first open when the folder does
    // not exist yet.
    explicit SimDriver_t(std::string benchFolder);
    ~SimDriver_t() override;

    std::unique_ptr<DriverHandle_t> Open(const std::string& deviceName,
                                         std::string& detail) override;
    // The attached programmers with their descriptions from the bench; one that another
    // process holds is found by testing its lock, never by taking it.
    std::vector<ProgrammerInfo_t> Enumerate() override;

    const Bench_t& Bench() const noexcept { return bench_; }

private:
    // Makes the bench on first use; false with the last error and detail set when it cannot.
    bool CheckBench(std::string& detail);

    Bench_t bench_;
    std::mutex mutex_;
    bool benchChecked_ = false;
    std::map<unsigned, std::shared_ptr<Board_t>> programmers_;
};

}  // namespace usb::sim
