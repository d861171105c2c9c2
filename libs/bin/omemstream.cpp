/*
 * Copies into the caller's buffer at pos_ with no bounds check; seekp may move pos_ anywhere, and
 * later writes land there.
 */
#include "bin/omemstream.h"

#include <cstring>

namespace bin {

ostream& omemstream::seekp(std::uint64_t position) {
    pos_ = position;
    return *this;
}

ostream& omemstream::write(const byte* data, std::uint32_t n) {
    if (n > 0) {
        std::memcpy(buffer_ + pos_, data, n);
    }
    pos_ += n;
    return *this;
}

}  // namespace bin
