// Which error number a failed file operation or command start gives: one table for the whole
// program.
#pragma once

#include "platform/failure.h"

namespace bildfang {

enum class FileOperation {
    kOpenForReading,
    kOpenForWriting,  // created or emptied
    kOpenForRandomAccess,
    kWrite,
    kRead,
    kClose,
    kStartCommand,
};

// errno_value as the system reported it for the operation. A missing directory of a file to be
// opened is reported as ENOTDIR by the caller, since POSIX says ENOENT for both.
ErrorNumber classify_failure(FileOperation operation, int errno_value);

}  // namespace bildfang
