#pragma once
// The disk space a file takes (a sparse card file takes less than its size).

#include <cstdint>
#include <string>

namespace cardsim {

// Bytes allocated to the file at `path`; 0 when it cannot be told.
std::uint64_t DiskUse(const std::string& path);

}  // namespace cardsim
