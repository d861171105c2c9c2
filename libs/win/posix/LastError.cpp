/*
 * Keeps a per-thread last error code, Windows style, together with the errno it came from;
 * SetLastError stores a code and clears the errno, while SetLastErrorFromErrno translates an errno
 * through the table below and stores both. Several errnos share one code, so GetLastErrno is the
 * way back to the exact cause.
 */
#include "win/LastError.h"

#include <cerrno>
#include <cstring>

#include "win/Error.h"

namespace win {

namespace {

// thread_local, so each thread sees only the codes it set itself.
thread_local std::uint32_t lastError = kErrorSuccess;
thread_local int lastErrno = 0;

}  // namespace

std::uint32_t GetLastError() noexcept {
    return lastError;
}

// Clearing the errno keeps GetLastErrno from reporting a cause left over from an earlier failure.
void SetLastError(std::uint32_t code) noexcept {
    lastError = code;
    lastErrno = 0;
}

int GetLastErrno() noexcept {
    return lastErrno;
}

namespace {

// errno values and the codes they map to; an errno missing here keeps its own value (see
// ErrorCodeFromErrno).
constexpr struct {
    int err;
    std::uint32_t code;
} kErrnoCodes[] = {
    {0, kErrorSuccess},
    {ENOENT, kErrorFileNotFound},
    {ENOTDIR, kErrorPathNotFound},
    {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied},
    {EROFS, kErrorWriteProtect},
    {EBADF, kErrorInvalidHandle},
    {ENOMEM, kErrorNotEnoughMemory},
    {EINVAL, kErrorInvalidParameter},
    {EEXIST, kErrorFileExists},
    {ENOSPC, kErrorDiskFull},
    {EDQUOT, kErrorDiskFull},
    {EBUSY, kErrorSharingViolation},
    {ETXTBSY, kErrorSharingViolation},
    {EAGAIN, kErrorLockViolation},
    {EMFILE, kErrorTooManyOpenFiles},
    {ENFILE, kErrorTooManyOpenFiles},
    {ENOTEMPTY, kErrorDirNotEmpty},
    {EXDEV, kErrorNotSameDevice},
    {ENAMETOOLONG, kErrorFilenameExcedRange},
    {ELOOP, kErrorCantResolveFilename},
    {EFBIG, kErrorFileTooLarge},
    {EOVERFLOW, kErrorFileTooLarge},
    {ESPIPE, kErrorSeekOnDevice},
    {EPIPE, kErrorBrokenPipe},
    {ENOSYS, kErrorNotSupported},
    {EOPNOTSUPP, kErrorNotSupported},
    {ENOTTY, kErrorInvalidFunction},
    {ENXIO, kErrorNotReady},
    {ENODEV, kErrorNotReady},
    {ENOMEDIUM, kErrorNotReady},
    {EIO, kErrorIoDevice},
    {ECANCELED, kErrorOperationAborted},
    {EINTR, kErrorOperationAborted},
    {ETIMEDOUT, kErrorTimeout},
};

}  // namespace

// Linear search where the first matching row wins; an errno of 0 maps to success.
std::uint32_t ErrorCodeFromErrno(int err) noexcept {
    for (const auto& row : kErrnoCodes) {
        if (row.err == err) {
            return row.code;
        }
    }
    // Anything else keeps its errno, marked as an application-defined code, so no detail is
    // lost; its text comes from the C library.
    if (err > 0 && err <= 0xFFFF && strerrordesc_np(err) != nullptr) {
        return kErrnoCodeFlag | static_cast<std::uint32_t>(err);
    }
    // Negative errnos, those above 0xFFFF and those the C library cannot describe end here as a
    // general failure.
    return kErrorGenFailure;
}

std::uint32_t SetLastErrorFromErrno(int err) noexcept {
    const std::uint32_t code = ErrorCodeFromErrno(err);
    lastError = code;
    lastErrno = err;
    return code;
}

}  // namespace win
