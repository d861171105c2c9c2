#pragma once
// A file handle that raises the win::Error_t family on every failure. The open parameters
// keep the shape of the Windows call (access mask, creation disposition, flags and
// attributes, share mode, security attributes, template) and are mapped onto POSIX:
//   - share mode: kShareNone takes an exclusive advisory lock (flock) and any other mode a
//     shared one, so two openers that both ask for no sharing exclude each other;
//   - files are created with mode 0600 (0400 with kAttributeReadOnly); dispositions that
//     may create over an existing name (kCreateAlways, kOpenAlways) never follow a
//     symbolic link in the last component;
//   - a folder cannot be opened as a file (access denied).
// Positions and sizes are 64-bit.

#include <cstdint>
#include <string>

#include "glo/NonCopyable.h"
#include "glo/Time.h"
#include "win/Error.h"

namespace win {

using Handle_t = int;
inline constexpr Handle_t kInvalidHandle = -1;

// Access mask bits.
inline constexpr std::uint32_t kGenericRead = 0x1;
inline constexpr std::uint32_t kGenericWrite = 0x2;

// Creation dispositions.
enum CreationDisposition_t : std::uint32_t {
    kCreateNew = 1,         // fails when the file exists
    kCreateAlways = 2,      // creates, or empties an existing file
    kOpenExisting = 3,      // fails when the file is missing
    kOpenAlways = 4,        // opens, creating the file when missing
    kTruncateExisting = 5,  // opens and empties; needs kGenericWrite
};

// Share mode bits.
inline constexpr std::uint32_t kShareNone = 0x0;
inline constexpr std::uint32_t kShareRead = 0x1;
inline constexpr std::uint32_t kShareWrite = 0x2;
inline constexpr std::uint32_t kShareDelete = 0x4;

// Flags and attributes.
inline constexpr std::uint32_t kAttributeReadOnly = 0x1;
inline constexpr std::uint32_t kAttributeNormal = 0x80;

// Seek methods.
enum SeekMethod_t : std::uint32_t { kFileBegin = 0, kFileCurrent = 1, kFileEnd = 2 };

struct SecurityAttributes_t {
    bool inheritHandle = false;  // keep the handle open across exec
};

class File_t : private glo::NonCopyable_t {
public:
    File_t() = default;
    File_t(const std::string& path, std::uint32_t access, CreationDisposition_t creation,
           std::uint32_t flagsAndAttributes = kAttributeNormal,
           std::uint32_t shareMode = kShareRead, const SecurityAttributes_t* security = nullptr,
           Handle_t templateFile = kInvalidHandle);
    // Closes the file; a failing flush is swallowed and the handle is closed in every case.
    ~File_t();

    // Asserts that no file is open. Failure: win::FileError_t naming the path. The template
    // handle is accepted for the call's shape and not used.
    void Open(const std::string& path, std::uint32_t access, CreationDisposition_t creation,
              std::uint32_t flagsAndAttributes = kAttributeNormal,
              std::uint32_t shareMode = kShareRead, const SecurityAttributes_t* security = nullptr,
              Handle_t templateFile = kInvalidHandle);
    // A UTF-16 path, converted to the narrow (UTF-8) form for the system and the message.
    void Open(const std::u16string& path, std::uint32_t access, CreationDisposition_t creation,
              std::uint32_t flagsAndAttributes = kAttributeNormal,
              std::uint32_t shareMode = kShareRead, const SecurityAttributes_t* security = nullptr,
              Handle_t templateFile = kInvalidHandle);

    std::uint64_t Size() const;
    // Reads up to count bytes; fewer only at the end of the file.
    std::uint32_t Read(void* buffer, std::uint32_t count);
    // Asserts the file was opened with kGenericWrite; writes all count bytes.
    std::uint32_t Write(const void* bytes, std::uint32_t count);
    std::uint64_t Position() const;
    // Returns the new position.
    std::uint64_t Seek(std::int64_t distance, SeekMethod_t method);
    // Moves to the start and cuts the file there.
    void Truncate();
    // Asserts kGenericWrite; forces the file's data to the device.
    void Flush();
    // Hints that a range will soon be read, so the system starts reading it now. A hint
    // only: it never fails and does nothing where the system cannot do it.
    void ReadAhead(std::uint64_t offset, std::uint64_t length) const noexcept;
    // Asserts kGenericRead. win::Error_t when the time does not fit glo::Time_t.
    glo::Time_t LastWriteTime() const;
    // Flushes when opened for writing, then closes; the handle is closed even when the
    // flush fails (and the flush's error is raised).
    void Close();

    bool IsOpen() const noexcept { return handle_ != kInvalidHandle; }
    Handle_t Handle() const noexcept { return handle_; }
    std::uint32_t Access() const noexcept { return access_; }

private:
    // Raises win::FileError_t from errno, naming this file's path; `role` says what the file
    // was to the failing call.
    [[noreturn]] void Fail(const char* file, int line, FileRole_t role) const;

    Handle_t handle_ = kInvalidHandle;
    std::uint32_t access_ = 0;
    std::string path_;  // as opened, for the failures' messages
};

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string NarrowPath(const std::u16string& path);

}  // namespace win
