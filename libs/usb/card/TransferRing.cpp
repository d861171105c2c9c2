/*
 * Keeps up to kDepth bulk transfers outstanding, each in its own storage vector. A storage is
 * drawn from free_ and goes back there when its load completes or is dropped. Loads enter queued_
 * in order, and Complete always takes the oldest, matching the order in which the device completes
 * them.
 */
#include "usb/card/TransferRing.h"

#include <utility>

#include "glo/Exception.h"
#include "usb/card/Buffer.h"
#include "usb/device/DataCardDevice.h"
#include "usb/device/Driver.h"

namespace usb {

TransferRing_t::TransferRing_t(DataCardDevice_t& device, const Buffer_t& buffer) : device_(device) {
    for (std::size_t i = 0; i < kDepth; ++i) {
        free_.emplace_back(buffer.StorageSize());
    }
}

TransferRing_t::~TransferRing_t() {
    Drop();
}

std::vector<std::uint8_t> TransferRing_t::TakeFree() {
    GLO_ASSERT(!free_.empty());
    // Asserting a non-empty free_ is what enforces "not when Full()", since only kDepth storages
    // exist in all.
    std::vector<std::uint8_t> bytes = std::move(free_.back());
    free_.pop_back();
    return bytes;
}

void TransferRing_t::QueueWrite(Buffer_t& buffer, std::uint64_t cardAddress,
                                std::uint64_t dataBytes) {
    Load_t load;
    load.Bytes = TakeFree();
    // Taken before Exchange, which leaves the buffer empty.
    load.RawBytes = buffer.Fill();
    load.DataBytes = dataBytes;
    buffer.Exchange(load.Bytes, 0);
    // A moved vector keeps its storage, so the queued pointer stays good in the deque.
    queued_.push_back(std::move(load));
    device_.QueueBulkWrite(kPipeOut, queued_.back().Bytes.data(), queued_.back().RawBytes,
                           cardAddress);
}

void TransferRing_t::QueueRead(std::uint32_t rawBytes, std::uint64_t cardAddress,
                               std::uint64_t dataBytes) {
    Load_t load;
    load.Bytes = TakeFree();
    GLO_ASSERT(rawBytes <= load.Bytes.size());
    load.RawBytes = rawBytes;
    load.DataBytes = dataBytes;
    load.Read = true;
    queued_.push_back(std::move(load));
    device_.QueueBulkRead(kPipeIn, queued_.back().Bytes.data(), rawBytes, cardAddress);
}

std::uint64_t TransferRing_t::Complete(Buffer_t& buffer) {
    GLO_ASSERT(!queued_.empty());
    const std::uint32_t moved = device_.CompleteQueued();
    // If CompleteQueued raised, the load is still queued, and Drop later returns its storage.
    Load_t load = std::move(queued_.front());
    queued_.pop_front();
    GLO_ASSERT(moved == load.RawBytes);
    if (load.Read) {
        GLO_ASSERT(buffer.Fill() == 0);
        buffer.Exchange(load.Bytes, moved);
    }
    free_.push_back(std::move(load.Bytes));
    return load.DataBytes;
}

void TransferRing_t::Drop() noexcept {
    // The device forgets its transfers before their storages move to free_, so nothing still
    // writes into a storage that gets reused.
    device_.DropQueued();
    for (Load_t& load : queued_) {
        free_.push_back(std::move(load.Bytes));
    }
    queued_.clear();
}

}  // namespace usb
