#include "platform/file_errors.h"

#include <cerrno>

namespace bildfang {
namespace {

// What the disk itself reports, whatever the operation.
bool disk_report(int errno_value, ErrorNumber& number) {
    switch (errno_value) {
        case EIO:
            number = ErrorNumber::kDeviceIoError;
            return true;
        case EROFS:
            number = ErrorNumber::kPermissionDenied;
            return true;  // write-protected
        case ENOMEDIUM:
            number = ErrorNumber::kDiskNotReady;
            return true;
        case EMEDIUMTYPE:
            number = ErrorNumber::kDiskMediaError;
            return true;
        case ENODEV:
        case ENXIO:
            number = ErrorNumber::kDeviceUnavailable;
            return true;
        default:
            return false;
    }
}

// Another program holds the file: a lock or sharing violation.
bool held_by_another(int errno_value) {
    return errno_value == EAGAIN || errno_value == EWOULDBLOCK || errno_value == ETXTBSY ||
           errno_value == EBUSY;
}

bool access_denied(int errno_value) {
    return errno_value == EACCES || errno_value == EPERM;
}
bool directory_missing(int errno_value) {
    return errno_value == ENOTDIR;
}
bool disk_full(int errno_value) {
    return errno_value == ENOSPC || errno_value == EDQUOT || errno_value == EFBIG;
}

}  // namespace

ErrorNumber classify_failure(FileOperation operation, int errno_value) {
    using enum ErrorNumber;
    ErrorNumber number{};
    if (operation == FileOperation::kStartCommand) {
        return errno_value == ENOMEM ? kOutOfMemory : kIllegalFunctionCall;
    }
    if (disk_report(errno_value, number)) return number;
    if (held_by_another(errno_value)) return kPermissionDenied;
    switch (operation) {
        case FileOperation::kOpenForReading:
            if (directory_missing(errno_value)) return kPathNotFound;
            if (access_denied(errno_value)) return kPathFileAccessError;
            if (errno_value == ENOMEM) return kOutOfMemory;
            return kFileNotFound;
        case FileOperation::kOpenForWriting:
            // ENOENT with O_CREAT means the directory is missing.
            if (directory_missing(errno_value) || errno_value == ENOENT) return kPathNotFound;
            // A symbolic link in a work file's place is refused like a file without access.
            if (access_denied(errno_value) || errno_value == EISDIR || errno_value == ELOOP) {
                return kPathFileAccessError;
            }
            if (errno_value == ENOMEM) return kOutOfMemory;
            return kTooManyFiles;  // a full directory, too many open files, anything else
        case FileOperation::kOpenForRandomAccess:
            if (directory_missing(errno_value) || errno_value == ENOENT) return kPathNotFound;
            if (errno_value == ENOMEM) return kOutOfMemory;
            return kPathFileAccessError;
        case FileOperation::kWrite:
        case FileOperation::kClose:
            // A deferred write error can surface at close (network file systems).
            if (disk_full(errno_value)) return kDiskFull;
            return kPathFileAccessError;
        case FileOperation::kRead:
            return kPathFileAccessError;
        case FileOperation::kStartCommand:
            break;
    }
    return kPathFileAccessError;
}

}  // namespace bildfang
