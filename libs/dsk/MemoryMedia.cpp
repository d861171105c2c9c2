#include "dsk/MemoryMedia.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "glo/Exception.h"

namespace dsk {

MemoryMedia_t::MemoryMedia_t(std::vector<std::uint8_t> bytes_, bool readOnly_, std::string name_)
    : bytes(std::move(bytes_)), readOnly(readOnly_), name(std::move(name_)) {
    GLO_ASSERT(bytes.size() <= std::numeric_limits<std::uint32_t>::max());
}

std::uint32_t MemoryMedia_t::GetSize() {
    return static_cast<std::uint32_t>(bytes.size());
}

void MemoryMedia_t::Write(const std::uint8_t* data, std::uint32_t count) {
    GLO_ASSERT(!readOnly);
    const std::uint64_t end = std::uint64_t{pos} + count;
    GLO_ASSERT(end <= std::numeric_limits<std::uint32_t>::max());
    if (end > bytes.size()) {
        bytes.resize(static_cast<std::size_t>(end));
    }
    if (count != 0) {
        std::memcpy(bytes.data() + pos, data, count);
    }
    pos = static_cast<std::uint32_t>(end);
}

std::uint32_t MemoryMedia_t::Read(std::uint8_t* data, std::uint32_t count) {
    if (pos >= bytes.size()) {
        return 0;
    }
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(count, bytes.size() - pos));
    if (n != 0) {
        std::memcpy(data, bytes.data() + pos, n);
    }
    pos += n;
    return n;
}

}  // namespace dsk
