#pragma once
// The loads of a streaming run on their way to or from the programmer: up to kDepth bulk
// transfers queued at once (usb/device/TransferQueue.h), each in a storage of its own, so
// that the run encodes the next load while the last one is on the bus, and checks a load
// read while the next one is read. The buffer (usb/card/Buffer.h) trades its storage with
// the ring's: a load queued for writing takes the buffer's encoded bytes along, a completed
// read hands its bytes to the buffer.

#include <cstdint>
#include <deque>
#include <vector>

#include "glo/NonCopyable.h"

namespace usb {

class Buffer_t;
class DataCardDevice_t;

class TransferRing_t : private glo::NonCopyable_t {
public:
    // Loads queued at once: one on the bus and one that follows it at once.
    static constexpr std::size_t kDepth = 2;

    TransferRing_t(DataCardDevice_t& device, const Buffer_t& buffer);
    // Drops what is still queued (waiting for the transfer the driver has) before the
    // storages go.
    ~TransferRing_t();

    bool Full() const noexcept { return queued_.size() == kDepth; }
    std::size_t Pending() const noexcept { return queued_.size(); }

    // Queues the buffer's held bytes as one bulk write carrying `dataBytes` card bytes from
    // card address `cardAddress`; the buffer is left empty. Not when Full().
    void QueueWrite(Buffer_t& buffer, std::uint64_t cardAddress, std::uint64_t dataBytes);
    // Queues a bulk read of `rawBytes` raw bytes, `dataBytes` card bytes from `cardAddress`.
    // Not when Full().
    void QueueRead(std::uint32_t rawBytes, std::uint64_t cardAddress, std::uint64_t dataBytes);
    // Waits for the oldest load and returns its card bytes; a read's bytes become the
    // buffer's held bytes (the buffer must be drained). Raises as the device does.
    std::uint64_t Complete(Buffer_t& buffer);
    // Forgets every queued load.
    void Drop() noexcept;

private:
    struct Load_t {
        std::vector<std::uint8_t> Bytes;
        std::uint64_t DataBytes = 0;
        std::uint32_t RawBytes = 0;
        bool Read = false;
    };

    std::vector<std::uint8_t> TakeFree();

    DataCardDevice_t& device_;
    std::vector<std::vector<std::uint8_t>> free_;
    std::deque<Load_t> queued_;  // oldest first
};

}  // namespace usb
