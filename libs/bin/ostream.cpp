#include "bin/ostream.h"

#include <algorithm>
#include <cstring>

namespace bin {

ostream& ostream::writeCString(const std::string& s) {
    // Strings never approach 4 GiB; the count is exact for every real caller.
    write(reinterpret_cast<const byte*>(s.c_str()), static_cast<std::uint32_t>(s.size() + 1));
    return *this;
}

ostream& ostream::writeFill(std::uint32_t n, byte value) {
    byte chunk[512];
    std::memset(chunk, value, sizeof chunk);
    while (n > 0) {
        const std::uint32_t step = std::min<std::uint32_t>(n, sizeof chunk);
        write(chunk, step);
        n -= step;
    }
    return *this;
}

}  // namespace bin
