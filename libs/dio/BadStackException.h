#pragma once

#include <cstdint>
#include <vector>

#include "dio/Exception.h"

namespace dio {

// Popping more bytes than a call stack holds. The message is "Requested Data Size: n",
// "\nStack Size: m", "\nStack Contents:\n" and a hex dump of the bytes held, 16 a row.
class BadStackException_t : public Exception_t {
public:
    BadStackException_t(const char* file, int line, std::uint64_t requested,
                        const std::vector<std::uint8_t>& held);
};

// The dump: each row "oooo: " (offset, 4 hex digits), "xx " per byte, three blanks per
// missing byte of a short last row, two blanks and a line feed.
std::string DumpStackBytes(const std::vector<std::uint8_t>& bytes);

}  // namespace dio
