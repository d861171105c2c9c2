/*
 * Converts a CHS address to and from its packed three-byte form, where the top two cylinder bits
 * share a byte with the sector.
 */
#include "dsk/ChsAddress.h"

#include "bin/istream.h"
#include "bin/ostream.h"

namespace dsk {

ChsAddress_t ChsAddress_t::Read(bin::istream& in) {
    std::uint8_t b[3] = {0, 0, 0};
    in.read(b, 3);
    ChsAddress_t a;
    a.head = b[0];
    a.sector = static_cast<std::uint8_t>(b[1] & 0x3F);
    // Example: bytes 05 C3 10 give head 5, sector 3 and cylinder (0xC0 << 2) | 0x10 = 784.
    a.cylinder = static_cast<std::uint16_t>(((b[1] & 0xC0) << 2) | b[2]);
    return a;
}

void ChsAddress_t::Write(bin::ostream& out) const {
    const std::uint8_t b[3] = {head, static_cast<std::uint8_t>(sector | ((cylinder >> 2) & 0xC0)),
                               static_cast<std::uint8_t>(cylinder & 0xFF)};
    out.write(b, 3);
}

}  // namespace dsk
