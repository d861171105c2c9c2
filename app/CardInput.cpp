/*
 * Decides whether a data file can be used by a write or a compare command, returning the
 * operator's message or an empty string. The filesystem status is checked before the file is
 * opened, and then the size comes from the opened stream. Only a write looks at the table area,
 * and only when the file reaches into it.
 */
#include "app/CardInput.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "bin/ifstream.h"

namespace app {

std::string CheckCardInput(const std::string& path, CardInputUse_t use, std::uint32_t tableOffset,
                           std::uint32_t tableLength) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // A failed status query and a missing path give the same message.
    if (error || !std::filesystem::exists(status)) {
        return "Unable to open the data file: " + path;
    }
    if (!std::filesystem::is_regular_file(status)) {
        return "The data file is not a regular file: " + path;
    }
    bin::ifstream in(path);
    if (!in.good()) {
        return "Unable to open the data file: " + path;
    }
    if (in.size() == 0) {
        return "The data file is empty: " + path +
               (use == CardInputUse_t::Write
                    ? "\nThere is nothing to write (the erase command erases a card)."
                    : "\nThere is nothing to compare.");
    }
    // A file that ends at or before tableOffset never reaches the table area, so its write passes.
    // For example, with offset 2048, a 2048-byte file passes here.
    if (use != CardInputUse_t::Write || in.size() <= tableOffset) {
        return {};
    }
    // Only the part of the table area that the file covers is read. With offset 2048, length 64
    // and a 2080-byte file, that is 32 bytes.
    const auto length =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(tableLength, in.size() - tableOffset));
    std::vector<std::uint8_t> area(length);
    in.seekg(tableOffset);
    in.read(area.data(), length);
    if (in.fail() || in.bad()) {
        return "Unable to open the data file: " + path;
    }
    // Zero bytes are accepted there, so any file that leaves the area at zero passes.
    if (std::all_of(area.begin(), area.end(), [](std::uint8_t b) { return b == 0; })) {
        return {};
    }
    return "The data file holds data in bytes " + std::to_string(tableOffset) + " to " +
           std::to_string(tableOffset + tableLength - 1) + ": " + path +
           "\nThe card keeps its bad block table there and cannot store these bytes (update "
           "files built by Cardwright are always zero there).";
}

}  // namespace app
