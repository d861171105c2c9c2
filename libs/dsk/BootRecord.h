#pragma once
// The 67-byte boot record of a partition (at byte 64 of the partition's first sector; for
// partition 0 that is sector 0). Layout in dsk/SectorLayout.h.

#include <cstdint>
#include <string>

namespace bin {
class istream;
class ostream;
}  // namespace bin

namespace dsk {

class BootRecord_t {
public:
    // Reads and checks a record: the mark "VELMOR", sector shift 9 and a block shift of at
    // most 22. Raises dsk::BadStream_t otherwise.
    static BootRecord_t Read(bin::istream& in);
    // Writes 67 bytes; the description is padded with spaces to 50 characters and cut
    // after 50.
    void Write(bin::ostream& out) const;

    std::uint8_t formatByte = 8;
    std::string description;  // trailing spaces removed
    std::uint16_t heads = 0;
    std::uint16_t sectorsPerTrack = 0;
    std::uint8_t blockShift = 0;
    std::uint16_t blockCount = 0;
    std::uint32_t blockSize = 512;  // 2^(9 + blockShift)
};

}  // namespace dsk
