/*
 * Cuts the card into ordered extents by walking each chip's byte range, with one iterator over the
 * ascending bad blocks shared across all chips.
 */
#include "usb/card/CardExtents.h"

#include <algorithm>

#include "glo/Exception.h"

namespace usb {

std::vector<CardExtent_t> CardExtents(const CardGeometry_t& geometry, std::uint32_t chipCount,
                                      const std::vector<std::uint32_t>& badBlocks,
                                      bool aroundTable) {
    using Kind_t = CardExtent_t::Kind_t;
    const std::uint64_t blockSize = geometry.BlockSize();
    std::vector<CardExtent_t> extents;
    extents.reserve(2 * (chipCount + badBlocks.size()) + 2);
    // Empty ranges are dropped, such as the leading Move when TableOffset is 0, or the run after a
    // bad block that ends its chip.
    const auto add = [&extents](Kind_t kind, std::uint64_t start, std::uint64_t end) {
        if (end > start) {
            extents.push_back({kind, start, end - start});
        }
    };
    auto bad = badBlocks.begin();
    for (std::uint32_t chip = 0; chip < chipCount; ++chip) {
        const std::uint64_t chipEnd = (std::uint64_t{chip} + 1) * geometry.ChipSize();
        std::uint64_t p = std::uint64_t{chip} * geometry.ChipSize();
        while (p < chipEnd) {
            const std::uint64_t badStart =
                bad == badBlocks.end() ? chipEnd : std::uint64_t{*bad} * blockSize;
            GLO_ASSERT(badStart >= p);
            if (badStart == p) {
                add(Kind_t::BadBlock, p, p + blockSize);
                p += blockSize;
                ++bad;
                continue;
            }
            std::uint64_t end = std::min(chipEnd, badStart);
            // Example with 4096-byte blocks, TableOffset 512, TableLength 512 and bad block 3:
            // Move [0,512), TableArea [512,1024), Move [1024,12288), BadBlock [12288,16384), then
            // Move to the chip end.
            if (aroundTable && p == 0) {
                const std::uint64_t tableEnd = geometry.TableOffset + geometry.TableLength;
                add(Kind_t::Move, 0, geometry.TableOffset);
                add(Kind_t::TableArea, geometry.TableOffset, tableEnd);
                p = tableEnd;
            }
            add(Kind_t::Move, p, end);
            p = end;
        }
    }
    return extents;
}

}  // namespace usb
