#include "dsk/impl/DiskImpl.h"

#include <utility>

#include "glo/Exception.h"

namespace dsk {

DiskImpl_t::DiskImpl_t(glo::SmartPtr_t<Media_t> medium_, std::uint32_t cacheBlocks_)
    : medium(std::move(medium_)), cacheBlocks(cacheBlocks_) {
    GLO_ASSERT(medium);
    firstSector = FirstImageSector_t::Open(*medium);
}

DiskImpl_t::~DiskImpl_t() {
    bool changed = false;
    for (const auto& p : partitions) {
        if (p && p->IsChanged()) {
            firstSector.header.checksumByte = static_cast<std::uint8_t>(
                firstSector.header.checksumByte + p->ChecksumDifference());
            changed = true;
        }
    }
    if (changed) {
        try {
            firstSector.Write(*medium);
        } catch (...) {
            // Closing never raises; the medium keeps its old sector 0.
        }
    }
}

std::unique_ptr<Partition_t>& DiskImpl_t::Slot(std::size_t index) {
    GLO_ASSERT(index < partitions.size());
    return partitions[index];
}

}  // namespace dsk
