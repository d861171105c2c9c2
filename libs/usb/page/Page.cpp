/*
 * Page_t converts between a card's raw pages (a data area followed by a spare area) and plain
 * data, one page per call, and keeps a running page number. Create picks the 2048-byte form for
 * page shift 11 and the 512-byte form for any other shift. Every encode, decode, compare and blank
 * call advances pageNumber_, so pages must be passed in card order. Decoding first runs CheckPage,
 * which corrects damage and then checks the page number stored in the spare area. When
 * maskReserved_ is set, pages in the reserved table range read back as zeros.
 */
#include "usb/page/Page.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "bin/Byte.h"
#include "bin/istream.h"
#include "bin/ostream.h"
#include "glo/Exception.h"
#include "usb/card/CardGeometry.h"
#include "usb/page/HeaderSignature.h"
#include "usb/page/Page2048.h"
#include "usb/page/Page512.h"
#include "usb/page/PageCorrupted.h"
#include "usb/page/PageEcc.h"
#include "usb/page/PageLayout.h"

namespace usb {

namespace layout = page_layout;

namespace {
// Only this shift selects Page2048_t; every other shift gets Page512_t.
constexpr unsigned kLargePageShift = 11;
constexpr std::uint32_t kPageNumberMask = 0xFFFFFF;  // the 24 bits a spare area holds
}  // namespace

// The reserved range is in page numbers and rounds down. For example, offset 0x10000 and length
// 0x4000 with 2048-byte pages give pages 32 up to, but not including, 40.
Page_t::Page_t(unsigned pageShift, std::uint32_t spareSize, std::uint32_t tableOffset,
               std::uint32_t tableLength)
    : dataSize_(std::uint32_t{1} << pageShift),
      spareSize_(spareSize),
      reservedFirst_(tableOffset / dataSize_),
      reservedEnd_((tableOffset + tableLength) / dataSize_) {
    GLO_ASSERT(pageShift < 31);
    GLO_ASSERT(tableLength >= dataSize_ && tableLength % dataSize_ == 0);
}

Page_t::~Page_t() = default;

std::unique_ptr<Page_t> Page_t::Create(unsigned pageShift, std::uint32_t spareSize,
                                       std::uint32_t tableOffset, std::uint32_t tableLength) {
    if (pageShift == kLargePageShift) {
        return std::make_unique<Page2048_t>(pageShift, spareSize, tableOffset, tableLength);
    }
    return std::make_unique<Page512_t>(pageShift, spareSize, tableOffset, tableLength);
}

std::unique_ptr<Page_t> Page_t::Create(const CardGeometry_t& geometry) {
    return Create(geometry.PageShift, geometry.SpareSize, geometry.TableOffset,
                  geometry.TableLength);
}

// Only the low kNumberSize bytes of the running number are stored, little-endian.
void Page_t::WritePageNumber(std::uint8_t* spare) const {
    bin::StoreLE<std::uint32_t, layout::kNumberSize>(spare + layout::kNumberOffset, pageNumber_);
}

// difference is the exclusive-or of the stored and computed syndromes. Zero means no error, and an
// even weight is refused as a multi-bit error. Otherwise Locate names a bit, which is flipped in
// the data area or the covered spare bytes.
void Page_t::Repair(std::uint8_t* raw, std::uint32_t difference, std::uint32_t spareBase,
                    std::uint32_t dataBase, std::uint32_t coveredSpare) const {
    if (difference == 0) {
        return;
    }
    if (!ecc::HasOddWeight(difference)) {
        throw PageCorrupted_t(GLO_HERE, pageNumber_);
    }
    const ecc::BitLocation at = ecc::Locate(difference);
    const auto mask = static_cast<std::uint8_t>(1U << at.bit);
    // The unsigned subtraction runs only after the >= test, so it cannot wrap.
    if (at.address >= dataBase && at.address - dataBase < dataSize_) {
        raw[at.address - dataBase] ^= mask;
    } else if (at.address >= spareBase && at.address - spareBase < coveredSpare) {
        raw[dataSize_ + (at.address - spareBase)] ^= mask;
    } else if ((difference & (difference - 1)) != 0) {
        // One flipped bit of the stored word differs in that bit alone; a wider difference
        // that names no bit is several errors, which large pages would otherwise accept.
        throw PageCorrupted_t(GLO_HERE, pageNumber_);
    }
}

bool Page_t::InReservedRange() const noexcept {
    return maskReserved_ && pageNumber_ >= reservedFirst_ && pageNumber_ < reservedEnd_;
}

// Comparing each byte with the next makes every byte equal to the first, and the first must be the
// erased value.
bool Page_t::IsErased(const std::uint8_t* raw) const {
    const std::uint32_t n = RawPageSize();
    return raw[0] == layout::kErasedByte && std::memcmp(raw, raw + 1, n - 1) == 0;
}

// The scan stops at the second zero bit, so a damaged page is not scanned to its end.
bool Page_t::IsErasedButOneBit(const std::uint8_t* raw) const {
    const std::uint32_t n = RawPageSize();
    unsigned zeros = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (raw[i] != layout::kErasedByte) {
            zeros += static_cast<unsigned>(std::popcount(static_cast<std::uint8_t>(~raw[i])));
            if (zeros > 1) {
                return false;
            }
        }
    }
    return true;
}

void Page_t::CheckPage(std::uint8_t* raw) const {
    // A spare area this small holds no number or check word, so the page passes unchecked.
    if (spareSize_ < layout::kMinSpareSize) {
        return;
    }
    if (IsDamaged(raw)) {
        // A header page with the signature is accepted even though its spare area does not match.
        if (pageNumber_ == 0 && dataSize_ >= HeaderSignature.size() &&
            std::memcmp(raw, HeaderSignature.data(), HeaderSignature.size()) == 0) {
            return;
        }
        if (IsErased(raw)) {
            return;
        }
        // A written page has zero bits in its spare area (page number, zero filler), far
        // more than one: one zero bit can only be a flip in an erased page.
        if (IsErasedButOneBit(raw)) {
            std::memset(raw, layout::kErasedByte, RawPageSize());
            ++corrections_;
            return;
        }
        Correct(raw);
        ++corrections_;
    }
    // This check runs on undamaged and corrected pages alike.
    const std::uint8_t* spare = raw + dataSize_ + layout::kNumberOffset;
    const std::uint32_t stored = bin::LoadLE<std::uint32_t, layout::kNumberSize>(spare);
    // Only 24 bits of the number are stored; beyond them the numbers repeat.
    if (stored != (pageNumber_ & kPageNumberMask)) {
        throw PageCorrupted_t(GLO_HERE, pageNumber_);
    }
}

std::uint32_t Page_t::EncodeFromStream(bin::istream& in, std::uint8_t* raw) {
    // inputEnded_ is set first so that every early return leaves it set; only a page that is
    // actually encoded clears it.
    inputEnded_ = true;
    if (in.eof()) {
        return 0;
    }
    in.readSome(raw, dataSize_);
    if (in.fail() || in.bad()) {
        throw glo::Exception_t(GLO_HERE);
    }
    const std::uint32_t got = in.gcount();
    // A short last read is padded with erased bytes but still encoded and counted as a full page.
    std::memset(raw + got, layout::kErasedByte, dataSize_ - got);
    if (got == 0) {
        return 0;
    }
    WriteSpare(raw);
    ++pageNumber_;
    inputEnded_ = false;
    return dataSize_;
}

std::uint32_t Page_t::EncodeFromMemory(const std::uint8_t* source, std::uint32_t length,
                                       std::uint32_t offset, std::uint8_t* raw) {
    GLO_ASSERT(offset <= dataSize_);
    // Data starts at offset within the page, and n is capped by the room left after it.
    const std::uint32_t n = std::min(length, dataSize_ - offset);
    inputEnded_ = true;
    if (n == 0) {
        return 0;
    }
    std::memset(raw, layout::kErasedByte, dataSize_);
    std::memcpy(raw + offset, source, n);
    WriteSpare(raw);
    ++pageNumber_;
    inputEnded_ = false;
    return n;
}

std::uint32_t Page_t::DecodeToStream(bin::ostream& out, std::uint8_t* raw) {
    CheckPage(raw);
    // Masking happens after the check, so a reserved page is still checked before it is written
    // out as zeros.
    if (InReservedRange()) {
        std::memset(raw, 0, dataSize_);
    }
    out.write(raw, dataSize_);
    ++pageNumber_;
    return dataSize_;
}

std::uint32_t Page_t::DecodeToMemory(std::uint8_t* destination, std::uint32_t length,
                                     std::uint32_t offset, std::uint8_t* raw) {
    GLO_ASSERT(offset <= dataSize_);
    CheckPage(raw);
    const std::uint32_t n = std::min(length, dataSize_ - offset);
    if (n != 0) {
        std::memcpy(destination, raw + offset, n);
    }
    ++pageNumber_;
    return n;
}

std::uint32_t Page_t::CompareWithStream(bin::istream& in, std::uint8_t* raw, bool& equal) {
    equal = true;
    if (in.eof()) {
        return 0;
    }
    // The scratch lives only for this call: a page is at most a few kilobytes.
    std::uint8_t scratch[4096];
    std::unique_ptr<std::uint8_t[]> large;
    std::uint8_t* buffer = scratch;
    // Pages larger than the stack scratch get a heap buffer that lives only for this call.
    if (dataSize_ > sizeof scratch) {
        large = std::make_unique<std::uint8_t[]>(dataSize_);
        buffer = large.get();
    }
    in.readSome(buffer, dataSize_);
    if (in.fail() || in.bad()) {
        throw glo::Exception_t(GLO_HERE);
    }
    const std::uint32_t n = in.gcount();
    if (n == 0) {
        return 0;
    }
    CheckPage(raw);
    if (InReservedRange()) {
        std::memset(raw, 0, n);
    }
    equal = std::memcmp(buffer, raw, n) == 0;
    if (!equal && firstMismatch_ < 0) {
        std::uint32_t at = 0;
        // memcmp has already found a difference within n, so this loop stops inside the buffer.
        while (buffer[at] == raw[at]) {
            ++at;
        }
        // This is the stream offset of the first mismatch. With tellg 6144, n 2048 and at 5, it
        // gives 4101.
        firstMismatch_ = in.tellg() - static_cast<std::int64_t>(n) + at;
    }
    ++pageNumber_;
    // Returns the full page size even when fewer than dataSize_ bytes were compared.
    return dataSize_;
}

std::uint32_t Page_t::IsBlank(const std::uint8_t* raw, bool& blank) {
    blank = InReservedRange() || IsErased(raw);
    // A single zero bit is counted as a correction, but raw is left as it is.
    if (!blank && IsErasedButOneBit(raw)) {
        blank = true;
        ++corrections_;
    }
    ++pageNumber_;
    return dataSize_;
}

}  // namespace usb
