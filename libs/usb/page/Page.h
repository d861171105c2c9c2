#pragma once
// The page codec: turns plain data into raw pages (data area then spare area, exactly as the
// programmer moves them) on the way to the card, and checks, repairs and unpacks raw pages
// on the way back. It does no card I/O; it numbers pages consecutively from PageNumber(),
// which its owner sets before each run of pages.

#include <cstdint>
#include <memory>

#include "glo/NonCopyable.h"

namespace bin {
class istream;
class ostream;
}  // namespace bin

namespace usb {

struct CardGeometry_t;

class Page_t : private glo::NonCopyable_t {
public:
    // Page-size exponent, spare bytes per page, and the byte offset and length of the bad
    // block table area within block 0 (a whole, nonzero number of pages).
    Page_t(unsigned pageShift, std::uint32_t spareSize, std::uint32_t tableOffset,
           std::uint32_t tableLength);
    virtual ~Page_t();

    // The codec for a geometry: 2048-byte pages get the large-page codec, every other size
    // the small-page one.
    static std::unique_ptr<Page_t> Create(unsigned pageShift, std::uint32_t spareSize,
                                          std::uint32_t tableOffset, std::uint32_t tableLength);
    static std::unique_ptr<Page_t> Create(const CardGeometry_t& geometry);

    // Fills the spare area of the raw page for page PageNumber() from its data area.
    virtual void WriteSpare(std::uint8_t* raw) const = 0;
    // True when the page fails its integrity test.
    virtual bool IsDamaged(const std::uint8_t* raw) const = 0;
    // Repairs at most one flipped bit, or raises PageCorrupted_t for PageNumber().
    virtual void Correct(std::uint8_t* raw) const = 0;

    // Reads up to DataSize() bytes into a fresh page (short input padded with 0xFF).
    // Returns DataSize() when a page was produced, 0 at the end of input (InputEnded() set).
    // A failed stream raises glo::Exception_t.
    std::uint32_t EncodeFromStream(bin::istream& in, std::uint8_t* raw);
    // Encodes min(length, DataSize() - offset) source bytes at data offset `offset`, the rest
    // 0xFF. Returns the bytes consumed.
    std::uint32_t EncodeFromMemory(const std::uint8_t* source, std::uint32_t length,
                                   std::uint32_t offset, std::uint8_t* raw);
    // Integrity test, repair in memory and page-number test; raises PageCorrupted_t. An
    // erased page with a single bit flipped (one zero bit in data and spare) is an erased
    // page: it is returned as all 0xFF.
    void CheckPage(std::uint8_t* raw) const;
    // Checks the page and writes its DataSize() data bytes (zeros in the masked range).
    std::uint32_t DecodeToStream(bin::ostream& out, std::uint8_t* raw);
    // Checks the page and copies min(length, DataSize() - offset) bytes from data offset
    // `offset`. Returns the bytes copied.
    std::uint32_t DecodeToMemory(std::uint8_t* destination, std::uint32_t length,
                                 std::uint32_t offset, std::uint8_t* raw);
    // Checks the page and compares it with the next bytes of the stream. Returns DataSize(),
    // or 0 when the stream had nothing left (equal stays true then).
    std::uint32_t CompareWithStream(bin::istream& in, std::uint8_t* raw, bool& equal);
    // Whether the raw page is erased (or masked): all 0xFF but at most one bit. No integrity
    // test. Returns DataSize().
    std::uint32_t IsBlank(const std::uint8_t* raw, bool& blank);

    std::uint32_t DataSize() const noexcept { return dataSize_; }
    std::uint32_t SpareSize() const noexcept { return spareSize_; }
    std::uint32_t RawPageSize() const noexcept { return dataSize_ + spareSize_; }
    std::uint32_t PageNumber() const noexcept { return pageNumber_; }
    void SetPageNumber(std::uint32_t page) noexcept { pageNumber_ = page; }
    bool InputEnded() const noexcept { return inputEnded_; }
    // When set, pages in [ReservedFirst(), ReservedEnd()) read as zeros and count as blank.
    bool MaskReserved() const noexcept { return maskReserved_; }
    void SetMaskReserved(bool mask) noexcept { maskReserved_ = mask; }
    std::uint32_t ReservedFirst() const noexcept { return reservedFirst_; }
    std::uint32_t ReservedEnd() const noexcept { return reservedEnd_; }
    // Pages this codec repaired: a flipped bit corrected, or an erased page with one zero bit
    // taken as erased.
    std::uint64_t Corrections() const noexcept { return corrections_; }
    // The stream position of the first byte CompareWithStream found different; -1 while
    // every compared byte was equal.
    std::int64_t FirstMismatch() const noexcept { return firstMismatch_; }

protected:
    // The page number stored in spare bytes 0..2.
    void WritePageNumber(std::uint8_t* spare) const;
    // Repairs the one bit a difference word of the error-correction word names: a data bit,
    // a covered spare bit, or (when it names neither) a bit of the stored word itself, which
    // needs no change. A difference of even weight, or one wider than a bit that names no
    // bit, raises PageCorrupted_t.
    void Repair(std::uint8_t* raw, std::uint32_t difference, std::uint32_t spareBase,
                std::uint32_t dataBase, std::uint32_t coveredSpare) const;

private:
    bool InReservedRange() const noexcept;
    bool IsErased(const std::uint8_t* raw) const;
    // All bytes 0xFF but at most one bit, the most the single-bit code can correct: NAND
    // shows bit flips in erased pages too.
    bool IsErasedButOneBit(const std::uint8_t* raw) const;

    std::uint32_t dataSize_;
    std::uint32_t spareSize_;
    std::uint32_t pageNumber_ = 0;
    bool inputEnded_ = true;
    bool maskReserved_ = false;
    std::uint32_t reservedFirst_;
    std::uint32_t reservedEnd_;
    mutable std::uint64_t corrections_ = 0;
    std::int64_t firstMismatch_ = -1;
};

}  // namespace usb
