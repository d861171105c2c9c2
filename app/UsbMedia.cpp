/*
 * Presents a data card as a byte stream with a current position, cached in whole blocks. Reads and
 * writes are split at block boundaries and go through Find, which looks in the frequent cache,
 * then the recent one, and loads a missing block from the card. Writes change only cached blocks.
 * Flush writes each dirty block back, the recent cache first, and then reports any lost writes
 * recorded in lost_. The block size comes from the card's geometry and is used as a power-of-two
 * mask.
 */
#include "app/UsbMedia.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "app/UsbMediaLost.h"
#include "glo/Exception.h"
#include "usb/card/DataCard.h"

namespace app {

UsbMedia_t::UsbMedia_t(usb::Driver_t& driver, const std::string& deviceName,
                       const thr::Event_t& cancel, bool readOnly)
    : UsbMedia_t(usb::DataCard_t::OpenCard(driver, cancel, deviceName, {}, readOnly), deviceName,
                 readOnly) {}

UsbMedia_t::UsbMedia_t(std::unique_ptr<usb::DataCard_t> card, const std::string& deviceName,
                       bool readOnly)
    : card_(std::move(card)), name_(deviceName), readOnly_(readOnly) {
    GLO_ASSERT(card_ != nullptr);
    blockSize_ = card_->Geometry().BlockSize();
    // Assumes a power-of-two block size: with 16384, the offset is position & 16383 and the block
    // start is position & ~16383.
    blockMask_ = blockSize_ - 1;
}

// The caches, declared after the card, go first: the small one, then the large one.
UsbMedia_t::~UsbMedia_t() = default;

std::uint32_t UsbMedia_t::GetSize() {
    return card_->Capacity();
}

std::uint32_t UsbMedia_t::LoadLength(std::uint32_t blockAddress) const {
    const std::uint64_t capacity = card_->Capacity64();
    // Compared in 64 bits, so blockAddress plus blockSize cannot overflow.
    if (blockAddress + std::uint64_t{blockSize_} <= capacity || blockAddress >= capacity) {
        // A whole block; one wholly past the capacity is left for the card to refuse.
        return blockSize_;
    }
    // The table's reserve cuts the last block short of a whole one: its whole pages below
    // the capacity are read, so every byte below GetSize but the last partial page is
    // readable.
    const std::uint64_t pageMask = card_->Geometry().DataSize() - 1;
    // With capacity 10000, a block at 8192 and 512-byte pages: 1808 bytes remain, masked down to
    // 1536, three whole pages.
    return static_cast<std::uint32_t>((capacity - blockAddress) & ~pageMask);
}

CachedBlock_t& UsbMedia_t::Find(std::uint32_t blockAddress) {
    if (Block_t* hit = frequentBlocks_.Lookup(blockAddress)) {
        return **hit;
    }
    if (Block_t* hit = recentBlocks_.Lookup(blockAddress)) {
        return **hit;
    }
    // On a miss the block is built from the card with LoadLength bytes and a pointer to lost_,
    // which Flush reports afterwards.
    Block_t fresh = std::make_unique<CachedBlock_t>(*card_, blockAddress, blockSize_,
                                                    LoadLength(blockAddress), &lost_);
    // The reference is taken before fresh can be moved from, so it stays valid once a cache owns
    // the block.
    CachedBlock_t& block = *fresh;
    // Offer may take the block into the frequent cache; if it declines, the block goes to the
    // recent cache.
    if (!frequentBlocks_.Offer(blockAddress, fresh)) {
        recentBlocks_.Insert(blockAddress, std::move(fresh));
    }
    return block;
}

void UsbMedia_t::Write(const std::uint8_t* data, std::uint32_t count) {
    glo::Assert(!readOnly_, GLO_HERE);
    while (count != 0) {
        // With block size 16384, position 16380 and count 10: the first chunk is 4 bytes into the
        // block at 0, then 6 bytes into the block at 16384.
        const std::uint32_t offset = position_ & blockMask_;
        const std::uint32_t chunk = std::min(count, blockSize_ - offset);
        CachedBlock_t& block = Find(position_ & ~blockMask_);
        std::memcpy(block.Change() + offset, data, chunk);
        position_ += chunk;
        data += chunk;
        count -= chunk;
    }
}

std::uint32_t UsbMedia_t::Read(std::uint8_t* data, std::uint32_t count) {
    // Returns the count asked for; no short read is reported.
    const std::uint32_t asked = count;
    while (count != 0) {
        const std::uint32_t offset = position_ & blockMask_;
        const std::uint32_t chunk = std::min(count, blockSize_ - offset);
        const CachedBlock_t& block = Find(position_ & ~blockMask_);
        std::memcpy(data, block.Data() + offset, chunk);
        position_ += chunk;
        data += chunk;
        count -= chunk;
    }
    return asked;
}

void UsbMedia_t::Flush() {
    std::exception_ptr first;
    // Every dirty block is tried even after one fails; only the first failure is kept.
    auto writeBack = [&first](const std::uint32_t&, Block_t& block) {
        if (!block->IsDirty()) {
            return;
        }
        try {
            block->WriteBack();
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
        }
    };
    recentBlocks_.ForEach(writeBack);
    frequentBlocks_.ForEach(writeBack);
    // A write-back failure is raised ahead of lost writes, which then stay counted for a later
    // Flush.
    if (first) {
        std::rethrow_exception(first);
    }
    if (lost_.count != 0) {
        // lost_ is cleared before the throw, so the same lost writes are reported only once.
        const LostWrites_t lost = lost_;
        lost_ = LostWrites_t{};
        throw UsbMediaLost_t(GLO_HERE, lost.count, lost.firstAddress, lost.firstReason);
    }
}

bool UsbMedia_t::IsInFrequentCache(std::uint32_t blockAddress) const {
    return frequentBlocks_.Contains(blockAddress);
}

bool UsbMedia_t::IsInRecentCache(std::uint32_t blockAddress) const {
    return recentBlocks_.Contains(blockAddress);
}

}  // namespace app
