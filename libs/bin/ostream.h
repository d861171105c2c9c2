/*
 * Each concrete stream supplies only seekp, tellp and write; every typed writer funnels through
 * writeUnsigned, which lays the value out with StoreLE and passes the bytes to write().
 */
#pragma once
// The abstract binary output stream. Numbers are written fixed-width and little-endian.

#include <bit>
#include <cstdint>
#include <string>

#include "bin/Byte.h"

namespace bin {

class ostream {
public:
    ostream() = default;
    // Copying is deleted, so a stream's position and its buffer or file are never shared between
    // two objects.
    ostream(const ostream&) = delete;
    ostream& operator=(const ostream&) = delete;
    virtual ~ostream() = default;

    virtual ostream& seekp(std::uint64_t position) = 0;
    virtual std::int64_t tellp() = 0;
    virtual ostream& write(const byte* data, std::uint32_t n) = 0;

    ostream& writeU8(std::uint8_t v) { return writeUnsigned(v); }
    ostream& writeU16(std::uint16_t v) { return writeUnsigned(v); }
    ostream& writeU32(std::uint32_t v) { return writeUnsigned(v); }
    ostream& writeU64(std::uint64_t v) { return writeUnsigned(v); }
    // Signed values are written as their two's-complement bits, so writeI16(-1) puts out two bytes
    // of 0xFF.
    ostream& writeI8(std::int8_t v) { return writeUnsigned(static_cast<std::uint8_t>(v)); }
    ostream& writeI16(std::int16_t v) { return writeUnsigned(static_cast<std::uint16_t>(v)); }
    ostream& writeI32(std::int32_t v) { return writeUnsigned(static_cast<std::uint32_t>(v)); }
    ostream& writeI64(std::int64_t v) { return writeUnsigned(static_cast<std::uint64_t>(v)); }
    // Floats go out as their raw bit pattern, not converted, so they round-trip exactly through
    // istream::readF32 and readF64.
    ostream& writeF32(float v) { return writeUnsigned(std::bit_cast<std::uint32_t>(v)); }
    ostream& writeF64(double v) { return writeUnsigned(std::bit_cast<std::uint64_t>(v)); }
    // The characters of s and one terminating zero byte.
    ostream& writeCString(const std::string& s);
    // n copies of value.
    ostream& writeFill(std::uint32_t n, byte value);

private:
    template <typename T>
    ostream& writeUnsigned(T v) {
        byte b[sizeof(T)];
        StoreLE(b, v);
        return write(b, sizeof(T));
    }
};

}  // namespace bin
