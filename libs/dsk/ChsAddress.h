#pragma once
// One sector's cylinder/head/sector address and its three-byte stored form:
//   byte 0: head; byte 1: bits 0-5 sector, bits 6-7 = cylinder bits 8-9;
//   byte 2: cylinder bits 0-7.
// The conversions from and to linear sector numbers are in dsk/PartitionDescriptor.h.

#include <cstdint>

namespace bin {
class istream;
class ostream;
}  // namespace bin

namespace dsk {

struct ChsAddress_t {
    std::uint8_t head = 0;
    std::uint8_t sector = 1;     // 1-based, 1..63
    std::uint16_t cylinder = 0;  // 0..1023 fit the stored form

    // Reads the stored form (three bytes).
    static ChsAddress_t Read(bin::istream& in);
    // Writes the stored form (three bytes).
    void Write(bin::ostream& out) const;

    friend bool operator==(const ChsAddress_t&, const ChsAddress_t&) = default;
};

}  // namespace dsk
