#pragma once
// The data card in a programmer as a disk-image medium: a flat run of bytes with a current
// position. The card can only be rewritten a whole erase block at a time, so the medium
// works in whole blocks: each block it touches is read once into memory, reads and writes
// are served from there, and a changed block goes back to the card (erase, then program)
// only when it leaves memory. Two caches decide what stays: a most-frequently-used cache
// of 60 blocks, admitting by lifetime access count, and a least-recently-used cache of 4
// blocks for the blocks the first one declines. A block never moves between them.
//
// Blocks still in memory reach the card when the medium is destroyed. Destruction cannot
// report a failure, so a writer calls Flush first: it writes every changed block back and
// raises for any that could not be written, including blocks dropped earlier.
//
// One thread at a time; nothing is locked. docs/card-medium.md has the details.

#include <cstdint>
#include <memory>
#include <string>

#include "app/CachedBlock.h"
#include "dsk/Media.h"
#include "glo/LRUCache.h"
#include "glo/MFUCache.h"

namespace thr {
class Event_t;
}

namespace usb {
class DataCard_t;
class Driver_t;
}  // namespace usb

namespace app {

class UsbMedia_t : public dsk::Media_t {
public:
    static constexpr std::size_t kFrequentBlocks = 60;
    static constexpr std::size_t kRecentBlocks = 4;

    // Opens the card in the named programmer through driver (no read flag: the card's
    // default). Whatever opening the card raises propagates.
    UsbMedia_t(usb::Driver_t& driver, const std::string& deviceName, const thr::Event_t& cancel,
               bool readOnly);
    // Over a card already open; the medium takes it over.
    UsbMedia_t(std::unique_ptr<usb::DataCard_t> card, const std::string& deviceName, bool readOnly);
    // Writes back the changed blocks of the small cache, then those of the large one;
    // failures are not reported (see Flush).
    ~UsbMedia_t() override;

    // The card's capacity in bytes.
    std::uint32_t GetSize() override;
    // Asserts that the medium is writable, then copies into the blocks in memory.
    void Write(const std::uint8_t* data, std::uint32_t count) override;
    // Always returns count. A block past the card's capacity is refused by the card.
    std::uint32_t Read(std::uint8_t* data, std::uint32_t count) override;
    void Seek(std::uint32_t position) override { position_ = position; }
    std::string GetName() override { return name_; }
    bool IsReadOnly() override { return readOnly_; }

    // Writes every changed block in memory back to the card (small cache first) and keeps
    // it in memory, clean. Raises the card's exception for a block that fails (it stays
    // changed), and UsbMediaLost_t when blocks dropped from memory earlier could not be
    // written back (reported once).
    void Flush();

    std::uint32_t Position() const noexcept { return position_; }
    std::uint32_t BlockSize() const noexcept { return blockSize_; }
    // Where a block (by its logical address) is held, for inspection.
    bool IsInFrequentCache(std::uint32_t blockAddress) const;
    bool IsInRecentCache(std::uint32_t blockAddress) const;

private:
    using Block_t = std::unique_ptr<CachedBlock_t>;

    // The block that holds the byte at the given block address, read from the card if
    // needed (the caches' orders decide where it stays).
    CachedBlock_t& Find(std::uint32_t blockAddress);
    // Bytes of the block to read from the card: all of it, or the whole pages below the
    // card's capacity for the block that the capacity cuts.
    std::uint32_t LoadLength(std::uint32_t blockAddress) const;

    std::uint32_t position_ = 0;
    std::unique_ptr<usb::DataCard_t> card_;
    std::string name_;
    bool readOnly_;
    // Failures of write-backs on eviction; declared before the caches, which report to it.
    LostWrites_t lost_;
    glo::MFUCache_t<std::uint32_t, Block_t> frequentBlocks_{kFrequentBlocks};
    glo::LRUCache_t<std::uint32_t, Block_t> recentBlocks_{kRecentBlocks};
    std::uint32_t blockSize_ = 0;
    std::uint32_t blockMask_ = 0;
};

}  // namespace app
