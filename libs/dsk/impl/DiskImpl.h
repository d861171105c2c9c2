#pragma once
// The state behind a dsk::Disk_t: the medium, sector 0 and the four partition slots.

#include <array>
#include <cstdint>
#include <memory>

#include "dsk/FirstImageSector.h"
#include "dsk/Media.h"
#include "dsk/Partition.h"
#include "glo/NonCopyable.h"
#include "glo/SmartPtr.h"

namespace dsk {

class DiskImpl_t : private glo::NonCopyable_t {
public:
    // Takes a reference to the medium and opens sector 0 (see FirstImageSector_t::Open).
    // When opening fails the reference is released again.
    DiskImpl_t(glo::SmartPtr_t<Media_t> medium, std::uint32_t cacheBlocks);
    // Closes the image: when partitions were changed, folds their checksum differences into
    // the header and writes sector 0 back, ignoring any failure of that write. Never raises.
    ~DiskImpl_t();

    const FirstImageSector_t& FirstSector() const { return firstSector; }
    std::uint32_t CacheBlocks() const { return cacheBlocks; }

    // The slot of partition table entry `index` (0..3); empty unless a partition is open.
    std::unique_ptr<Partition_t>& Slot(std::size_t index);

private:
    glo::SmartPtr_t<Media_t> medium;
    std::uint32_t cacheBlocks;
    FirstImageSector_t firstSector;
    std::array<std::unique_ptr<Partition_t>, 4> partitions;
};

}  // namespace dsk
