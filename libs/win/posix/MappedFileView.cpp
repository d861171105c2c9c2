/*
 * Maps part of a MappedFile_t into memory and keeps two pairs: mapBase_ and mapLength_, the
 * page-aligned region mmap returned, and address_ and size_, the bytes the caller asked for inside
 * it. Unmap and the destructor release the region; the advice methods act only while one is mapped
 * and clamp their ranges to the view.
 */
#include "win/MappedFileView.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "glo/Exception.h"
#include "win/Error.h"
#include "win/LastError.h"

namespace win {

MappedFileView_t::~MappedFileView_t() {
    if (mapBase_ != nullptr) {
        ::munmap(mapBase_, mapLength_);
    }
}

void* MappedFileView_t::Map(const MappedFile_t& mapping, std::uint32_t desiredAccess,
                            std::uint32_t offsetHigh, std::uint32_t offsetLow,
                            std::size_t byteCount) {
    GLO_ASSERT(address_ == nullptr);
    const bool write = (desiredAccess & kFileMapWrite) != 0;
    if (write && mapping.Protection() != kPageReadWrite) {
        throw Error_t(GLO_HERE, kErrorAccessDenied);
    }
    const std::uint64_t offset = (std::uint64_t{offsetHigh} << 32) | offsetLow;
    // The offset must fall inside the mapping and the count must fit after it; a count of 0 takes
    // everything from the offset to the end.
    if (offset >= mapping.Size() || byteCount > mapping.Size() - offset) {
        throw Error_t(GLO_HERE, kErrorInvalidParameter);
    }
    const std::uint64_t count = byteCount == 0 ? mapping.Size() - offset : byteCount;
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // mmap needs a page-aligned file offset. Example with 4096-byte pages: offset 5000 gives start
    // 4096, length count + 904, and address_ at base + 904.
    const std::uint64_t start = offset - offset % page;
    const std::uint64_t length = count + (offset - start);
    if (length > SIZE_MAX) {
        throw Error_t(GLO_HERE, kErrorNotEnoughMemory);
    }
    const int prot = write ? PROT_READ | PROT_WRITE : PROT_READ;
    // MAP_SHARED, so writes through a writable view reach the file.
    void* base = ::mmap(nullptr, static_cast<std::size_t>(length), prot, MAP_SHARED,
                        mapping.Handle(), static_cast<off_t>(start));
    if (base == MAP_FAILED) {
        SetLastErrorFromErrno(errno);
        throw Error_t(GLO_HERE);
    }
    mapBase_ = base;
    mapLength_ = static_cast<std::size_t>(length);
    address_ = static_cast<unsigned char*>(base) + (offset - start);
    size_ = static_cast<std::size_t>(count);
    return address_;
}

void MappedFileView_t::Unmap() {
    if (mapBase_ == nullptr) {
        return;
    }
    // If munmap fails, the fields stay as they were.
    if (::munmap(mapBase_, mapLength_) != 0) {
        SetLastErrorFromErrno(errno);
        throw Error_t(GLO_HERE);
    }
    mapBase_ = nullptr;
    mapLength_ = 0;
    address_ = nullptr;
    size_ = 0;
}

void MappedFileView_t::AdviseSequential() noexcept {
    if (mapBase_ != nullptr) {
        ::madvise(mapBase_, mapLength_, MADV_SEQUENTIAL);
    }
}

void MappedFileView_t::Prefetch(std::size_t offset, std::size_t length) noexcept {
    if (mapBase_ == nullptr || offset >= size_) {
        return;
    }
    if (length > size_ - offset) {
        length = size_ - offset;
    }
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<std::uintptr_t>(address_) + offset;
    const std::uintptr_t first = from / page * page;
    const std::uintptr_t last = from + length;
#ifndef MADV_POPULATE_READ
    constexpr int MADV_POPULATE_READ = 22;  // Linux 5.14 and later
#endif
    // The start is rounded down to a page because madvise needs an aligned address; if the
    // populate request fails, for example on a kernel that does not know it, a plain read-ahead
    // hint is given instead.
    if (::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_READ) != 0) {
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_WILLNEED);
    }
}

void MappedFileView_t::Discard(std::size_t offset, std::size_t length) noexcept {
    if (mapBase_ == nullptr || offset >= size_) {
        return;
    }
    if (length > size_ - offset) {
        length = size_ - offset;
    }
    // Only whole pages inside the range are released.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<std::uintptr_t>(address_) + offset;
    // With 4096-byte pages, a range running from byte 100 to byte 9100 of a page-aligned region
    // rounds to 4096 through 8192, so one page is dropped; touching it later loads it again from
    // the file.
    const std::uintptr_t first = (from + page - 1) / page * page;
    const std::uintptr_t last = (from + length) / page * page;
    if (last > first) {
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    }
}

}  // namespace win
