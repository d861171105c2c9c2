#include "dsk/PartitionDescriptor.h"

#include "bin/istream.h"
#include "bin/ostream.h"
#include "dsk/BadStream.h"
#include "dsk/SectorLayout.h"
#include "glo/Exception.h"

namespace dsk {

ChsAddress_t ToChs(std::uint32_t sector, const Geometry_t& geometry) {
    GLO_ASSERT(sector < layout::kMaxChsSectorsExclusive);
    const std::uint32_t perCylinder = geometry.SectorsPerCylinder();
    // The product is cut to 16 bits and can come out as zero for huge geometries.
    GLO_ASSERT(perCylinder != 0);
    const auto cylinder = static_cast<std::uint16_t>(sector / perCylinder);
    GLO_ASSERT(cylinder < geometry.cylinders);
    const std::uint32_t inCylinder = sector % perCylinder;
    const std::uint32_t head = inCylinder / geometry.sectorsPerTrack;
    const std::uint32_t sec = inCylinder % geometry.sectorsPerTrack + 1;
    // The stored form keeps 8 bits of head; a wider one would silently name another sector.
    GLO_ASSERT(head <= 0xFF);
    GLO_ASSERT(sec < layout::kMaxChsSectorExclusive);
    ChsAddress_t a;
    a.cylinder = cylinder;
    a.head = static_cast<std::uint8_t>(head);
    a.sector = static_cast<std::uint8_t>(sec);
    return a;
}

bool FitsChs(std::uint64_t sector, const Geometry_t& geometry) {
    const std::uint32_t perCylinder = geometry.SectorsPerCylinder();
    if (sector >= layout::kMaxChsSectorsExclusive || perCylinder == 0) {
        return false;
    }
    const std::uint64_t cylinder = sector / perCylinder;
    const std::uint64_t inCylinder = sector % perCylinder;
    return cylinder < geometry.cylinders && cylinder < layout::kMaxChsCylinderExclusive &&
           inCylinder / geometry.sectorsPerTrack <= 0xFF &&
           inCylinder % geometry.sectorsPerTrack + 1 < layout::kMaxChsSectorExclusive;
}

std::uint32_t ToLinear(const ChsAddress_t& a, const Geometry_t& geometry) {
    const std::uint32_t perCylinder = geometry.SectorsPerCylinder();
    return std::uint32_t{a.cylinder} * perCylinder +
           std::uint32_t{a.head} * geometry.sectorsPerTrack + a.sector - 1u;
}

PartitionDescriptor_t::PartitionDescriptor_t(std::uint32_t startSector_, std::uint32_t sectorCount_,
                                             const Geometry_t& geometry)
    : first(ToChs(startSector_, geometry)),
      last(ToChs(startSector_ + sectorCount_ - 1u, geometry)),
      startSector(startSector_),
      sectorCount(sectorCount_) {
    GLO_ASSERT(sectorCount_ != 0);
}

PartitionDescriptor_t PartitionDescriptor_t::Read(bin::istream& in, const Geometry_t& geometry) {
    PartitionDescriptor_t d;
    if (in.readByte() != 0 || !in.good()) {
        throw BadStream_t(GLO_HERE);
    }
    d.first = ChsAddress_t::Read(in);
    if (in.readByte() != 0 || !in.good()) {
        throw BadStream_t(GLO_HERE);
    }
    d.last = ChsAddress_t::Read(in);
    in.readU32(d.startSector).readU32(d.sectorCount);
    if (!in.good()) {
        throw BadStream_t(GLO_HERE);
    }
    if (d.IsEmpty()) {
        return d;
    }
    if (ToLinear(d.first, geometry) != d.startSector) {
        throw BadStream_t(GLO_HERE);
    }
    if (ToLinear(d.last, geometry) != d.startSector + d.sectorCount - 1u) {
        throw BadStream_t(GLO_HERE);
    }
    return d;
}

void PartitionDescriptor_t::Write(bin::ostream& out) const {
    out.writeU8(0);
    first.Write(out);
    out.writeU8(0);
    last.Write(out);
    out.writeU32(startSector).writeU32(sectorCount);
}

}  // namespace dsk
