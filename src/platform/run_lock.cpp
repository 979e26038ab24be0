#include "platform/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <utility>

#include "platform/failure.h"
#include "platform/site/posix_io.h"

namespace bildfang {

void lock_directory(const std::string& posix_directory, std::source_location where) {
    using site::retry_on_interrupt;
    // The locks live as long as the process: their descriptors are never closed.
    static std::set<std::pair<dev_t, ino_t>> locked;
    const char* path = posix_directory.empty() ? "." : posix_directory.c_str();
    const int fd = retry_on_interrupt(
        [&] { return ::open(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC); });
    // A run that could not take its lock could mix its work with a second run's: it does not
    // start (a directory the user may write and search but not read, say).
    if (fd < 0) fail(ErrorNumber::kPathFileAccessError, where);
    struct stat status;
    if (::fstat(fd, &status) != 0 || locked.contains({status.st_dev, status.st_ino})) {
        ::close(fd);
        return;
    }
    if (retry_on_interrupt([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
        const int error = errno;
        ::close(fd);
        fail(error == EWOULDBLOCK ? ErrorNumber::kPermissionDenied
                                  : ErrorNumber::kPathFileAccessError,
             where);
    }
    locked.insert({status.st_dev, status.st_ino});
}

}  // namespace bildfang
