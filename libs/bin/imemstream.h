#pragma once
// Input over a caller's buffer. Without a size the stream has no end and no bounds:
// remaining() is kNoEnd, eof() is always false and the caller keeps every read inside the
// buffer. Given a size, the stream ends there: a read or skip past the end sets fail and
// transfers nothing, and reaching the end sets eof.

#include <cstddef>
#include <cstdint>

#include "bin/istream.h"

namespace bin {

class imemstream : public istream {
public:
    explicit imemstream(const byte* buffer);
    imemstream(const byte* buffer, std::size_t size);

    istream& ignore(std::uint64_t n) override;
    int peek() override;
    istream& seekg(std::uint64_t position) override;
    // Replaces the flags: bit 2 is fail, bit 4 is bad, 0 clears both (and eof).
    void setstate(int flags) override;
    std::int64_t tellg() override;
    void read(byte* data, std::uint32_t n) override;
    bool bad() const override { return bad_; }
    bool eof() const override { return eof_; }
    bool fail() const override { return fail_; }
    std::uint64_t remaining() const override;

private:
    // Whether n more bytes fit before the end; sets fail when they do not.
    bool fits(std::uint64_t n);
    void markEnd();

    const byte* buffer_;
    std::uint64_t pos_ = 0;
    std::uint64_t size_;  // kNoEnd when unbounded
    bool eof_ = false;
    bool fail_ = false;
    bool bad_ = false;
};

}  // namespace bin
