/*
 * Builds single-byte, string and partial reads on the virtual read(), relying on its
 * all-or-nothing rule and on good() to decide what the caller gets.
 */
#include "bin/istream.h"

#include <algorithm>

namespace bin {

istream& istream::readBool(bool& v) {
    byte b = 0;
    read(&b, 1);
    if (good()) {
        v = b != 0;
    }
    return *this;
}

byte istream::readByte() {
    byte b = 0;
    read(&b, 1);
    return good() ? b : 0;
}

istream& istream::readCString(std::string& s) {
    std::string text;
    for (;;) {
        byte b = 0;
        read(&b, 1);
        if (!good() || b == 0) {
            break;
        }
        text.push_back(static_cast<char>(b));
    }
    if (good()) {
        s = std::move(text);
    }
    return *this;
}

istream& istream::readSome(byte* data, std::uint32_t n) {
    // Clamped to remaining(): asking for 10 with 4 left reads 4 and gcount() is 4; with kNoEnd the
    // full n is read.
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, remaining()));
    read(data, count);
    gcount_ = good() ? count : 0;
    return *this;
}

}  // namespace bin
