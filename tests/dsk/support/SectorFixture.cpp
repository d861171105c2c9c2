/*
 * Builds 512-byte sector 0 images field by field for the disk tests, and provides SpyMedia_t, an
 * in-memory medium that records its calls. MakeSector fills a header with version, flags,
 * signature and geometry, then a boot record at 64 whose 50-character description is split into a
 * 20-byte and a 30-byte piece. It then writes the partition table at 446 and the end marker.
 * PutU16, PutU32 and PutChs store the little-endian and CHS fields, and Scramble produces the
 * XORed form. SpyMedia_t reads and writes at one shared position that Seek sets and each transfer
 * advances.
 */
#include "dsk/support/SectorFixture.h"

#include <algorithm>
#include <cstring>

namespace dsk::test {

// Little-endian, low byte first; at() throws std::out_of_range if either byte lies past the
// buffer.
void PutU16(Sector_t& b, std::size_t at, std::uint16_t v) {
    b.at(at) = static_cast<std::uint8_t>(v);
    b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

void PutU32(Sector_t& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Example with 63 sectors per track and 16 heads: s = 2000 gives perCyl 1008, cylinder 1, head 992
// / 63 = 15 and sector 992 % 63 + 1 = 48.
void PutChs(std::uint8_t* out, std::uint32_t s, std::uint16_t spt, std::uint16_t heads) {
    const std::uint32_t perCyl = std::uint32_t{spt} * heads;
    const std::uint32_t c = s / perCyl;
    const std::uint32_t h = (s % perCyl) / spt;
    const std::uint32_t sec = (s % perCyl) % spt + 1;
    out[0] = static_cast<std::uint8_t>(h);
    // Sector numbers are 1-based and fill the low six bits. The top two bits take cylinder bits 8
    // and 9, and the third byte keeps the low eight bits, so cylinders above 1023 wrap.
    out[1] = static_cast<std::uint8_t>(sec | ((c >> 2) & 0xC0));
    out[2] = static_cast<std::uint8_t>(c);
}

Sector_t MakeSector(const SectorDesign_t& design) {
    // Any byte not set below stays zero.
    Sector_t b(512, 0);
    // Image header: version 1.05, created 2007-03-14 15:09:26 UTC.
    b[8] = 1;
    b[9] = 5;
    b[10] = 3;
    b[11] = 107;
    b[14] = design.imageFlags;
    b[15] = 0x5A;
    std::memcpy(&b[16], design.demo ? "DSDIMG" : "DSKIMG", 6);
    PutU16(b, 22, 512);
    PutU16(b, 24, design.sectorsPerTrack);
    PutU16(b, 26, design.heads);
    PutU16(b, 28, design.cylinders);
    const std::uint8_t partNo[9] = {0x10, 0xD4, 0x40, 0x10, 0x04, 0x41, 0x0D, 0x04, 0x41};
    std::memcpy(&b[48], partNo, 9);
    PutU16(b, 57, 2007);
    b[59] = 3;
    b[60] = 14;
    b[61] = 15;
    b[62] = 9;
    b[63] = 26;
    // Boot record at 64.
    std::string text = design.description;
    // Pads or cuts the description to exactly 50 characters, so both copies below stay inside the
    // string.
    text.resize(50, ' ');
    b[64] = 8;
    std::memcpy(&b[65], "VELMOR", 6);
    std::memcpy(&b[64 + 9], text.data(), 20);
    PutU16(b, 64 + 29, design.heads);
    PutU16(b, 64 + 31, design.sectorsPerTrack);
    b[64 + 33] = 9;
    b[64 + 34] = design.blockShift;
    PutU16(b, 64 + 35, 125);
    std::memcpy(&b[64 + 37], text.data() + 20, 30);
    // Partition table at 446.
    std::uint32_t start = 0;
    // Entries are 16 bytes each from 446, so four entries fill the space up to the marker at 510.
    for (std::size_t i = 0; i < design.partitionSectors.size(); ++i) {
        const std::size_t e = 446 + 16 * i;
        const std::uint32_t count = design.partitionSectors[i];
        // Each partition starts where the previous one ended; with the default {1000, 1000}, the
        // second covers sectors 1000 to 1999.
        PutChs(&b[e + 1], start, design.sectorsPerTrack, design.heads);
        PutChs(&b[e + 5], start + count - 1, design.sectorsPerTrack, design.heads);
        PutU32(b, e + 8, start);
        PutU32(b, e + 12, count);
        start += count;
    }
    // The last two bytes hold the 0x55 0xAA end marker.
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

// Takes the sector by value and returns the XORed copy, so an lvalue argument is left unchanged.
Sector_t Scramble(Sector_t b, std::uint8_t key) {
    for (auto& x : b) {
        x = static_cast<std::uint8_t>(x ^ key);
    }
    return b;
}

std::uint32_t SpyMedia_t::GetSize() {
    ++sizeCalls;
    return static_cast<std::uint32_t>(data.size());
}

void SpyMedia_t::Write(const std::uint8_t* p, std::uint32_t count) {
    ++writeCalls;
    // The call is counted before the refusal, so tests also see attempted writes.
    if (failWrites) {
        throw SpyWriteError_t{};
    }
    // Writing past the end grows the data, and resize zero-fills any gap between the old end and
    // pos.
    if (pos + count > data.size()) {
        data.resize(pos + count);
    }
    std::memcpy(data.data() + pos, p, count);
    pos += count;
}

std::uint32_t SpyMedia_t::Read(std::uint8_t* p, std::uint32_t count) {
    // Logged before the refusal check, so refused reads still appear in reads.
    reads.emplace_back(pos, count);
    if (failReads) {
        throw SpyReadError_t{};
    }
    // A read at or past the end returns 0; otherwise it is shortened to the bytes that remain.
    const std::uint32_t n =
        pos >= data.size() ? 0 : std::min<std::uint32_t>(count, data.size() - pos);
    std::memcpy(p, data.data() + pos, n);
    pos += n;
    return n;
}

}  // namespace dsk::test
