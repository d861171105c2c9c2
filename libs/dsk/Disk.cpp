/*
 * Forwards the disk's queries to its implementation, which holds sector 0 as read at construction;
 * both flag answers come from that sector's image header.
 */
#include "dsk/Disk.h"

#include <utility>

#include "dsk/impl/DiskImpl.h"

namespace dsk {

Disk_t::Disk_t(glo::SmartPtr_t<Media_t> medium, std::uint32_t cacheBlocks)
    : impl(std::make_unique<DiskImpl_t>(std::move(medium), cacheBlocks)) {}

Disk_t::~Disk_t() = default;

bool Disk_t::IsPreprogrammed() const {
    return impl->FirstSector().header.IsPreprogrammed();
}

bool Disk_t::IsDemo() const {
    return impl->FirstSector().header.isDemo;
}

const FirstImageSector_t& Disk_t::FirstSector() const {
    return impl->FirstSector();
}

}  // namespace dsk
