#pragma once
// A view of a file mapping: a range of the file in memory. Offsets need no alignment.

#include <cstddef>
#include <cstdint>

#include "glo/NonCopyable.h"
#include "win/MappedFile.h"

namespace win {

// Desired view access.
inline constexpr std::uint32_t kFileMapWrite = 0x2;  // read and write
inline constexpr std::uint32_t kFileMapRead = 0x4;

class MappedFileView_t : private glo::NonCopyable_t {
public:
    MappedFileView_t() = default;
    ~MappedFileView_t();

    // Asserts that no view is mapped yet. A byteCount of 0 maps from the offset to the end
    // of the mapping. Returns the base address. Failure: win::Error_t.
    void* Map(const MappedFile_t& mapping, std::uint32_t desiredAccess, std::uint32_t offsetHigh,
              std::uint32_t offsetLow, std::size_t byteCount);
    // Nothing when not mapped. Failure: win::Error_t.
    void Unmap();

    void* Address() const noexcept { return address_; }
    std::size_t Size() const noexcept { return size_; }

    // Tells the system that a range of the view (offsets from Address()) will be read
    // front to back, or is done with: its pages leave the resident set and are read again
    // from the file if touched. Hints only; they never fail.
    void AdviseSequential() noexcept;
    void Discard(std::size_t offset, std::size_t length) noexcept;
    // Maps the pages of a range in one call instead of one fault per page (a hint: it
    // does nothing where the system cannot do it).
    void Prefetch(std::size_t offset, std::size_t length) noexcept;

private:
    void* address_ = nullptr;
    std::size_t size_ = 0;
    void* mapBase_ = nullptr;  // page-aligned start of the system mapping
    std::size_t mapLength_ = 0;
};

}  // namespace win
