/*
 * Maps a numeric error code to fixed English message text ending in CRLF. FindText first searches
 * the table. Next it retries a code whose high half is 0x8007 by its low half alone. Last, for
 * codes tagged with kErrnoCodeFlag, it asks the C library for the description of the errno in the
 * low 16 bits. GetSystemMessage returns an empty string for a code with no text and for any
 * language id other than 0 or 1033.
 */
#include <cstring>
#include <string>

#include "win/Error.h"
#include "win/MappedFile.h"
#include "win/ResourceModule.h"

namespace win {

namespace {

// One code and its text in kTexts.
struct MessageText_t {
    std::uint32_t code;
    const char* text;
};

// The layer's texts for every code it produces, in code order.
constexpr MessageText_t kTexts[] = {
    {kErrorSuccess, "The operation completed successfully."},
    {kErrorInvalidFunction, "Incorrect function."},
    {kErrorFileNotFound, "The file cannot be found."},
    {kErrorPathNotFound, "The path cannot be found."},
    {kErrorTooManyOpenFiles, "Too many files are open."},
    {kErrorAccessDenied, "Access is denied."},
    {kErrorInvalidHandle, "The handle is invalid."},
    {kErrorNotEnoughMemory, "Not enough memory is available to complete this operation."},
    {kErrorInvalidData, "The data is invalid."},
    {kErrorOutOfMemory, "Not enough storage is available to complete this operation."},
    {kErrorNotSameDevice, "The file cannot be moved to a different disk drive."},
    {kErrorNoMoreFiles, "There are no more files."},
    {kErrorWriteProtect, "The media is write protected."},
    {kErrorNotReady, "The device is not ready."},
    {kErrorGenFailure, "A device attached to the system is not functioning."},
    {kErrorSharingViolation, "The file is in use by another process."},
    {kErrorLockViolation, "The file is locked by another process."},
    {kErrorHandleEof, "Reached the end of the file."},
    {kErrorNotSupported, "The request is not supported."},
    {kErrorFileExists, "The file exists."},
    {kErrorInvalidParameter, "The parameter is incorrect."},
    {kErrorBrokenPipe, "The pipe has been ended."},
    {kErrorDiskFull, "There is not enough space on the disk."},
    {kErrorInsufficientBuffer, "The data area passed to a system call is too small."},
    {kErrorSeekOnDevice, "The file pointer cannot be set on the specified device or file."},
    {kErrorDirNotEmpty, "The directory is not empty."},
    {kErrorAlreadyExists, "Cannot create a file when that file already exists."},
    {kErrorFilenameExcedRange, "The file name or extension is too long."},
    {kErrorFileTooLarge, "The file size exceeds the limit allowed."},
    {kErrorFileInvalid, "The file is empty or no longer valid and cannot be mapped."},
    {1400, "Invalid window handle."},
    {kErrorResourceTypeNotFound, "The specified resource type cannot be found in the image file."},
    {kErrorResourceNameNotFound, "The specified resource name cannot be found in the image file."},
    {kErrorMoreData, "More data is available."},
    {kErrorOperationAborted, "The I/O operation has been aborted."},
    {kErrorBadKey, "The configuration registry key is invalid."},
    {kErrorCantRead, "The configuration registry key could not be read."},
    {kErrorIoDevice, "The request could not be performed because of an I/O device error."},
    {kErrorDeviceNotConnected, "The device is not connected."},
    {kErrorTimeout, "The operation returned because the timeout period expired."},
    {kErrorCantResolveFilename, "The name of the file cannot be resolved by the system."},
};

// Linear search that returns the first entry with an equal code.
const char* FindText(std::uint32_t code) {
    for (const auto& entry : kTexts) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    // The low half is looked up on its own, e.g. 0x80070002 is searched as 2.
    if ((code & 0xFFFF0000u) == 0x80070000u) {
        return FindText(code & 0xFFFFu);
    }
    // strerrordesc_np returns null for an errno it does not know, so the result can still be null
    // here.
    if ((code & 0xFFFF0000u) == kErrnoCodeFlag) {
        // strerrordesc_np gives the English description whatever the locale.
        return strerrordesc_np(static_cast<int>(code & 0xFFFFu));
    }
    return nullptr;
}

}  // namespace

std::string GetSystemMessage(std::uint32_t code, std::uint32_t languageId) {
    // Only language ids 0 and 1033 are served; any other gets an empty string.
    if (languageId != 1033 && languageId != 0) {
        return {};
    }
    const char* text = FindText(code);
    if (text == nullptr) {
        // An unknown code also gives an empty string, not a generic text.
        return {};
    }
    // Every message ends with CRLF, as the texts themselves carry none.
    return std::string(text) + "\r\n";
}

}  // namespace win
