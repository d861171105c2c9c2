/*
 * Builds the "sim" backend as a SimDriver_t for the bench folder wrapped in a FaultDriver_t. Both
 * lambdas act only on device names that parse to a programmer number that the bench lists as
 * attached.
 */
#include "usb/sim/SimBackend.h"

#include "usb/device/ProgrammerList.h"
#include "usb/sim/Bench.h"
#include "usb/sim/SimDriver.h"

namespace usb::sim {

std::shared_ptr<FaultDriver_t> MakeSimBackend(const std::string& benchFolder) {
    auto programmers = std::make_shared<SimDriver_t>(benchFolder);
    const Bench_t bench(benchFolder);
    // Each lambda captures its own copy of bench, so it keeps working after this function returns.
    auto plans = [bench](const std::string& deviceName) -> FaultPlan_t {
        const auto number = ProgrammerNumber(deviceName);
        if (!number.IsSet() || !bench.IsAttached(number.Get())) {
            return {};
        }
        try {
            return bench.Load(number.Get()).Faults;
        } catch (const std::exception&) {
            return {};  // the open reports what is wrong with the file
        }
    };
    auto counts = [bench](const std::string& deviceName, const FaultCounts_t& seen) {
        const auto number = ProgrammerNumber(deviceName);
        if (number.IsSet() && bench.IsAttached(number.Get())) {
            bench.SaveFaultCounts(number.Get(), seen);
        }
    };
    return std::make_shared<FaultDriver_t>(std::move(programmers), std::move(plans),
                                           std::move(counts));
}

}  // namespace usb::sim
