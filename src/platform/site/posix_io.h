// Thin wrappers over the system calls the interpreter makes: each retries when a signal
// interrupts it (Ctrl-C arrives as a signal while a command runs), and the file descriptor owner
// closes on every way out.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/site/held_directories.h"

namespace bildfang::site {

template <typename Call>
auto retry_on_interrupt(Call call) {
    for (;;) {
        auto result = call();
        if (!(result == -1 && errno == EINTR)) return result;
    }
}

// Owns one file descriptor; -1 means none.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~FileDescriptor() { reset(); }

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }

    // Closes now and reports whether the close succeeded (a deferred write error shows here).
    bool close() {
        if (fd_ < 0) return true;
        // Linux releases the descriptor even when close fails with EINTR, so it is not retried.
        const int result = ::close(std::exchange(fd_, -1));
        return result == 0 || errno == EINTR;
    }
    void reset() { close(); }
    // Hands the descriptor over to the caller, who closes it.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_ = -1;
};

// A name in a held directory is opened beneath its descriptor (held_directories.h).
inline FileDescriptor open_file(const FolderState& folder, const std::string& path, int flags,
                                mode_t mode = 0) {
    return FileDescriptor(
        retry_on_interrupt([&] { return open_entry(folder, path, flags | O_CLOEXEC, mode); }));
}

// A file of the system's own (/proc), which lies in no folder of the site.
inline FileDescriptor open_system_file(const std::string& path, int flags) {
    return FileDescriptor(
        retry_on_interrupt([&] { return ::open(path.c_str(), flags | O_CLOEXEC); }));
}

// Cuts the file to its current position, dropping what an earlier content left beyond it. A file
// that ends there already is left alone: ext4 does the whole work of a truncation even when the
// length stays the same.
// `size`, where given, is the file's size as the caller knows it (it alone writes the file).
// Returns the length the file has now, or nullopt when that failed.
inline std::optional<std::uint64_t> cut_to_position(
    int fd, std::optional<std::uint64_t> size = std::nullopt) {
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (position < 0) return std::nullopt;
    if (!size) {
        struct stat status;
        if (::fstat(fd, &status) != 0) return std::nullopt;
        size = static_cast<std::uint64_t>(status.st_size);
    }
    if (*size > static_cast<std::uint64_t>(position) &&
        retry_on_interrupt([&] { return ::ftruncate(fd, position); }) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(position);
}

// Whether a failed write, or the closing after it, found no room: the disk full, a quota
// exceeded, or a file-size limit reached (SIGXFSZ is ignored, so that limit shows as EFBIG).
inline bool is_want_of_room(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// Writes every byte; false on the first failure (a full disk, a broken device), with errno set.
inline bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written =
            retry_on_interrupt([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (written <= 0) {
            // A disk that takes none of what it is handed has no room for it.
            if (written == 0) errno = ENOSPC;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Reads to the end of the file; false on a read error (for example a directory).
inline bool read_all(int fd, std::string& bytes) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = retry_on_interrupt([&] { return ::read(fd, buffer, sizeof buffer); });
        if (got < 0) return false;
        if (got == 0) return true;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace bildfang::site
