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
//
// Paced (CorePace_t), the core's virtual time is paid in real time: a tick is a microsecond,
// the chip model stays busy for the pace's read, program and erase times, and a packet takes
// its time on the bus at the pace's rate, while the chip works on (the core overlaps them as
// the board does). Time is kept against a running deadline, the wall-clock moment the device
// is done with what it was charged so far; a call sleeps only while the device is ahead of
// it, so late wake-ups within a transfer are made up by later packets instead of adding up.
// The time between transfers is the host's: the chip works on through it, the bus idles.
// Between the host's calls the core's main loop gets its turn (the next erase block, the
// next IN packet), as on the board; a call waits until that work is done. Unpaced, the
// virtual clock runs as fast as the calls come and the core works only when asked.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "DeviceModel.h"
#include "usb/sim/Bench.h"
#include "usb/sim/CardFile.h"

extern "C" {
#include "nand_model.h"
}

namespace usbtest {

struct CorePace_t {
    std::uint16_t ReadMicros = 25;       // a page into the chip's page register
    std::uint16_t ProgramMicros = 200;   // a page program
    std::uint16_t EraseMicros = 2000;    // a block erase
    std::uint32_t TransferKBps = 20000;  // the bus, in 1000-byte units a second
};

class CoreModel_t : public DeviceModel_t {
public:
    // The card of programmer number of bench. Raises std::runtime_error when there is none,
    // when its chips do not fit the chip model, or when another CoreModel_t exists.
    // With pace set, the device keeps time in real time (above).
    CoreModel_t(const usb::sim::Bench_t& bench, unsigned number,
                std::optional<CorePace_t> pace = std::nullopt);
    ~CoreModel_t() override;

    void TransferBegins() override;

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
    // Paced: moves the deadline on by the ticks the core's clock ran since the last call.
    void Charge();
    // Paced: sleeps until the deadline when the device is ahead of the wall clock.
    void Pay();
    // Paced: the main loop's turn between the host's calls; its time is paid by the next call.
    void RunAhead();

    using Clock_t = std::chrono::steady_clock;

    mutable std::mutex mutex_;
    std::unique_ptr<usb::sim::CardFile_t> card_;
    nand_model_t nand_{};
    std::vector<std::uint8_t> programmed_;
    std::vector<std::uint8_t> bad_;
    std::map<std::uint32_t, std::vector<std::uint8_t>> touched_;  // pages, by card page
    std::uint32_t programs_ = 0;
    std::uint32_t erases_ = 0;
    std::uint32_t violations_ = 0;
    std::optional<CorePace_t> pace_;
    Clock_t::time_point due_;    // paced: when the device is done with its work so far
    std::uint32_t charged_ = 0;  // the core's clock (host_now) when due_ last moved on
};

}  // namespace usbtest
