#include "dsk/PartitionRecord.h"

#include <string>

#include "bin/istream.h"
#include "bin/ostream.h"
#include "dsk/BadStream.h"
#include "dsk/PartitionDescriptor.h"
#include "dsk/SectorLayout.h"
#include "glo/Exception.h"

namespace dsk {

PartitionRecord_t PartitionRecord_t::Read(bin::istream& in, const Geometry_t& geometry) {
    PartitionRecord_t r;
    std::uint32_t next = 0;  // where the next used entry must start
    for (std::size_t i = 0; i < layout::kEntryCount; ++i) {
        const PartitionDescriptor_t d = PartitionDescriptor_t::Read(in, geometry);
        if (d.IsEmpty()) {
            continue;
        }
        if (d.startSector != next) {
            throw BadStream_t(GLO_HERE);
        }
        r.entries.push_back(Entry_t{d.startSector, d.sectorCount, geometry});
        next += d.sectorCount;
    }
    std::uint16_t mark = 0;
    in.readU16(mark);
    if (!in.good() || mark != layout::kEndMark) {
        throw BadStream_t(GLO_HERE);
    }
    return r;
}

void PartitionRecord_t::Write(bin::ostream& out) const {
    GLO_ASSERT(entries.size() <= layout::kEntryCount);
    // A table read from an image may name sectors its geometry cannot address (the reader
    // compares the stored addresses in 32-bit arithmetic only); such an entry cannot be
    // written back truthfully.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry_t& e = entries[i];
        const std::uint64_t last = std::uint64_t{e.startSector} + e.sectorCount - 1u;
        if (e.sectorCount == 0 || !FitsChs(e.startSector, e.geometry) ||
            !FitsChs(last, e.geometry)) {
            throw glo::OutOfRange_t(
                GLO_HERE, "Partition " + std::to_string(i + 1) + " (start sector " +
                              std::to_string(e.startSector) + ", " + std::to_string(e.sectorCount) +
                              " sectors) does not fit the disk geometry of " +
                              std::to_string(e.geometry.TotalSectors()) + " sectors.");
        }
    }
    for (const Entry_t& e : entries) {
        PartitionDescriptor_t(e.startSector, e.sectorCount, e.geometry).Write(out);
    }
    out.writeFill(
        static_cast<std::uint32_t>((layout::kEntryCount - entries.size()) * layout::kEntrySize), 0);
    out.writeU16(layout::kEndMark);
}

void PartitionRecord_t::Append(std::uint32_t sectorCount, const Geometry_t& geometry) {
    GLO_ASSERT(entries.size() < layout::kEntryCount);
    GLO_ASSERT(sectorCount != 0);
    const std::uint32_t start =
        entries.empty() ? 0 : entries.back().startSector + entries.back().sectorCount;
    // Building the descriptor checks that the range fits the geometry.
    const PartitionDescriptor_t check(start, sectorCount, geometry);
    entries.push_back(Entry_t{check.startSector, check.sectorCount, geometry});
}

}  // namespace dsk
