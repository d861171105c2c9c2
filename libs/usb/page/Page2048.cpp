/*
 * Builds and checks the spare area of 2048-byte pages. WriteSpare zeroes the spare, stores the
 * page number and marker, then fills the chunk parity and the 32-bit error-correction word, either
 * through the one-pass large_page encoder or through ecc::ChunkParity followed by ComputeEccWord.
 * The word covers the data and every spare byte before it, so it must be written last. IsDamaged
 * and Correct recompute the same word and compare it with the stored one, and Correct hands their
 * difference to Repair.
 */
#include "usb/page/Page2048.h"

#include <cstring>

#include "bin/Byte.h"
#include "glo/Exception.h"
#include "usb/page/LargePageWords.h"
#include "usb/page/PageEcc.h"
#include "usb/page/PageLayout.h"

namespace usb {

namespace layout = page_layout;

Page2048_t::Page2048_t(unsigned pageShift, std::uint32_t spareSize, std::uint32_t tableOffset,
                       std::uint32_t tableLength)
    : Page_t(pageShift, spareSize, tableOffset, tableLength) {
    // Page number, marker, chunk parity and the word must fit the spare area.
    GLO_ASSERT(spareSize < layout::kMinSpareSize ||
               spareSize >= layout::kChunkParityOffset + layout::ChunkParityBytes(DataSize()) +
                                layout::kLargeEccFromEnd);
}

namespace {
// The one-pass encoder takes spare bytes 0..3 as one word: page number and marker.
static_assert(layout::kNumberOffset + layout::kNumberSize <= 4 && layout::kLargeMarkerOffset < 4 &&
              layout::kChunkParityOffset == 4);

// The one-pass encoder handles only its own data size and at most kMaxCovered spare bytes; any
// other geometry takes the general path, which must produce the same word.
bool FitsOnePass(std::uint32_t dataSize, std::uint32_t covered) {
    return dataSize == large_page::kDataSize && covered <= large_page::kMaxCovered;
}
constexpr large_page::Bases kBases = {layout::kLargeDataBase, layout::kLargeSpareBase};
}  // namespace

std::uint32_t Page2048_t::ComputeEccWord(const std::uint8_t* raw) const {
    const std::uint32_t covered = SpareSize() - layout::kLargeEccFromEnd;
    if (FitsOnePass(DataSize(), covered)) {
        return ecc::StoredWord(large_page::Syndrome(raw, covered, kBases), 32);
    }
    // The syndrome is an exclusive-or of per-bit codes, so the two regions' syndromes, each taken
    // at its own base, combine into the syndrome of the whole covered range.
    const std::uint32_t s = ecc::Syndrome(raw, DataSize(), layout::kLargeDataBase) ^
                            ecc::Syndrome(raw + DataSize(), covered, layout::kLargeSpareBase);
    return ecc::StoredWord(s, 32);
}

namespace {
std::uint32_t StoredWordOf(const std::uint8_t* spare, std::uint32_t spareSize) {
    return bin::LoadLE<std::uint32_t>(spare + spareSize - layout::kLargeEccFromEnd);
}
}  // namespace

void Page2048_t::WriteSpare(std::uint8_t* raw) const {
    const std::uint32_t s = SpareSize();
    if (s < layout::kMinSpareSize) {
        return;
    }
    std::uint8_t* spare = raw + DataSize();
    std::memset(spare, 0, s);
    WritePageNumber(spare);
    spare[layout::kLargeMarkerOffset] = layout::kLargeMarker;
    const std::uint32_t covered = s - layout::kLargeEccFromEnd;
    if (FitsOnePass(DataSize(), covered)) {
        // Chunk parity and syndrome in one pass over the data.
        constexpr std::uint32_t kNumberMask = (1U << (8 * layout::kNumberSize)) - 1;
        // The first four spare bytes as one little-endian word: the same bytes that
        // WritePageNumber and the marker store just wrote, so the one pass need not reread them.
        const std::uint32_t head =
            ((PageNumber() & kNumberMask) << (8 * layout::kNumberOffset)) |
            (std::uint32_t{layout::kLargeMarker} << (8 * layout::kLargeMarkerOffset));
        bin::StoreLE<std::uint32_t>(
            spare + s - layout::kLargeEccFromEnd,
            ecc::StoredWord(large_page::EncodeSyndrome(raw, head, covered, kBases), 32));
        return;
    }
    // The chunk parity goes in before the word is computed, because the word covers these spare
    // bytes.
    ecc::ChunkParity(raw, DataSize(), spare + layout::kChunkParityOffset);
    bin::StoreLE<std::uint32_t>(spare + s - layout::kLargeEccFromEnd, ComputeEccWord(raw));
}

bool Page2048_t::IsDamaged(const std::uint8_t* raw) const {
    return ComputeEccWord(raw) != StoredWordOf(raw + DataSize(), SpareSize());
}

void Page2048_t::Correct(std::uint8_t* raw) const {
    const std::uint32_t difference =
        ComputeEccWord(raw) ^ StoredWordOf(raw + DataSize(), SpareSize());
    Repair(raw, difference, layout::kLargeSpareBase, layout::kLargeDataBase,
           SpareSize() - layout::kLargeEccFromEnd);
}

}  // namespace usb
