#pragma once
// A disk image opened on a medium. Opening reads sector 0 and nothing else; the disk
// answers whether the image is a demo image and whether it is pre-programmed.

#include <cstdint>
#include <memory>

#include "dsk/FirstImageSector.h"
#include "dsk/Media.h"
#include "glo/RefCounter.h"
#include "glo/SmartPtr.h"

namespace dsk {

class DiskImpl_t;

class Disk_t : public glo::RefCounter_t {
public:
    // Opens the image on the medium, keeping `cacheBlocks` blocks of each partition in
    // memory once one is opened. Raises dsk::BadStream_t when sector 0 is not a valid image,
    // glo::OutOfRange_t for header values out of range, and whatever the medium's Read
    // raises; a failed construction holds no reference to the medium.
    Disk_t(glo::SmartPtr_t<Media_t> medium, std::uint32_t cacheBlocks);
    ~Disk_t() override;

    // Bit 0 of the header's image flags is clear.
    bool IsPreprogrammed() const;
    // The signature is "DSDIMG".
    bool IsDemo() const;

    // Sector 0 as read when the disk was opened.
    const FirstImageSector_t& FirstSector() const;

    // The disk's internal state, for the layer's own code.
    DiskImpl_t& Impl() { return *impl; }

private:
    std::unique_ptr<DiskImpl_t> impl;
};

}  // namespace dsk
