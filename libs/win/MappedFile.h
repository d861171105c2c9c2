#pragma once
// A mapping of an open file, from which views are mapped. A file of size zero cannot be
// mapped: the constructor raises win::MappedFileError_t (kErrorFileInvalid).

#include <cstdint>

#include "glo/NonCopyable.h"
#include "win/File.h"

namespace win {

// Page protections.
inline constexpr std::uint32_t kPageReadOnly = 0x02;
inline constexpr std::uint32_t kPageReadWrite = 0x04;

// Error code of a mapping over an empty file.
inline constexpr std::uint32_t kErrorFileInvalid = 1006;

class MappedFile_t : private glo::NonCopyable_t {
public:
    // maximumSizeHigh:Low of 0 maps the whole file. A larger size extends a file mapped
    // kPageReadWrite and fails for kPageReadOnly. Named mappings are not supported (a
    // non-empty name fails with kErrorNotSupported). Failure: win::MappedFileError_t.
    MappedFile_t(const File_t& file, const SecurityAttributes_t* security, std::uint32_t protect,
                 std::uint32_t maximumSizeHigh, std::uint32_t maximumSizeLow,
                 const char* name = nullptr);
    ~MappedFile_t();

    Handle_t Handle() const noexcept { return handle_; }
    std::uint64_t Size() const noexcept { return size_; }
    std::uint32_t Protection() const noexcept { return protect_; }

private:
    Handle_t handle_ = kInvalidHandle;
    std::uint64_t size_ = 0;
    std::uint32_t protect_ = 0;
};

}  // namespace win
