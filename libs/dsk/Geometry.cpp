/*
 * Builds a geometry and sizes it; TotalSectors multiplies the 16-bit sectors per cylinder by the
 * cylinders in 32 bits.
 */
#include "dsk/Geometry.h"

#include "glo/Exception.h"

namespace dsk {

Geometry_t::Geometry_t(std::uint8_t sectorsPerTrack_, std::uint16_t heads_,
                       std::uint16_t cylinders_)
    : sectorsPerTrack(sectorsPerTrack_), heads(heads_), cylinders(cylinders_) {
    GLO_ASSERT(sectorsPerTrack != 0);
    GLO_ASSERT(heads != 0);
    GLO_ASSERT(cylinders != 0);
}

std::uint32_t Geometry_t::TotalSectors() const {
    // Widening before the multiply stops wrap at 16 bits: 63 sectors and 255 heads give 16065 per
    // cylinder, times 1024 cylinders 16450560 sectors.
    return static_cast<std::uint32_t>(SectorsPerCylinder()) * cylinders;
}

}  // namespace dsk
