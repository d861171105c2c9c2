#pragma once
// The staging area of bulk transfers: raw pages back to back. It owns a page codec, fills
// itself with encoded pages before a bulk write, and checks and unpacks, compares or
// blank-tests the pages a bulk read delivered. Pages are coded in place; only the partial
// remainder after a drain is moved.

#include <cstdint>
#include <memory>
#include <vector>

#include "glo/NonCopyable.h"
#include "usb/page/Page.h"

namespace bin {
class istream;
class ostream;
}  // namespace bin

namespace usb {

class DataCardDevice_t;
struct CardGeometry_t;

class Buffer_t : private glo::NonCopyable_t {
public:
    // The largest bulk transfer: a whole number of 64 bytes and of every raw page size.
    static constexpr std::uint32_t kMaxTransfer = 65472;

    // Capacity is the smaller of the requested transfer length and kMaxTransfer.
    Buffer_t(const CardGeometry_t& geometry, std::uint32_t requested);

    // One bulk read of min(Capacity(), n) bytes appended after the held bytes.
    std::uint32_t ReadFromDevice(DataCardDevice_t& device, std::uint32_t n);
    // One bulk write of the first min(Fill(), n) held bytes; the rest moves to the front.
    void WriteToDevice(DataCardDevice_t& device, std::uint32_t n);

    // Encodes pages from the stream after the held bytes, at most `most`. Returns the pages.
    std::uint32_t FillFromStream(bin::istream& in, std::uint32_t most);
    // Encodes pages from memory, the first at data offset `offset`. Returns bytes consumed.
    std::uint32_t FillFromMemory(const std::uint8_t* source, std::uint32_t length,
                                 std::uint32_t offset);
    // Decodes every whole held page to the stream. Returns the bytes written.
    std::uint32_t DrainToStream(bin::ostream& out);
    // Decodes whole held pages into memory until `length` bytes are copied, the first page
    // from data offset `offset`. Returns the bytes copied.
    std::uint32_t DrainToMemory(std::uint8_t* destination, std::uint32_t length,
                                std::uint32_t offset);
    // Compares whole held pages with the stream until one differs or the stream ends.
    std::uint32_t CompareDrain(bin::istream& in, bool& equal);
    // Tests whole held pages for blankness until one is not blank.
    std::uint32_t BlankDrain(bool& blank);

    // Swaps the storage with `other`, which must be StorageSize() bytes: the buffer then holds
    // `fill` bytes of what was in `other`, and `other` gets the buffer's former bytes (for
    // queued transfers, which keep their bytes while the buffer goes on with the next load).
    void Exchange(std::vector<std::uint8_t>& other, std::uint32_t fill);
    std::size_t StorageSize() const noexcept { return storage_.size(); }

    Page_t& Codec() noexcept { return *codec_; }
    const Page_t& Codec() const noexcept { return *codec_; }
    std::uint32_t Fill() const noexcept { return fill_; }
    void ResetFill() noexcept { fill_ = 0; }
    std::uint32_t Capacity() const noexcept { return capacity_; }
    std::uint32_t RawPageSize() const noexcept { return rawPageSize_; }
    // The held bytes (Fill() of them).
    const std::uint8_t* Data() const noexcept { return storage_.data(); }
    std::uint8_t* Data() noexcept { return storage_.data(); }

private:
    // Moves the bytes from `from` to the end of the held bytes to the front.
    void KeepFrom(std::uint32_t from);
    bool WholePageAt(std::uint32_t at) const noexcept { return fill_ - at >= rawPageSize_; }

    std::uint32_t rawPageSize_;
    std::unique_ptr<Page_t> codec_;
    std::uint32_t fill_ = 0;
    std::uint32_t capacity_;
    std::vector<std::uint8_t> storage_;
};

}  // namespace usb
