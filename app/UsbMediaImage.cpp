/*
 * Builds a test disk image and lays it onto a medium. FirstSector checks the geometry and the
 * partition sector counts and builds sector 0 from the public fields. Length adds up the sector
 * counts in that sector's partition table, and Put checks that length against the medium, fills
 * bytes 512 up to that length with the scrambled pattern in 64 KiB chunks, and writes sector 0
 * last. Each method rebuilds sector 0 from the fields, so a bad setting raises glo::OutOfRange_t
 * from any of them.
 */
#include "app/UsbMediaImage.h"

#include <algorithm>
#include <array>

#include "dsk/Media.h"
#include "glo/Exception.h"

namespace app {

namespace {

constexpr std::uint32_t kSector = 512;
// Limits of the stored CHS form: a 6-bit sector, an 8-bit head, a 10-bit cylinder; and of
// linear sectors, which must stay below 2^23.
constexpr unsigned kMaxSectorsPerTrack = 63;
constexpr unsigned kMaxHeads = 255;
constexpr unsigned kMaxCylinders = 1024;
constexpr std::uint64_t kMaxSectors = std::uint64_t{1} << 23;
constexpr std::size_t kMaxPartitions = 4;

void Refuse(const std::string& why) {
    throw glo::OutOfRange_t(GLO_HERE, why);
}

}  // namespace

UsbMediaImage_t::UsbMediaImage_t() = default;

dsk::FirstImageSector_t UsbMediaImage_t::FirstSector() const {
    const dsk::Geometry_t& g = geometry;
    if (g.sectorsPerTrack == 0 || g.sectorsPerTrack > kMaxSectorsPerTrack || g.heads == 0 ||
        g.heads > kMaxHeads || g.cylinders == 0 || g.cylinders > kMaxCylinders) {
        Refuse(
            "the geometry must have 1 to 63 sectors per track, 1 to 255 heads and 1 to 1024 "
            "cylinders");
    }
    // An empty list stands for one partition of TotalSectors; with the default geometry's 512 KiB
    // that is a single partition of 1024 sectors.
    std::vector<std::uint32_t> counts = partitions;
    if (counts.empty()) {
        counts.push_back(g.TotalSectors());
    }
    if (counts.size() > kMaxPartitions) {
        Refuse("an image has at most four partitions");
    }
    // The sum is kept in 64 bits so that four counts near 2^32 cannot wrap before the limit checks
    // below.
    std::uint64_t total = 0;
    for (std::uint32_t c : counts) {
        if (c == 0) {
            Refuse("a partition needs at least one sector");
        }
        total += c;
    }
    // The bound is exclusive: exactly 2^23 sectors is refused, 2^23 - 1 passes.
    if (total >= kMaxSectors) {
        Refuse("the partitions need " + std::to_string(total) +
               " sectors; an image addresses fewer than " + std::to_string(kMaxSectors));
    }
    if (total > g.TotalSectors()) {
        Refuse("the partitions need " + std::to_string(total) + " sectors; the geometry has " +
               std::to_string(g.TotalSectors()));
    }

    dsk::FirstImageSector_t s;
    s.header = dsk::ImageHeader_t(g, demo);
    s.header.imageFlags = imageFlags;
    s.header.version = version;
    s.header.partNumber = partNumber;
    s.bootRecord.description = description;
    s.bootRecord.heads = g.heads;
    s.bootRecord.sectorsPerTrack = g.sectorsPerTrack;
    s.bootRecord.blockShift = 0;
    s.bootRecord.blockSize = kSector;
    // The boot record's count has 16 bits, so the first partition is clamped to 65535, e.g. 70000
    // sectors are stored as 65535.
    s.bootRecord.blockCount =
        static_cast<std::uint16_t>(std::min<std::uint32_t>(counts[0], 0xFFFF));
    for (std::uint32_t c : counts) {
        s.partitions.Append(c, g);
    }
    s.scrambleKey = scrambleKey;
    return s;
}

std::uint64_t UsbMediaImage_t::Length() const {
    const dsk::FirstImageSector_t sector = FirstSector();
    std::uint64_t sectors = 0;
    for (const auto& e : sector.partitions.Entries()) {
        sectors += e.sectorCount;
    }
    // At least one sector, so sector 0 is always covered even if the table sums to zero.
    return std::max<std::uint64_t>(sectors, 1) * kSector;
}

void UsbMediaImage_t::Put(dsk::Media_t& medium) const {
    const dsk::FirstImageSector_t sector = FirstSector();
    const std::uint64_t length = Length();
    const std::uint32_t size = medium.GetSize();
    // Checked before anything is written, so a refused image leaves the medium untouched.
    if (length > size) {
        Refuse("the image needs " + std::to_string(length) + " bytes; the medium holds " +
               std::to_string(size));
    }
    std::array<std::uint8_t, 65536> chunk{};
    // The pattern starts after sector 0, which is written last: if a Write fails, sector 0 has not
    // been written.
    medium.Seek(kSector);
    for (std::uint64_t at = kSector; at < length;) {
        const auto n =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk.size(), length - at));
        for (std::uint32_t i = 0; i < n; ++i) {
            // length is at most the medium's 32-bit size, so the cast is lossless; e.g. offset 512
            // gives 1 * 31 + 0 = 31, then XOR with the key (0 leaves it plain).
            chunk[i] = PatternByte(static_cast<std::uint32_t>(at + i)) ^ scrambleKey;
        }
        medium.Write(chunk.data(), n);
        at += n;
    }
    sector.Write(medium);
}

}  // namespace app
