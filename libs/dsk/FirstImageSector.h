#pragma once
// Sector 0 of a disk image in memory: image header, boot record of partition 0, partition
// table and the scramble key (0 for a plain image).

#include <cstdint>

#include "dsk/BootRecord.h"
#include "dsk/ImageHeader.h"
#include "dsk/PartitionRecord.h"

namespace dsk {

class Media_t;

class FirstImageSector_t {
public:
    FirstImageSector_t() = default;

    // Reads and checks sector 0 of the medium: six bytes at byte 16 (the signature), then
    // the 512 bytes from byte 0. Raises dsk::BadStream_t when the sector is not a valid
    // image, glo::OutOfRange_t for the two header values out of range, and whatever the
    // medium's Read raises.
    static FirstImageSector_t Open(Media_t& medium);

    // Reads and checks a sector already in memory (512 bytes, plain or scrambled).
    static FirstImageSector_t FromBytes(const std::uint8_t* sector512);

    // Lays the sector out in 512 bytes, scrambled with scrambleKey when that is nonzero.
    void ToBytes(std::uint8_t* sector512) const;

    // Writes the sector to bytes 0..511 of the medium (Seek(0), one Write of 512 bytes).
    void Write(Media_t& medium) const;

    ImageHeader_t header;
    BootRecord_t bootRecord;
    PartitionRecord_t partitions;
    std::uint8_t scrambleKey = 0;
};

}  // namespace dsk
