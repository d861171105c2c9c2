/*
 * Builds and checks the spare area of 256- and 512-byte pages: a page number, a CRC-16 and a
 * 16-bit error-correction word. WriteSpare writes the CRC first and the word after it, because the
 * word also covers the CRC bytes. IsDamaged tests only the CRC. Correct compares the recomputed
 * word with the stored one, repairs through Repair, and then requires the CRC to pass again.
 */
#include "usb/page/Page512.h"

#include <cstring>

#include "bin/Byte.h"
#include "glo/Exception.h"
#include "usb/page/PageCorrupted.h"
#include "usb/page/PageCrc.h"
#include "usb/page/PageEcc.h"
#include "usb/page/PageLayout.h"
#include "usb/page/SmallPageWords.h"

namespace usb {

namespace layout = page_layout;

namespace {
// The spare area of nearly every small-page chip.
constexpr std::uint32_t kCommonSpare = 16;
}  // namespace

Page512_t::Page512_t(unsigned pageShift, std::uint32_t spareSize, std::uint32_t tableOffset,
                     std::uint32_t tableLength)
    : Page_t(pageShift, spareSize, tableOffset, tableLength) {}

std::uint16_t Page512_t::ComputeEccWord(const std::uint8_t* raw) const {
    const std::uint32_t covered = SpareSize() - layout::kSmallEccFromEnd;
    const std::uint32_t s = ecc::Syndrome(raw, DataSize(), layout::kSmallDataBase) ^
                            ecc::Syndrome(raw + DataSize(), covered, layout::kSmallSpareBase);
    return static_cast<std::uint16_t>(ecc::StoredWord(s, 16));
}

void Page512_t::WriteSpare(std::uint8_t* raw) const {
    const std::uint32_t s = SpareSize();
    if (s < layout::kMinSpareSize) {
        return;
    }
    std::uint8_t* spare = raw + DataSize();
    // This is the offset of the CRC within the spare. The one-pass form is used only for its own
    // data size and when no more than kMaxSpareHead spare bytes come before the CRC.
    const std::uint32_t crcAt = s - layout::kSmallCrcFromEnd;
    if (DataSize() == small_page::kDataSize && crcAt <= small_page::kMaxSpareHead) {
        // CRC and syndrome of the data and the spare bytes before the CRC (the page number,
        // then zeros) in one pass; the two CRC bytes add their own codes.
        constexpr std::uint32_t kNumberMask = (1U << (8 * layout::kNumberSize)) - 1;
        const small_page::SpareHead head = {
            std::uint64_t{PageNumber() & kNumberMask} << (8 * layout::kNumberOffset), 0};
        // For sixteen spare bytes the two stores write the whole spare, both the number and the
        // zeros, including the CRC and word slots that are overwritten below.
        if (s == kCommonSpare) {
            // The usual sixteen spare bytes by two fixed stores, not a call to fill them.
            bin::StoreLE<std::uint64_t>(spare, head.low);
            bin::StoreLE<std::uint64_t>(spare + 8, head.high);
        } else {
            std::memset(spare, 0, s);
            WritePageNumber(spare);
        }
        const small_page::Words words = small_page::Compute(
            raw, head, crcAt, {layout::kSmallDataBase, layout::kSmallSpareBase});
        bin::StoreLE<std::uint16_t>(spare + crcAt, words.crc);
        // The CRC was unknown during the pass, so the codes of its two bytes are added afterwards
        // at their own positions. Because the syndrome is linear, the result matches one computed
        // over the finished bytes.
        const std::uint32_t crcBase = layout::kSmallSpareBase + crcAt;
        const std::uint32_t syndrome =
            words.syndrome ^ ecc::ByteCode(static_cast<std::uint8_t>(words.crc), crcBase) ^
            ecc::ByteCode(static_cast<std::uint8_t>(words.crc >> 8), crcBase + 1);
        bin::StoreLE<std::uint16_t>(spare + s - layout::kSmallEccFromEnd,
                                    static_cast<std::uint16_t>(ecc::StoredWord(syndrome, 16)));
        return;
    }
    std::memset(spare, 0, s);
    WritePageNumber(spare);
    // The CRC covers the data and the spare bytes before it; the word, written next, covers the
    // CRC as well.
    bin::StoreLE<std::uint16_t>(spare + s - layout::kSmallCrcFromEnd,
                                PageCrc(raw, DataSize() + s - layout::kSmallCrcFromEnd));
    bin::StoreLE<std::uint16_t>(spare + s - layout::kSmallEccFromEnd, ComputeEccWord(raw));
}

// This relies on a page whose CRC was stored as WriteSpare stores it giving a CRC of 0 over the
// data, the spare head and the stored CRC together.
bool Page512_t::IsDamaged(const std::uint8_t* raw) const {
    return PageCrc(raw, DataSize() + SpareSize() - layout::kSmallEccFromEnd) != 0;
}

void Page512_t::Correct(std::uint8_t* raw) const {
    const std::uint32_t s = SpareSize();
    const std::uint8_t* spare = raw + DataSize();
    const std::uint16_t stored = bin::LoadLE<std::uint16_t>(spare + s - layout::kSmallEccFromEnd);
    const std::uint16_t computed = ComputeEccWord(raw);
    if (computed == stored) {
        return;
    }
    Repair(raw, static_cast<std::uint32_t>(computed ^ stored), layout::kSmallSpareBase,
           layout::kSmallDataBase, s - layout::kSmallEccFromEnd);
    // A multi-bit error can still produce a difference that names a single bit. The CRC catches
    // such a wrongly repaired page, so it is reported as corrupted instead of returned.
    if (IsDamaged(raw)) {
        throw PageCorrupted_t(GLO_HERE, PageNumber());
    }
}

}  // namespace usb
