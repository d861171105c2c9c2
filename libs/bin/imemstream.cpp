/*
 * Reads from memory by advancing pos_ over buffer_; with a size, fits checks and markEnd reports
 * the end, and with kNoEnd both do nothing, so positions are never checked.
 */
#include "bin/imemstream.h"

#include <cstring>

namespace bin {

imemstream::imemstream(const byte* buffer) : buffer_(buffer), size_(kNoEnd) {}

imemstream::imemstream(const byte* buffer, std::size_t size) : buffer_(buffer), size_(size) {}

bool imemstream::fits(std::uint64_t n) {
    if (size_ == kNoEnd) {
        return true;
    }
    // Written as n > size_ - pos_ so pos_ + n cannot wrap; once eof is set, any further read, even
    // of zero bytes, fails.
    if (eof_ || n > size_ - pos_) {
        fail_ = true;
        return false;
    }
    return true;
}

void imemstream::markEnd() {
    if (size_ != kNoEnd && pos_ == size_) {
        eof_ = true;
    }
}

istream& imemstream::ignore(std::uint64_t n) {
    if (good() && n > 0 && fits(n)) {
        pos_ += n;
        markEnd();
    }
    return *this;
}

int imemstream::peek() {
    if (!good() || (size_ != kNoEnd && pos_ >= size_)) {
        return -1;
    }
    return buffer_[pos_];
}

istream& imemstream::seekg(std::uint64_t position) {
    if (!good()) {
        return *this;
    }
    if (size_ != kNoEnd && position > size_) {
        fail_ = true;
    } else {
        pos_ = position;
    }
    return *this;
}

void imemstream::setstate(int flags) {
    // Flags replace rather than add: setstate(failbit) clears bad, and no flag sets eof here, only
    // 0 clears it.
    fail_ = (flags & failbit) != 0;
    bad_ = (flags & badbit) != 0;
    if (flags == 0) {
        eof_ = false;
    }
}

std::int64_t imemstream::tellg() {
    return bad_ ? -1 : static_cast<std::int64_t>(pos_);
}

void imemstream::read(byte* data, std::uint32_t n) {
    if (!good() || !fits(n)) {
        return;
    }
    if (n > 0) {
        std::memcpy(data, buffer_ + pos_, n);
    }
    pos_ += n;
    markEnd();
}

std::uint64_t imemstream::remaining() const {
    // seekg and fits keep pos_ at or below size_ on a bounded stream, so this subtraction never
    // wraps.
    return size_ == kNoEnd ? kNoEnd : size_ - pos_;
}

}  // namespace bin
