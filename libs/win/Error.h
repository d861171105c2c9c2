#pragma once
// The Windows-error family of exceptions. Error codes keep the Windows numbering because
// callers branch on them; the POSIX layer maps errno and driver failures into it
// (see win/LastError.h).

#include <cstdint>
#include <string>

#include "glo/Exception.h"

namespace win {

// Windows error codes the layer produces and callers test for.
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorNoMoreFiles = 18;
inline constexpr std::uint32_t kErrorNotReady = 21;
inline constexpr std::uint32_t kErrorOperationAborted = 995;

// Further codes the POSIX layer maps errno values to (see win/LastError.h).
inline constexpr std::uint32_t kErrorInvalidFunction = 1;
inline constexpr std::uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;
inline constexpr std::uint32_t kErrorInvalidData = 13;
inline constexpr std::uint32_t kErrorOutOfMemory = 14;
inline constexpr std::uint32_t kErrorNotSameDevice = 17;
inline constexpr std::uint32_t kErrorWriteProtect = 19;
inline constexpr std::uint32_t kErrorGenFailure = 31;
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorLockViolation = 33;
inline constexpr std::uint32_t kErrorHandleEof = 38;
inline constexpr std::uint32_t kErrorNotSupported = 50;
inline constexpr std::uint32_t kErrorFileExists = 80;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorBrokenPipe = 109;
inline constexpr std::uint32_t kErrorDiskFull = 112;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorSeekOnDevice = 132;
inline constexpr std::uint32_t kErrorDirNotEmpty = 145;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
inline constexpr std::uint32_t kErrorFilenameExcedRange = 206;
inline constexpr std::uint32_t kErrorFileTooLarge = 223;
inline constexpr std::uint32_t kErrorMoreData = 234;
inline constexpr std::uint32_t kErrorBadKey = 1010;
inline constexpr std::uint32_t kErrorCantRead = 1012;
inline constexpr std::uint32_t kErrorIoDevice = 1117;
inline constexpr std::uint32_t kErrorDeviceNotConnected = 1167;
inline constexpr std::uint32_t kErrorCantResolveFilename = 1921;
inline constexpr std::uint32_t kErrorTimeout = 1460;

// An errno value with no Windows counterpart travels as this flag (the application-defined
// code bit) plus the errno; its text is the C library's description of the errno.
inline constexpr std::uint32_t kErrnoCodeFlag = 0x20000000u;

// "Windows Error Code: " + code (unsigned decimal) + "\n" + the system text of the code.
std::string DescribeErrorCode(std::uint32_t code);

// The layer's own English text for a code, trailing "\r\n" included. Languages 1033 and 0
// (default search order) have texts; any other language, or a code with no text, gives
// an empty string. HRESULTs that wrap a Windows code (0x8007xxxx) give that code's text.
std::string GetSystemMessage(std::uint32_t code, std::uint32_t languageId = 1033);

class Error_t : public glo::Exception_t {
public:
    // From the calling thread's last error (win::GetLastError()).
    Error_t(const char* file, int line);
    Error_t(const char* file, int line, std::uint32_t code);
    std::uint32_t ErrorCode() const noexcept { return errorCode; }
    // The errno the code was mapped from, when the thread's last error was set from that
    // errno for this code (win::GetLastErrno()); 0 when the code did not come from one.
    int SystemErrno() const noexcept { return systemErrno; }

protected:
    // For derived classes that compose their own message: message = prefix +
    // DescribeErrorCode(code) + suffix.
    Error_t(const char* file, int line, std::uint32_t code, const std::string& prefix,
            const std::string& suffix);
    std::uint32_t errorCode;
    int systemErrno = 0;
};

// What a file was to the code that failed on it: read from, or created or written to.
// Unknown where the failing call cannot tell (a seek, a size query).
enum class FileRole_t { Unknown, Input, Output };

class FileError_t : public Error_t {
public:
    // Description of the last error, then "Path: " and the path. `atOpen`: the file could
    // not be opened or created at all (rather than failing later).
    FileError_t(const char* file, int line, const std::string& path,
                FileRole_t role = FileRole_t::Unknown, bool atOpen = false);
    FileError_t(const char* file, int line, std::uint32_t code, const std::string& path,
                FileRole_t role = FileRole_t::Unknown, bool atOpen = false);
    const std::string& Path() const noexcept { return path_; }
    FileRole_t Role() const noexcept { return role_; }
    bool AtOpen() const noexcept { return atOpen_; }

private:
    std::string path_;
    FileRole_t role_;
    bool atOpen_;
};

class MappedFileError_t : public Error_t {
public:
    MappedFileError_t(const char* file, int line);
    MappedFileError_t(const char* file, int line, std::uint32_t code);
};

class DeviceNotReadyError_t : public Error_t {
public:
    DeviceNotReadyError_t(const char* file, int line, const std::string& path, std::uint32_t code);
    const std::string& Path() const noexcept { return path; }

private:
    std::string path;
};

class RegException_t : public glo::Exception_t {
public:
    // "Reg name: '" + name + "'; "
    RegException_t(const char* file, int line, const std::string& valueName);

protected:
    RegException_t(const char* file, int line, std::string message, std::string subId);
};

class RegError_t : public RegException_t {
public:
    // "Reg name: '" + name + "'; " + DescribeErrorCode(code)
    RegError_t(const char* file, int line, const std::string& valueName, std::uint32_t code);
    std::uint32_t ErrorCode() const noexcept { return errorCode; }

private:
    std::uint32_t errorCode;
};

class NoCodePageSpecified_t : public glo::Exception_t {
public:
    NoCodePageSpecified_t(const char* file, int line);
};

}  // namespace win
