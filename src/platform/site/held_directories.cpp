#include "platform/site/held_directories.h"

#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/site/folder_state.h"

namespace bildfang::site {
namespace {

// "sub/" and "sub" name the same directory.
std::string_view trimmed_of_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

std::string without_trailing_slashes(const std::string& path) {
    return std::string(trimmed_of_trailing_slashes(path));
}

// The components of a relative path, without empty ones and ".": nullopt where one is ".." (a
// way out of the directory it is resolved beneath, or back into it, which is not worth telling).
std::optional<std::vector<std::string_view>> components_of(std::string_view relative) {
    std::vector<std::string_view> parts;
    for (std::size_t at = 0; at < relative.size();) {
        const std::size_t next = std::min(relative.find('/', at), relative.size());
        const std::string_view part = relative.substr(at, next - at);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.push_back(part);
        at = next + 1;
    }
    return parts;
}

bool leaves_its_directory(std::string_view relative) {
    return (!relative.empty() && relative.front() == '/') || !components_of(relative);
}

// Cleared the first time the kernel turns openat2 down as unknown, so that later openings go by
// components at once. A fact of the kernel the process runs on, not of any folder.
std::atomic<bool>& kernel_resolves() {
    static std::atomic<bool> resolves{true};
    return resolves;
}

int open_by_kernel(int at, std::string_view relative, int flags) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const std::string path(relative.empty() ? std::string_view(".") : relative);
    int fd;
    do {
        fd = static_cast<int>(::syscall(SYS_openat2, at, path.c_str(), &how, sizeof how));
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    return fd;
}

int open_by_components(int at, std::string_view relative, int flags) {
    const std::vector<std::string_view> parts = *components_of(relative);
    if (parts.empty()) return ::openat(at, ".", flags | O_DIRECTORY | O_CLOEXEC);
    int directory = at;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        // A directory on the way down needs only to be searched, not read.
        const int step_flags = (last ? flags : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        const std::string part(parts[i]);
        int next;
        do {
            next = ::openat(directory, part.c_str(), step_flags);
        } while (next < 0 && errno == EINTR);
        const int error = errno;
        if (directory != at) ::close(directory);
        if (next < 0) {
            errno = error;
            return -1;
        }
        directory = next;
    }
    return directory;
}

}  // namespace

Beneath Beneath::owning(int opened, std::string entry_name) {
    Beneath at(opened, std::move(entry_name));
    at.owned_ = opened;
    return at;
}

Beneath Beneath::failed(int errno_value, std::string entry_name) {
    Beneath at(-1, std::move(entry_name));
    at.error = errno_value;
    return at;
}

Beneath::Beneath(Beneath&& other) noexcept
    : directory(other.directory),
      name(std::move(other.name)),
      error(other.error),
      owned_(std::exchange(other.owned_, -1)) {}

Beneath& Beneath::operator=(Beneath&& other) noexcept {
    if (this != &other) {
        if (owned_ >= 0) ::close(owned_);
        directory = other.directory;
        name = std::move(other.name);
        error = other.error;
        owned_ = std::exchange(other.owned_, -1);
    }
    return *this;
}

Beneath::~Beneath() {
    if (owned_ >= 0) ::close(owned_);
}

int open_directory_beneath(int at, std::string_view relative, int flags, Resolution how) {
    if (leaves_its_directory(relative)) {
        errno = EXDEV;
        return -1;
    }
    return how == Resolution::kKernel ? open_by_kernel(at, relative, flags)
                                      : open_by_components(at, relative, flags);
}

int open_directory_beneath(int at, std::string_view relative, int flags) {
    if (kernel_resolves().load(std::memory_order_relaxed)) {
        const int fd = open_directory_beneath(at, relative, flags, Resolution::kKernel);
        // No openat2 (ENOSYS), or one that knows not these flags or this size of its argument.
        if (fd >= 0 || (errno != ENOSYS && errno != EINVAL && errno != E2BIG)) return fd;
        kernel_resolves().store(false, std::memory_order_relaxed);
    }
    return open_directory_beneath(at, relative, flags, Resolution::kComponentWise);
}

void hold_directory(FolderState& folder, const std::string& posix_directory, int fd) {
    if (!folder.held.by_name.emplace(without_trailing_slashes(posix_directory), fd).second)
        ::close(fd);
}

int held_descriptor(const FolderState& folder, const std::string& posix_directory) {
    const std::map<std::string, int>& held = folder.held.by_name;
    if (held.empty()) return -1;
    const auto found = held.find(without_trailing_slashes(posix_directory));
    return found == held.end() ? -1 : found->second;
}

Beneath beneath(const FolderState& folder, const std::string& posix_path) {
    if (folder.held.by_name.empty()) return Beneath(AT_FDCWD, posix_path);
    if (const int whole = held_descriptor(folder, posix_path); whole >= 0)
        return Beneath(whole, ".");
    const std::string_view path = trimmed_of_trailing_slashes(posix_path);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return Beneath(AT_FDCWD, posix_path);
    const std::string_view name = path.substr(slash + 1);
    if (name == "..") return Beneath(AT_FDCWD, posix_path);
    // The deepest held directory the path lies in; nearly always its directory part.
    for (std::size_t end = slash; end != std::string_view::npos && end > 0;
         end = path.rfind('/', end - 1)) {
        const int directory = held_descriptor(folder, std::string(path.substr(0, end)));
        if (directory < 0) continue;
        if (end == slash) return Beneath(directory, std::string(name));
        const std::string_view between = path.substr(end + 1, slash - end - 1);
        // "sub/../x": a name that need not lie in the held directory at all.
        if (leaves_its_directory(between)) return Beneath(AT_FDCWD, posix_path);
        const int deeper = open_directory_beneath(directory, between, O_PATH);
        if (deeper < 0) return Beneath::failed(errno, std::string(name));
        return Beneath::owning(deeper, std::string(name));
    }
    return Beneath(AT_FDCWD, posix_path);
}

namespace {

// A name that could not be resolved beneath its held directory: the call fails as the opening
// on the way down failed.
int failed_call(const Beneath& at) {
    errno = at.error;
    return -1;
}

}  // namespace

int open_entry(const FolderState& folder, const std::string& posix_path, int flags, mode_t mode) {
    const Beneath at = beneath(folder, posix_path);
    if (at.directory == AT_FDCWD) return ::open(posix_path.c_str(), flags, mode);
    if (!at.resolved()) return failed_call(at);
    return ::openat(at.directory, at.c_str(), flags, mode);
}

int status_of(const FolderState& folder, const std::string& posix_path, struct stat& status,
              int flags) {
    const Beneath at = beneath(folder, posix_path);
    if (at.directory == AT_FDCWD) {
        return (flags & AT_SYMLINK_NOFOLLOW) != 0 ? ::lstat(posix_path.c_str(), &status)
                                                  : ::stat(posix_path.c_str(), &status);
    }
    if (!at.resolved()) return failed_call(at);
    return ::fstatat(at.directory, at.c_str(), &status, flags);
}

int access_entry(const FolderState& folder, const std::string& posix_path, int mode) {
    const Beneath at = beneath(folder, posix_path);
    if (at.directory == AT_FDCWD) return ::access(posix_path.c_str(), mode);
    if (!at.resolved()) return failed_call(at);
    return ::faccessat(at.directory, at.c_str(), mode, 0);
}

int rename_entry(const FolderState& folder, const std::string& from, const std::string& to) {
    const Beneath old_place = beneath(folder, from);
    const Beneath new_place = beneath(folder, to);
    if (old_place.directory == AT_FDCWD && new_place.directory == AT_FDCWD) {
        return ::rename(from.c_str(), to.c_str());
    }
    if (!old_place.resolved()) return failed_call(old_place);
    if (!new_place.resolved()) return failed_call(new_place);
    return ::renameat(old_place.directory, old_place.c_str(), new_place.directory,
                      new_place.c_str());
}

int remove_entry(const FolderState& folder, const std::string& posix_path) {
    const Beneath at = beneath(folder, posix_path);
    if (at.directory == AT_FDCWD) return ::unlink(posix_path.c_str());
    if (!at.resolved()) return failed_call(at);
    return ::unlinkat(at.directory, at.c_str(), 0);
}

DIR* open_directory_stream(const FolderState& folder, const std::string& posix_directory) {
    const Beneath at = beneath(folder, posix_directory);
    if (at.directory == AT_FDCWD) return ::opendir(posix_directory.c_str());
    if (!at.resolved()) {
        failed_call(at);
        return nullptr;
    }
    const int fd = ::openat(at.directory, at.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) ::close(fd);
    return stream;
}

bool could_not_hold(const FolderState& folder, const std::string& posix_directory) {
    return folder.held.not_held.contains(without_trailing_slashes(posix_directory));
}

void HeldDirectories::release() {
    for (const auto& [name, fd] : by_name) ::close(fd);
    by_name.clear();
    not_held.clear();
}

void hold_found_directory(FolderState& folder, const std::string& posix_directory, int fd) {
    if (posix_directory.empty() || posix_directory == ".") {
        if (fd >= 0) ::close(fd);
        return;
    }
    if (fd < 0) {
        folder.held.not_held.insert(without_trailing_slashes(posix_directory));
        return;
    }
    hold_directory(folder, posix_directory, fd);
}

namespace {

constexpr int kHeldFlags = O_RDONLY | O_NONBLOCK;

// The directory `posix_directory` as the user typed it, following links on the way, but not one
// put where the directory itself was seen.
int open_as_typed(const std::string& posix_directory) {
    return ::open(posix_directory.c_str(), kHeldFlags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A directory seen as such: beneath the working directory and through no link where the path
// allows it (one call on the common path), else as typed. Either way the caller checks it is the
// directory seen; that check is what keeps a swapped component out.
int open_seen_directory(const std::string& posix_directory) {
    if (posix_directory.front() == '/') return open_as_typed(posix_directory);
    const int fd = open_directory_beneath(AT_FDCWD, posix_directory, kHeldFlags);
    if (fd >= 0) return fd;
    return open_as_typed(posix_directory);
}

}  // namespace

bool hold_as_seen(FolderState& folder, const std::string& posix_directory,
                  const struct statx& seen) {
    if (posix_directory.empty() || posix_directory == ".") return true;
    if (held_descriptor(folder, posix_directory) >= 0) return true;
    // Nothing seen (the root, say) is taken as named: it is opened as the name leads.
    const bool named_link = (seen.stx_mask & STATX_TYPE) == 0 || S_ISLNK(seen.stx_mode);
    const int fd = named_link
                       ? ::open(posix_directory.c_str(), kHeldFlags | O_DIRECTORY | O_CLOEXEC)
                       : open_seen_directory(posix_directory);
    if (fd < 0) {
        // A link or file put where a directory was seen: swapped since.
        if (!named_link && (errno == ELOOP || errno == ENOTDIR)) return false;
        folder.held.not_held.insert(without_trailing_slashes(posix_directory));
        return true;
    }
    struct stat opened;
    if (::fstat(fd, &opened) != 0 ||
        (!named_link && (opened.st_dev != makedev(seen.stx_dev_major, seen.stx_dev_minor) ||
                         opened.st_ino != seen.stx_ino))) {
        ::close(fd);
        return false;
    }
    hold_directory(folder, posix_directory, fd);
    return true;
}

bool held_directory_still_named(const FolderState& folder, const std::string& posix_path) {
    if (folder.held.by_name.empty()) return true;
    const std::size_t slash = posix_path.rfind('/');
    if (slash == std::string::npos) return true;
    const std::string directory = slash == 0 ? std::string("/") : posix_path.substr(0, slash);
    const int fd = held_descriptor(folder, directory);
    if (fd < 0) return true;
    struct stat held_status;
    struct stat named_status;
    return ::fstat(fd, &held_status) == 0 && ::stat(directory.c_str(), &named_status) == 0 &&
           held_status.st_dev == named_status.st_dev && held_status.st_ino == named_status.st_ino;
}

}  // namespace bildfang::site
