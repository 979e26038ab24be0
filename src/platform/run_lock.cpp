#include "platform/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/failure.h"
#include "platform/site/folder_state.h"
#include "platform/site/held_directories.h"
#include "platform/site/posix_io.h"

namespace bildfang {

void lock_directory(site::FolderState& folder, const std::string& posix_directory,
                    std::source_location where) {
    using site::retry_on_interrupt;
    std::set<site::DirectoryKey>& locked = folder.locks.locked;
    const char* path = posix_directory.empty() ? "." : posix_directory.c_str();
    const int fd = retry_on_interrupt([&] {
        return site::open_entry(folder, path, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    });
    // A run that could not take its lock could mix its work with a second run's: it does not
    // start (a directory the user may write and search but not read, say).
    if (fd < 0 || site::could_not_hold(folder, posix_directory)) {
        fail(ErrorNumber::kPathFileAccessError,
             FailureWords{"Ordner fuer die Sperre oeffnen", path, fd < 0 ? errno : EACCES,
                          "der Ordner muss fuer den Benutzer lesbar sein"},
             where);
    }
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        return;
    }
    // Every later name in a directory elsewhere is resolved beneath this descriptor, so the
    // directory locked is the one changed.
    const auto hold = [&] {
        if (!posix_directory.empty()) {
            site::hold_directory(folder, posix_directory, fd);
        } else {
            ::close(fd);
        }
    };
    if (locked.contains({status.st_dev, status.st_ino})) {
        hold();
        return;
    }
    if (retry_on_interrupt([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            fail(ErrorNumber::kPermissionDenied,
                 FailureWords{"Ordner sperren", path, 0,
                              "ein anderer bildfang-Lauf arbeitet gerade in diesem Ordner; nach "
                              "seinem Ende neu starten"},
                 where);
        }
        fail(ErrorNumber::kPathFileAccessError, FailureWords{"Ordner sperren", path, error, {}},
             where);
    }
    locked.insert({status.st_dev, status.st_ino});
    // The lock's descriptor serves as the held one where none is held yet; the current
    // directory's is never closed.
    if (posix_directory.empty()) {
        folder.locks.current = std::pair{status.st_dev, status.st_ino};
    } else if (site::held_descriptor(folder, posix_directory) < 0) {
        site::hold_directory(folder, posix_directory, fd);
    } else {
        folder.locks.owned.push_back(fd);
    }
}

}  // namespace bildfang
