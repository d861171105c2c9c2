/*
 * Checks a request to map a File_t and records what a view needs: a duplicate of its descriptor,
 * the mapped size and the protection; the mapping itself is made by MappedFileView_t.
 */
#include "win/MappedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "win/Error.h"
#include "win/LastError.h"

namespace win {

MappedFile_t::MappedFile_t(const File_t& file, const SecurityAttributes_t* /*security*/,
                           std::uint32_t protect, std::uint32_t maximumSizeHigh,
                           std::uint32_t maximumSizeLow, const char* name) {
    if (name != nullptr && *name != '\0') {
        throw MappedFileError_t(GLO_HERE, kErrorNotSupported);
    }
    if (protect != kPageReadOnly && protect != kPageReadWrite) {
        throw MappedFileError_t(GLO_HERE, kErrorInvalidParameter);
    }
    if (protect == kPageReadWrite && (file.Access() & kGenericWrite) == 0) {
        throw MappedFileError_t(GLO_HERE, kErrorAccessDenied);
    }
    struct stat st {};
    if (::fstat(file.Handle(), &st) != 0) {
        SetLastErrorFromErrno(errno);
        throw MappedFileError_t(GLO_HERE);
    }
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    // The size is high << 32 | low, and 0 means the file's current size, so an empty file with no
    // size given fails as invalid. Example: high 1, low 0 asks for 4294967296 bytes.
    const std::uint64_t wanted = (std::uint64_t{maximumSizeHigh} << 32) | maximumSizeLow;
    std::uint64_t size = wanted == 0 ? fileSize : wanted;
    if (size == 0) {
        throw MappedFileError_t(GLO_HERE, kErrorFileInvalid);
    }
    // Only a writable mapping may be larger than the file; the file is then grown on disk with
    // ftruncate.
    if (size > fileSize) {
        if (protect != kPageReadWrite) {
            throw MappedFileError_t(GLO_HERE, kErrorInvalidParameter);
        }
        if (::ftruncate(file.Handle(), static_cast<off_t>(size)) != 0) {
            SetLastErrorFromErrno(errno);
            throw MappedFileError_t(GLO_HERE);
        }
    }
    // The duplicate keeps the mapping usable after the File_t is closed and is closed on exec.
    const int fd = ::fcntl(file.Handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        SetLastErrorFromErrno(errno);
        throw MappedFileError_t(GLO_HERE);
    }
    handle_ = fd;
    size_ = size;
    protect_ = protect;
}

MappedFile_t::~MappedFile_t() {
    if (handle_ != kInvalidHandle) {
        ::close(handle_);
    }
}

}  // namespace win
