#include "platform/site/held_directories.h"

#include <unistd.h>

#include <cerrno>

#include <map>
#include <set>
#include <utility>

namespace bildfang::site {
namespace {

std::map<std::string, int>& held() {
    static std::map<std::string, int> by_name;
    return by_name;
}

std::set<std::string>& not_held() {
    static std::set<std::string> names;
    return names;
}

// "sub/" and "sub" name the same directory.
std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

void hold_directory(const std::string& posix_directory, int fd) {
    if (!held().emplace(without_trailing_slashes(posix_directory), fd).second) ::close(fd);
}

int held_descriptor(const std::string& posix_directory) {
    if (held().empty()) return -1;
    const auto found = held().find(without_trailing_slashes(posix_directory));
    return found == held().end() ? -1 : found->second;
}

Beneath beneath(const std::string& posix_path) {
    if (held().empty()) return Beneath{AT_FDCWD, posix_path};
    if (const int whole = held_descriptor(posix_path); whole >= 0) return Beneath{whole, "."};
    const std::size_t slash = posix_path.rfind('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == posix_path.size()) {
        return Beneath{AT_FDCWD, posix_path};
    }
    const int directory = held_descriptor(posix_path.substr(0, slash));
    if (directory < 0) return Beneath{AT_FDCWD, posix_path};
    return Beneath{directory, posix_path.substr(slash + 1)};
}

int open_entry(const std::string& posix_path, int flags, mode_t mode) {
    const Beneath at = beneath(posix_path);
    if (at.directory == AT_FDCWD) return ::open(posix_path.c_str(), flags, mode);
    return ::openat(at.directory, at.c_str(), flags, mode);
}

int status_of(const std::string& posix_path, struct stat& status, int flags) {
    const Beneath at = beneath(posix_path);
    if (at.directory == AT_FDCWD) {
        return (flags & AT_SYMLINK_NOFOLLOW) != 0 ? ::lstat(posix_path.c_str(), &status)
                                                  : ::stat(posix_path.c_str(), &status);
    }
    return ::fstatat(at.directory, at.c_str(), &status, flags);
}

int access_entry(const std::string& posix_path, int mode) {
    const Beneath at = beneath(posix_path);
    if (at.directory == AT_FDCWD) return ::access(posix_path.c_str(), mode);
    return ::faccessat(at.directory, at.c_str(), mode, 0);
}

int rename_entry(const std::string& from, const std::string& to) {
    const Beneath old_place = beneath(from);
    const Beneath new_place = beneath(to);
    if (old_place.directory == AT_FDCWD && new_place.directory == AT_FDCWD) {
        return ::rename(from.c_str(), to.c_str());
    }
    return ::renameat(old_place.directory, old_place.c_str(), new_place.directory,
                      new_place.c_str());
}

int remove_entry(const std::string& posix_path) {
    const Beneath at = beneath(posix_path);
    if (at.directory == AT_FDCWD) return ::unlink(posix_path.c_str());
    return ::unlinkat(at.directory, at.c_str(), 0);
}

DIR* open_directory_stream(const std::string& posix_directory) {
    const Beneath at = beneath(posix_directory);
    if (at.directory == AT_FDCWD) return ::opendir(posix_directory.c_str());
    const int fd = ::openat(at.directory, at.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) ::close(fd);
    return stream;
}

bool could_not_hold(const std::string& posix_directory) {
    return not_held().contains(without_trailing_slashes(posix_directory));
}

bool hold_as_seen(const std::string& posix_directory, const struct statx& seen) {
    if (posix_directory.empty() || posix_directory == ".") return true;
    if (held_descriptor(posix_directory) >= 0) return true;
    // Nothing seen (the root, say) is taken as named: it is opened as the name leads.
    const bool named_link = (seen.stx_mask & STATX_TYPE) == 0 || S_ISLNK(seen.stx_mode);
    int flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
    if (!named_link) flags |= O_NOFOLLOW;
    const int fd = ::open(posix_directory.c_str(), flags);
    if (fd < 0) {
        // A link or file put where a directory was seen: swapped since.
        if (!named_link && (errno == ELOOP || errno == ENOTDIR)) return false;
        not_held().insert(without_trailing_slashes(posix_directory));
        return true;
    }
    struct stat opened;
    if (::fstat(fd, &opened) != 0 ||
        (!named_link && (opened.st_dev != makedev(seen.stx_dev_major, seen.stx_dev_minor) ||
                         opened.st_ino != seen.stx_ino))) {
        ::close(fd);
        return false;
    }
    hold_directory(posix_directory, fd);
    return true;
}

}  // namespace bildfang::site
