#pragma once
// The partition table of sector 0: four 16-byte entries closed by the end mark 0xAA55.
// In memory only the used entries are kept, in table order. Partitions are contiguous:
// the first used entry starts at sector 0 and each further one where the one before ends.

#include <cstdint>
#include <vector>

#include "dsk/Geometry.h"

namespace bin {
class istream;
class ostream;
}  // namespace bin

namespace dsk {

class PartitionRecord_t {
public:
    struct Entry_t {
        std::uint32_t startSector = 0;
        std::uint32_t sectorCount = 0;
        Geometry_t geometry;

        friend bool operator==(const Entry_t&, const Entry_t&) = default;
    };

    // Reads the four entries and the end mark, checking each entry against `geometry` and
    // the entries' contiguity. Raises dsk::BadStream_t on the first failed check.
    static PartitionRecord_t Read(bin::istream& in, const Geometry_t& geometry);
    // Writes the used entries in order, zero entries for the rest, then the end mark.
    void Write(bin::ostream& out) const;

    // Appends a partition right after the last one (the first starts at sector 0).
    void Append(std::uint32_t sectorCount, const Geometry_t& geometry);

    const std::vector<Entry_t>& Entries() const { return entries; }

private:
    std::vector<Entry_t> entries;  // at most four
};

}  // namespace dsk
