/*
 * Reads and writes a partition boot record in one fixed byte order, with the 50-character
 * description stored in two runs around the geometry and block fields. Read checks the stream
 * after each group of fields, so a short input raises dsk::BadStream_t rather than yielding zeros.
 * It then checks the mark, sector shift and block shift and derives the block size from the block
 * shift.
 */
#include "dsk/BootRecord.h"

#include <algorithm>
#include <cstring>

#include "bin/istream.h"
#include "bin/ostream.h"
#include "dsk/BadStream.h"
#include "dsk/SectorLayout.h"

namespace dsk {

namespace {

void RequireGood(const bin::istream& in) {
    if (!in.good()) {
        throw BadStream_t(GLO_HERE);
    }
}

}  // namespace

BootRecord_t BootRecord_t::Read(bin::istream& in) {
    BootRecord_t r;
    in.readU8(r.formatByte);
    std::uint8_t mark[layout::kBootMarkSize] = {};
    in.read(mark, layout::kBootMarkSize);
    RequireGood(in);
    if (std::memcmp(mark, layout::kBootMark, layout::kBootMarkSize) != 0) {
        throw BadStream_t(GLO_HERE);
    }
    // These bytes are skipped on read; Write emits zeros there.
    in.ignore(layout::kBrZero7Size);
    std::uint8_t text[layout::kDescriptionSize] = {};
    // The first run fills the start of text and the second is read after the block fields, so text
    // ends up holding the whole description.
    in.read(text, layout::kText1Size);
    in.readU16(r.heads).readU16(r.sectorsPerTrack);
    const std::uint8_t sectorShift = in.readByte();
    RequireGood(in);
    if (sectorShift != layout::kBootSectorShift) {
        throw BadStream_t(GLO_HERE);
    }
    in.readU8(r.blockShift).readU16(r.blockCount);
    in.read(text + layout::kText1Size, layout::kText2Size);
    RequireGood(in);

    // Trailing spaces are trimmed: "DATA" followed by 46 spaces gives "DATA", and an all-space
    // field gives an empty description.
    std::size_t len = layout::kDescriptionSize;
    while (len > 0 && text[len - 1] == ' ') {
        --len;
    }
    r.description.assign(reinterpret_cast<const char*>(text), len);

    if (r.blockShift > layout::kMaxBlockShift) {
        throw BadStream_t(GLO_HERE);
    }
    // The shift is checked first so the result fits 32 bits: block shift 3 gives 1 << 12 = 4096
    // bytes, the largest allowed shift 1 << 31.
    r.blockSize = 1u << (layout::kSectorShift + r.blockShift);
    return r;
}

void BootRecord_t::Write(bin::ostream& out) const {
    std::uint8_t text[layout::kDescriptionSize];
    std::memset(text, ' ', sizeof text);
    std::memcpy(text, description.data(), std::min(description.size(), sizeof text));
    out.writeU8(formatByte);
    out.write(reinterpret_cast<const std::uint8_t*>(layout::kBootMark), layout::kBootMarkSize);
    out.writeFill(layout::kBrZero7Size, 0);
    out.write(text, layout::kText1Size);
    out.writeU16(heads).writeU16(sectorsPerTrack);
    // The sector shift is always written as the constant Read demands, not from a field.
    out.writeU8(layout::kBootSectorShift);
    out.writeU8(blockShift).writeU16(blockCount);
    out.write(text + layout::kText1Size, layout::kText2Size);
}

}  // namespace dsk
