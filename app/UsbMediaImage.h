#pragma once
// A disk image laid onto a medium, for preparing cards: sector 0 with the chosen signature
// (ordinary or demo), image flags, geometry and partition table, plain or scrambled with a
// key, and the partitions it describes filled with a known pattern (scrambled the same
// way). On a card this goes through the card medium, so the card's own page format holds
// it as logical content.

#include <cstdint>
#include <string>
#include <vector>

#include "dsk/FirstImageSector.h"
#include "dsk/Geometry.h"

namespace dsk {
class Media_t;
}

namespace app {

class UsbMediaImage_t {
public:
    // A plain ordinary image made by the disk layer (flags 1), version 100, geometry
    // 16 sectors per track, 4 heads, 16 cylinders (512 KiB), one partition over all of it.
    UsbMediaImage_t();

    // Sector 0 as it will be written. Raises glo::OutOfRange_t with the reason when the
    // settings cannot make a valid image (a geometry the partition table cannot address,
    // more than four partitions, partitions beyond the geometry).
    dsk::FirstImageSector_t FirstSector() const;
    // Bytes from the start of the medium that the image covers: its partitions (at least
    // sector 0).
    std::uint64_t Length() const;

    // Writes the partitions' pattern and then sector 0. Raises glo::OutOfRange_t when the
    // image does not fit on the medium, before anything is written; the medium's errors
    // propagate. A card medium holds the blocks in memory until it is flushed.
    void Put(dsk::Media_t& medium) const;

    // The plain pattern byte at a byte offset of the image (offsets from 512 on).
    static std::uint8_t PatternByte(std::uint32_t offset) noexcept {
        return static_cast<std::uint8_t>((offset >> 9) * 31u + (offset & 511u));
    }

    bool demo = false;
    std::uint8_t imageFlags = 1;
    std::uint8_t scrambleKey = 0;  // 0: plain
    std::uint16_t version = 100;
    std::string partNumber = "000-00000-00";
    std::string description = "Cardwright test image";
    dsk::Geometry_t geometry{16, 4, 16};
    // Sector counts of the partitions, in order; empty: one over the whole geometry.
    std::vector<std::uint32_t> partitions;
};

}  // namespace app
