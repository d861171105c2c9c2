#pragma once
// The programmer firmware's command handler (firmware/core, built by the host compiler) as an
// emulated device's firmware: the core with its host hardware layer (firmware/host), whose
// NAND chip model keeps its pages in a simulated programmer's card file, so a card made
// through it can be compared byte for byte with one the "sim" backend made. Every page the
// chip model programs or erases is written to the card file before the call returns; every
// NAND rule the firmware breaks is recorded in the card file as a protocol violation (the
// card's ViolationCount counts them).
//
// The core keeps its state in static storage, as on the board: one CoreModel_t at a time in
// a process.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "DeviceModel.h"
#include "usb/sim/Bench.h"
#include "usb/sim/CardFile.h"

extern "C" {
#include "nand_model.h"
}

namespace usbtest {

class CoreModel_t : public DeviceModel_t {
public:
    // The card of programmer number of bench. Raises std::runtime_error when there is none,
    // when its chips do not fit the chip model, or when another CoreModel_t exists.
    CoreModel_t(const usb::sim::Bench_t& bench, unsigned number);
    ~CoreModel_t() override;

    int BusReset(std::uint16_t packet) override;
    int Vendor(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
               std::uint16_t index, std::uint8_t* data, std::uint16_t length) override;
    int TakeIn(std::uint8_t* out) override;
    int GiveOut(const std::uint8_t* data, std::uint16_t length) override;
    void ClearHalt(std::uint8_t endpoint) override;

    // From now on every page program fails its status (the chip refuses it).
    void FailPrograms();
    // NAND rule violations the chip model counted.
    std::uint32_t NandViolations() const;

private:
    static std::uint8_t* PageOf(void* self, std::uint32_t cardPage);
    // Writes what the chip model changed in the pages it touched since the last call to the
    // card file, and records its new violations there.
    void Commit();

    mutable std::mutex mutex_;
    std::unique_ptr<usb::sim::CardFile_t> card_;
    nand_model_t nand_{};
    std::vector<std::uint8_t> programmed_;
    std::vector<std::uint8_t> bad_;
    std::map<std::uint32_t, std::vector<std::uint8_t>> touched_;  // pages, by card page
    std::uint32_t programs_ = 0;
    std::uint32_t erases_ = 0;
    std::uint32_t violations_ = 0;
};

}  // namespace usbtest
