#pragma once
// One 16-byte partition table entry, and the conversions between linear sector numbers and
// the cylinder/head/sector addresses the entries store.

#include <cstdint>

#include "dsk/ChsAddress.h"
#include "dsk/Geometry.h"

namespace bin {
class istream;
class ostream;
}  // namespace bin

namespace dsk {

// Linear sector to cylinder/head/sector. The sector must lie below 2^23 and inside the
// geometry, and the result must fit the stored form's head and sector (assertions).
ChsAddress_t ToChs(std::uint32_t sector, const Geometry_t& geometry);

// Whether ToChs can address the sector and the stored form can hold the result: the
// sector lies inside the geometry, head and sector fit their fields and the cylinder fits
// the form's ten bits. No assertion; the writer asks before it builds an entry.
bool FitsChs(std::uint64_t sector, const Geometry_t& geometry);

// Cylinder/head/sector to linear sector, in unsigned 32-bit arithmetic.
std::uint32_t ToLinear(const ChsAddress_t& address, const Geometry_t& geometry);

class PartitionDescriptor_t {
public:
    PartitionDescriptor_t() = default;
    // An entry for the sectors [startSector, startSector + sectorCount), addressed in
    // `geometry`.
    PartitionDescriptor_t(std::uint32_t startSector, std::uint32_t sectorCount,
                          const Geometry_t& geometry);

    // Reads one entry and checks it against `geometry`: bytes 0 and 4 must be zero and, for
    // a used entry, both stored addresses must agree with startSector and sectorCount.
    // Raises dsk::BadStream_t otherwise.
    static PartitionDescriptor_t Read(bin::istream& in, const Geometry_t& geometry);
    void Write(bin::ostream& out) const;

    // An entry with no sectors is empty; nothing else about it is checked.
    bool IsEmpty() const { return sectorCount == 0; }

    ChsAddress_t first;
    ChsAddress_t last;
    std::uint32_t startSector = 0;
    std::uint32_t sectorCount = 0;
};

}  // namespace dsk
