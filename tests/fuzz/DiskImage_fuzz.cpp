// libFuzzer target over disk images: sector 0 (image header, boot record, partition table,
// scrambling) opened from a medium holding the input, and the image classified as the
// card-making run does. Properties checked on every input:
// - the only rejections are the format's (dsk::BadStream_t) and the two range errors of the
//   header (glo::OutOfRange_t);
// - a sector that opens either writes back and opens again to the same contents, or its
//   writer refuses it with a range error; an assertion is a fault.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dsk/BadStream.h"
#include "dsk/Disk.h"
#include "dsk/FirstImageSector.h"
#include "dsk/MemoryMedia.h"
#include "glo/Exception.h"
#include "glo/SmartPtr.h"

namespace {

bool Same(const dsk::FirstImageSector_t& a, const dsk::FirstImageSector_t& b) {
    const dsk::ImageHeader_t& x = a.header;
    const dsk::ImageHeader_t& y = b.header;
    const dsk::BootRecord_t& r = a.bootRecord;
    const dsk::BootRecord_t& s = b.bootRecord;
    return x.version == y.version && x.imageFlags == y.imageFlags &&
           x.checksumByte == y.checksumByte && x.isDemo == y.isDemo &&
           x.partNumber == y.partNumber && x.created == y.created && x.geometry == y.geometry &&
           r.formatByte == s.formatByte && r.description == s.description && r.heads == s.heads &&
           r.sectorsPerTrack == s.sectorsPerTrack && r.blockShift == s.blockShift &&
           r.blockCount == s.blockCount && r.blockSize == s.blockSize &&
           a.partitions.Entries() == b.partitions.Entries() && a.scrambleKey == b.scrambleKey;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);

    // Classification through the disk object, on a medium that refuses writes.
    try {
        glo::SmartPtr_t<dsk::Media_t> medium(new dsk::MemoryMedia_t(bytes, true));
        glo::SmartPtr_t<dsk::Disk_t> disk(new dsk::Disk_t(medium, 8));
        static_cast<void>(disk->IsPreprogrammed());
        static_cast<void>(disk->IsDemo());
    } catch (const dsk::BadStream_t&) {
    } catch (const glo::OutOfRange_t&) {
    }

    dsk::FirstImageSector_t opened;
    try {
        dsk::MemoryMedia_t medium(bytes, true);
        opened = dsk::FirstImageSector_t::Open(medium);
    } catch (const dsk::BadStream_t&) {
        return 0;
    } catch (const glo::OutOfRange_t&) {
        return 0;
    }

    std::uint8_t sector[512];
    try {
        opened.ToBytes(sector);
    } catch (const glo::Assert_t&) {
        throw;
    } catch (const glo::OutOfRange_t&) {
        return 0;  // refused with a clear error
    }
    // What the writer wrote must read back; any exception here escapes as a finding.
    const dsk::FirstImageSector_t again = dsk::FirstImageSector_t::FromBytes(sector);
    if (!Same(opened, again)) {
        std::abort();
    }
    return 0;
}
