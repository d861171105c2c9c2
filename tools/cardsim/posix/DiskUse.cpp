/*
 * Reports the bytes a file occupies on disk, counting each of stat's st_blocks as 512 bytes; a
 * failed stat gives 0.
 */
#include "DiskUse.h"

#include <sys/stat.h>

namespace cardsim {

std::uint64_t DiskUse(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

}  // namespace cardsim
