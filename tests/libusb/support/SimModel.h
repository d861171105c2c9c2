#pragma once
// The simulated programmer (usb/sim/Board.h) as an emulated device's firmware. The
// simulator answers whole transfers; this puts it on the wire as the programmer's firmware
// would be: IN packets of full size from StartRead on (pages past the chip read as 0xFF, so
// the stream never ends by itself), one 12-byte packet per acknowledgement, OUT packets taken
// as a byte stream. EraseBlocks is answered at once after its payload is checked; the
// blocks are then erased one by one, each when the host reads for its acknowledgement, so a
// host that stops reading stops the erase. Requests that start or end something drop what
// is left of an erase.

#include <cstdint>
#include <memory>
#include <mutex>

#include "DeviceModel.h"
#include "usb/sim/Bench.h"

namespace usb::sim {
class Board_t;
}

namespace usbtest {

class SimModel_t : public DeviceModel_t {
public:
    // Takes programmer number of bench (raises std::runtime_error when it cannot).
    SimModel_t(const usb::sim::Bench_t& bench, unsigned number);
    ~SimModel_t() override;

    int BusReset(std::uint16_t packet) override;
    int Vendor(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
               std::uint16_t index, std::uint8_t* data, std::uint16_t length) override;
    int TakeIn(std::uint8_t* out) override;
    int GiveOut(const std::uint8_t* data, std::uint16_t length) override;
    void ClearHalt(std::uint8_t endpoint) override;
    void Interrupt(unsigned pipe) override;

private:
    enum class Mode_t { Idle, Read, Write, Erase };

    // One request of the simulator; false with its last error kept in error_.
    bool Call(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
              std::uint32_t outSize, std::uint32_t& returned);
    int Failure() const;
    int SendVendor(std::uint8_t direction, std::uint8_t request, std::uint8_t* data,
                   std::uint32_t length);
    int StartErase(std::uint8_t* payload, std::uint16_t length);
    int EraseNext(std::uint8_t* out);

    std::shared_ptr<usb::sim::Board_t> programmer_;
    std::mutex mutex_;
    std::uint16_t packet_ = 512;
    Mode_t mode_ = Mode_t::Idle;
    std::uint32_t error_ = 0;
    // The erase under way: the request's fields, and the ordinal of the next block.
    std::uint8_t eraseChip_ = 0;
    std::uint8_t eraseCycles_ = 0;
    std::uint32_t eraseAddress_ = 0;
    std::uint32_t eraseCount_ = 0;
    std::uint32_t eraseBlockSize_ = 0;
    std::uint32_t eraseNext_ = 0;
    bool ackQueued_ = false;  // the simulator holds the acknowledgement of block eraseNext_
};

}  // namespace usbtest
