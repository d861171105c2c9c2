#include "win/LastError.h"

#include <cerrno>
#include <cstring>

#include "win/Error.h"

namespace win {

namespace {

thread_local std::uint32_t lastError = kErrorSuccess;
thread_local int lastErrno = 0;

}  // namespace

std::uint32_t GetLastError() noexcept {
    return lastError;
}

void SetLastError(std::uint32_t code) noexcept {
    lastError = code;
    lastErrno = 0;
}

int GetLastErrno() noexcept {
    return lastErrno;
}

std::uint32_t ErrorCodeFromErrno(int err) noexcept {
    switch (err) {
        case 0:
            return kErrorSuccess;
        case ENOENT:
            return kErrorFileNotFound;
        case ENOTDIR:
            return kErrorPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
            return kErrorAccessDenied;
        case EROFS:
            return kErrorWriteProtect;
        case EBADF:
            return kErrorInvalidHandle;
        case ENOMEM:
            return kErrorNotEnoughMemory;
        case EINVAL:
            return kErrorInvalidParameter;
        case EEXIST:
            return kErrorFileExists;
        case ENOSPC:
        case EDQUOT:
            return kErrorDiskFull;
        case EBUSY:
        case ETXTBSY:
            return kErrorSharingViolation;
        case EAGAIN:
            return kErrorLockViolation;
        case EMFILE:
        case ENFILE:
            return kErrorTooManyOpenFiles;
        case ENOTEMPTY:
            return kErrorDirNotEmpty;
        case EXDEV:
            return kErrorNotSameDevice;
        case ENAMETOOLONG:
            return kErrorFilenameExcedRange;
        case ELOOP:
            return kErrorCantResolveFilename;
        case EFBIG:
        case EOVERFLOW:
            return kErrorFileTooLarge;
        case ESPIPE:
            return kErrorSeekOnDevice;
        case EPIPE:
            return kErrorBrokenPipe;
        case ENOSYS:
        case EOPNOTSUPP:
            return kErrorNotSupported;
        case ENOTTY:
            return kErrorInvalidFunction;
        case ENXIO:
        case ENODEV:
        case ENOMEDIUM:
            return kErrorNotReady;
        case EIO:
            return kErrorIoDevice;
        case ECANCELED:
        case EINTR:
            return kErrorOperationAborted;
        case ETIMEDOUT:
            return kErrorTimeout;
        default:
            // Anything else keeps its errno, marked as an application-defined code, so no
            // detail is lost; its text comes from the C library.
            if (err > 0 && err <= 0xFFFF && strerrordesc_np(err) != nullptr) {
                return kErrnoCodeFlag | static_cast<std::uint32_t>(err);
            }
            return kErrorGenFailure;
    }
}

std::uint32_t SetLastErrorFromErrno(int err) noexcept {
    const std::uint32_t code = ErrorCodeFromErrno(err);
    lastError = code;
    lastErrno = err;
    return code;
}

}  // namespace win
