/*
 * Builds the messages of the Windows-error exceptions. Each message is the DescribeErrorCode text,
 * with an optional prefix or path suffix, and each exception carries the code as a signed decimal
 * sub-identifier. Constructors that take no code use the thread's last error.
 */
#include "win/Error.h"

#include <utility>

#include "win/LastError.h"

namespace win {

namespace {

// The sub-identifier shows the code as the signed 32-bit number it is on the wire, so
// 0x80070005 reads "-2147024891".
std::string SignedDecimal(std::uint32_t code) {
    return std::to_string(static_cast<std::int32_t>(code));
}

}  // namespace

std::string DescribeErrorCode(std::uint32_t code) {
    // English (1033) is tried first, then the default search order; when both are empty, nothing
    // follows the newline.
    std::string text = GetSystemMessage(code, 1033);
    if (text.empty()) {
        text = GetSystemMessage(code, 0);
    }
    // For code 5 this reads "Windows Error Code: 5", a newline, and then the system text.
    return "Windows Error Code: " + std::to_string(code) + "\n" + text;
}

// The last error is read when the exception is constructed, so it must be built before anything
// else changes the thread's last error.
Error_t::Error_t(const char* file, int line) : Error_t(file, line, GetLastError()) {}

Error_t::Error_t(const char* file, int line, std::uint32_t code)
    : Error_t(file, line, code, std::string(), std::string()) {}

Error_t::Error_t(const char* file, int line, std::uint32_t code, const std::string& prefix,
                 const std::string& suffix)
    : glo::Exception_t(file, line, prefix + DescribeErrorCode(code) + suffix, SignedDecimal(code)),
      errorCode(code),
      // The errno is this error's only when the thread's last error is this code, set from it.
      systemErrno(GetLastError() == code ? GetLastErrno() : 0) {}

FileError_t::FileError_t(const char* file, int line, const std::string& path, FileRole_t role,
                         bool atOpen)
    : FileError_t(file, line, GetLastError(), path, role, atOpen) {}

// The "Path: " suffix follows the description, which ends in "\r\n" or in the bare "\n" when no
// text exists, so the path always starts its own line.
FileError_t::FileError_t(const char* file, int line, std::uint32_t code, const std::string& path,
                         FileRole_t role, bool atOpen)
    : Error_t(file, line, code, std::string(), "Path: " + path),
      path_(path),
      role_(role),
      atOpen_(atOpen) {}

MappedFileError_t::MappedFileError_t(const char* file, int line)
    : MappedFileError_t(file, line, GetLastError()) {}

MappedFileError_t::MappedFileError_t(const char* file, int line, std::uint32_t code)
    : Error_t(file, line, code) {}

DeviceNotReadyError_t::DeviceNotReadyError_t(const char* file, int line, const std::string& path_,
                                             std::uint32_t code)
    : Error_t(file, line, code, std::string(), "Path: " + path_), path(path_) {}

// This form sets no sub-identifier and no code; RegError_t adds the code description and the
// signed code.
RegException_t::RegException_t(const char* file, int line, const std::string& valueName)
    : RegException_t(file, line, "Reg name: '" + valueName + "'; ", std::string()) {}

RegException_t::RegException_t(const char* file, int line, std::string message_, std::string subId_)
    : glo::Exception_t(file, line, std::move(message_), std::move(subId_)) {}

RegError_t::RegError_t(const char* file, int line, const std::string& valueName, std::uint32_t code)
    : RegException_t(file, line, "Reg name: '" + valueName + "'; " + DescribeErrorCode(code),
                     SignedDecimal(code)),
      errorCode(code) {}

NoCodePageSpecified_t::NoCodePageSpecified_t(const char* file, int line)
    : glo::Exception_t(file, line) {}

}  // namespace win
