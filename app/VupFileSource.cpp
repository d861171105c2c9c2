/*
 * Feeds a file to the reader in exact-size reads and asks the system to prefetch a 16 MiB window
 * ahead.
 */
#include "app/VupFileSource.h"

#include <algorithm>
#include <limits>

#include "app/VupBadFile.h"
#include "win/Error.h"
#include "win/MappedFile.h"

namespace app {

namespace {
// How far ahead of the reader the system is asked to read, in one hint each half of it.
constexpr std::uint64_t kReadAheadWindow = 16 * 1024 * 1024;
}  // namespace

VupFileSource_t::VupFileSource_t(win::File_t& in) : file(in), size(in.Size()) {
    if (size == 0) {
        throw win::MappedFileError_t(GLO_HERE, win::kErrorFileInvalid);
    }
    file.Seek(0, win::kFileBegin);
}

void VupFileSource_t::Read(std::uint8_t* data, std::size_t count) {
    // A new hint goes out once the reader is within half a window of the hinted end. At position 0
    // it asks for 0 to 16 MiB, and the next request comes at 8 MiB, starting from 16 MiB.
    if (position + kReadAheadWindow / 2 >= hinted && hinted < size) {
        const std::uint64_t from = std::max(hinted, position);
        file.ReadAhead(from, kReadAheadWindow);
        hinted = from + kReadAheadWindow;
    }
    position += count;
    while (count != 0) {
        const auto chunk = static_cast<std::uint32_t>(
            std::min<std::size_t>(count, std::numeric_limits<std::int32_t>::max()));
        const std::uint32_t n = file.Read(data, chunk);
        // A short read means the file ended before the size taken at construction.
        if (n != chunk) {
            throw BadVupFile_t(GLO_HERE, vup::kChangedWhileRead);
        }
        data += n;
        count -= n;
    }
}

}  // namespace app
