#pragma once
// The abstract binary input stream. Failures never throw: they are recorded in the
// eof/fail/bad flags and later operations do nothing until the caller looks. Numbers are
// fixed-width and little-endian. Positions and counts of remaining bytes are 64-bit so
// that files beyond 4 GiB never wrap.

#include <bit>
#include <cstdint>
#include <string>

#include "bin/Byte.h"

namespace bin {

class istream {
public:
    // Bits of setstate().
    static constexpr int eofbit = 1;
    static constexpr int failbit = 2;
    static constexpr int badbit = 4;

    // remaining() of a stream that has no end.
    static constexpr std::uint64_t kNoEnd = ~std::uint64_t{0};

    istream() = default;
    istream(const istream&) = delete;
    istream& operator=(const istream&) = delete;
    virtual ~istream() = default;

    // Skips n bytes.
    virtual istream& ignore(std::uint64_t n) = 0;
    // The next byte (0..255) without consuming it, or -1.
    virtual int peek() = 0;
    virtual istream& seekg(std::uint64_t position) = 0;
    virtual void setstate(int flags) = 0;
    // The read position, or -1 when bad.
    virtual std::int64_t tellg() = 0;
    // Exactly n bytes or none.
    virtual void read(byte* data, std::uint32_t n) = 0;
    virtual bool bad() const = 0;
    virtual bool eof() const = 0;
    virtual bool fail() const = 0;
    // Bytes left before the end; kNoEnd when the stream has no end.
    virtual std::uint64_t remaining() const = 0;

    // Neither fail nor bad; eof alone is still good.
    bool good() const { return !fail() && !bad(); }
    // Bytes transferred by the last readSome().
    std::uint32_t gcount() const { return gcount_; }

    // Typed reads: the target is assigned only when the stream is still good afterwards.
    istream& readU8(std::uint8_t& v) { return readUnsigned(v); }
    istream& readU16(std::uint16_t& v) { return readUnsigned(v); }
    istream& readU32(std::uint32_t& v) { return readUnsigned(v); }
    istream& readU64(std::uint64_t& v) { return readUnsigned(v); }
    istream& readI8(std::int8_t& v) { return readAs<std::uint8_t>(v); }
    istream& readI16(std::int16_t& v) { return readAs<std::uint16_t>(v); }
    istream& readI32(std::int32_t& v) { return readAs<std::uint32_t>(v); }
    istream& readI64(std::int64_t& v) { return readAs<std::uint64_t>(v); }
    istream& readF32(float& v) { return readAs<std::uint32_t>(v); }
    istream& readF64(double& v) { return readAs<std::uint64_t>(v); }
    // One byte; the target becomes (byte != 0).
    istream& readBool(bool& v);
    // One byte as the result; 0 when the read failed.
    byte readByte();
    // Bytes up to and excluding a zero byte; the target is assigned only when the stream
    // is good at the end.
    istream& readCString(std::string& s);
    // Up to n bytes, never past the end: gcount() tells how many (0 after a failure).
    istream& readSome(byte* data, std::uint32_t n);

private:
    template <typename T>
    istream& readUnsigned(T& v) {
        byte b[sizeof(T)];
        read(b, sizeof(T));
        if (good()) {
            v = LoadLE<T>(b);
        }
        return *this;
    }

    // Reads the bytes of T as the unsigned integer U and reinterprets them.
    template <typename U, typename T>
    istream& readAs(T& v) {
        static_assert(sizeof(U) == sizeof(T));
        U u = 0;
        readUnsigned(u);
        if (good()) {
            v = std::bit_cast<T>(u);
        }
        return *this;
    }

    std::uint32_t gcount_ = 0;
};

}  // namespace bin
