#include "platform/interpreter/atomic_copy.h"

#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/interpreter/dos_names.h"
#include "platform/interpreter/posix_io.h"
#include "platform/interpreter/rename_order.h"

namespace bildfang::interpreter {
namespace {

constexpr std::size_t kChunkBytes = std::size_t{1} << 30;
constexpr int kNameAttempts = 100;

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return path.substr(0, slash + 1);
}

// A fresh name for each attempt; O_EXCL settles any clash with a file already there.
std::string temporary_name(const std::string& directory, unsigned attempt) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uint64_t seed =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    seed ^= static_cast<std::uint64_t>(::getpid()) << 32;
    seed += attempt * 0x9E3779B97F4A7C15ull;
    std::string name = directory + ".bildfang-";
    for (int i = 0; i < 6; ++i) {
        seed ^= seed >> 33;
        seed *= 0xFF51AFD7ED558CCDull;
        seed ^= seed >> 29;
        name.push_back(kLetters[seed % (sizeof kLetters - 1)]);
    }
    return name;
}

bool falls_back(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
           error == EPERM;
}

enum class Transfer { done, failed, unsupported };

// Copies with `step` until the source is at its end. Some file systems report a size of 0 and
// make the kernel's copy return 0 at once although there are bytes to read: that, too, falls back
// to the next way of copying.
Transfer kernel_copy(const std::function<ssize_t()>& step, bool source_may_have_bytes) {
    bool moved_any = false;
    for (;;) {
        const ssize_t moved = retry_on_interrupt(step);
        if (moved < 0) {
            return (!moved_any && falls_back(errno)) ? Transfer::unsupported : Transfer::failed;
        }
        if (moved == 0) {
            return (!moved_any && source_may_have_bytes) ? Transfer::unsupported : Transfer::done;
        }
        moved_any = true;
    }
}

bool copy_bytes(int source_fd, int target_fd) {
    // A source whose size fstat reports as 0 may still have bytes (pipes, files of /proc).
    struct stat status;
    const bool source_may_have_bytes =
        ::fstat(source_fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > 0;
    Transfer result = kernel_copy(
        [&] { return ::copy_file_range(source_fd, nullptr, target_fd, nullptr, kChunkBytes, 0); },
        source_may_have_bytes);
    if (result == Transfer::unsupported) {
        result = kernel_copy([&] { return ::sendfile(target_fd, source_fd, nullptr, kChunkBytes); },
                             source_may_have_bytes);
    }
    if (result != Transfer::unsupported) return result == Transfer::done;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got =
            retry_on_interrupt([&] { return ::read(source_fd, buffer, sizeof buffer); });
        if (got < 0) return false;
        if (got == 0) return true;
        if (!write_all(target_fd, std::string_view(buffer, static_cast<std::size_t>(got)))) {
            return false;
        }
    }
}

bool replace_with(const std::string& target_path, const std::function<bool(int)>& fill) {
    struct stat existing;
    const bool replacing =
        retry_on_interrupt([&] { return ::lstat(target_path.c_str(), &existing); }) == 0;
    if (replacing && S_ISDIR(existing.st_mode)) return false;

    const std::string directory = directory_of(target_path);
    std::string temporary;
    FileDescriptor out;
    for (unsigned attempt = 0; attempt < kNameAttempts && !out.is_open(); ++attempt) {
        temporary = temporary_name(directory, attempt);
        // Created with 0666 so that the umask gives a new file its usual bits.
        out = open_file(temporary, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (!out.is_open() && errno != EEXIST) return false;
    }
    if (!out.is_open()) return false;

    bool ok = fill(out.get());
    if (ok && replacing && S_ISREG(existing.st_mode)) {
        ok = retry_on_interrupt([&] { return ::fchmod(out.get(), existing.st_mode & 07777); }) == 0;
    }
    // Only a replaced file needs the flush: without it a crash right after the rename could leave
    // an empty file where the old page stood, unless the file system itself writes the data
    // ahead of the rename. A new file has no old bytes to lose.
    if (ok && replacing && !renames_keep_data_order(existing.st_dev)) {
        ok = retry_on_interrupt([&] { return ::fsync(out.get()); }) == 0;
    }
    ok = out.close() && ok;
    if (ok) {
        ok = retry_on_interrupt([&] { return ::rename(temporary.c_str(), target_path.c_str()); }) ==
             0;
    }
    if (ok) {
        dos_names::note_created(target_path);
    } else {
        retry_on_interrupt([&] { return ::unlink(temporary.c_str()); });
    }
    return ok;
}

}  // namespace

bool replace_file_contents(int source_fd, const std::string& target_path) {
    return replace_with(target_path,
                        [&](int target_fd) { return copy_bytes(source_fd, target_fd); });
}

bool replace_file_contents(std::string_view bytes, const std::string& target_path) {
    return replace_with(target_path, [&](int target_fd) { return write_all(target_fd, bytes); });
}

}  // namespace bildfang::interpreter
