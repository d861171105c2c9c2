#pragma once
// One erase block of a card held in memory by the card medium. Making one reads the block
// from the card; destroying a changed (dirty) one puts it back: erase, then program.

#include <cstdint>
#include <memory>
#include <string>

#include "glo/NonCopyable.h"

namespace usb {
class DataCard_t;
}

namespace app {

// Where a block that could not be written back while being destroyed is recorded, so that
// the owner can report the loss later instead of losing it silently.
struct LostWrites_t {
    std::uint32_t count = 0;
    std::uint32_t firstAddress = 0;
    std::string firstReason;
};

class CachedBlock_t : private glo::NonCopyable_t {
public:
    // Reads `loaded` bytes (whole pages, at most size) at the block's logical address; the
    // rest of the block reads as erased bytes (0xFF). Card errors propagate and no block
    // exists. `lost` may be null.
    CachedBlock_t(usb::DataCard_t& card, std::uint32_t address, std::uint32_t size,
                  std::uint32_t loaded, LostWrites_t* lost);
    // Writes the block back when it is dirty. Never raises: a failed write-back is recorded
    // in the LostWrites_t given at construction and the block's changes are gone.
    ~CachedBlock_t();

    // Erases the block on the card and programs its loaded bytes; clears the dirty flag.
    // Raises whatever the card raises, leaving the block dirty.
    void WriteBack();

    std::uint32_t Address() const noexcept { return address_; }
    std::uint32_t Size() const noexcept { return size_; }
    bool IsDirty() const noexcept { return dirty_; }
    const std::uint8_t* Data() const noexcept { return data_.get(); }
    // The block's bytes for changing; marks the block dirty.
    std::uint8_t* Change() noexcept {
        dirty_ = true;
        return data_.get();
    }

private:
    void Lose(const char* reason) noexcept;

    std::uint32_t address_;
    std::unique_ptr<std::uint8_t[]> data_;
    std::uint32_t size_;
    std::uint32_t loaded_;
    usb::DataCard_t* card_;
    LostWrites_t* lost_;
    bool dirty_ = false;
};

}  // namespace app
