/*
 * Builds the message of a failed pop: the requested size, the size held and a hex dump of the
 * bytes held, as DumpStackBytes formats it.
 */
#include "dio/BadStackException.h"

#include <cstdio>
#include <string>

namespace dio {

std::string DumpStackBytes(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char buf[8];
    for (std::size_t row = 0; row < bytes.size(); row += 16) {
        std::snprintf(buf, sizeof buf, "%04X: ", static_cast<unsigned>(row & 0xFFFFu));
        out += buf;
        // Each row is padded to 16 columns, so a 20-byte stack gives a full first row, then a row
        // of 4 bytes followed by 12 three-blank gaps.
        for (std::size_t i = row; i < row + 16; ++i) {
            if (i < bytes.size()) {
                std::snprintf(buf, sizeof buf, "%02X ", static_cast<unsigned>(bytes[i]));
                out += buf;
            } else {
                out += "   ";
            }
        }
        out += "  \n";
    }
    return out;
}

namespace {
std::string Compose(std::uint64_t requested, const std::vector<std::uint8_t>& held) {
    return "Requested Data Size: " + std::to_string(requested) +
           "\nStack Size: " + std::to_string(held.size()) + "\nStack Contents:\n" +
           DumpStackBytes(held);
}
}  // namespace

BadStackException_t::BadStackException_t(const char* file, int line, std::uint64_t requested,
                                         const std::vector<std::uint8_t>& held)
    : Exception_t(file, line, Compose(requested, held)) {}

}  // namespace dio
