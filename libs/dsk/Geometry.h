#pragma once
// The disk geometry an image header records.

#include <cstdint>

namespace dsk {

class Geometry_t {
public:
    // 1, 1, 1.
    Geometry_t() = default;
    // All three values must be nonzero (assertion).
    Geometry_t(std::uint8_t sectorsPerTrack, std::uint16_t heads, std::uint16_t cylinders);

    // sectorsPerTrack * heads, that product cut to 16 bits, times cylinders.
    std::uint32_t TotalSectors() const;

    // sectorsPerTrack * heads cut to 16 bits: the sectors of one cylinder as the CHS
    // conversions count them.
    std::uint16_t SectorsPerCylinder() const {
        return static_cast<std::uint16_t>(sectorsPerTrack * heads);
    }

    friend bool operator==(const Geometry_t&, const Geometry_t&) = default;

    std::uint8_t sectorsPerTrack = 1;
    std::uint16_t heads = 1;
    std::uint16_t cylinders = 1;
};

}  // namespace dsk
