#pragma once
// Output into a caller's buffer, which the caller sizes: the stream has no bounds.

#include <cstdint>

#include "bin/ostream.h"

namespace bin {

class omemstream : public ostream {
public:
    explicit omemstream(byte* buffer) : buffer_(buffer) {}

    ostream& seekp(std::uint64_t position) override;
    std::int64_t tellp() override { return static_cast<std::int64_t>(pos_); }
    ostream& write(const byte* data, std::uint32_t n) override;

private:
    byte* buffer_;
    std::uint64_t pos_ = 0;
};

}  // namespace bin
