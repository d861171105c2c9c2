#include "dsk/PartitionRecord.h"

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
