// The listing directory, when it is not the current one, is opened once and held for the run, so
// that a name in it is resolved beneath that descriptor: swapping the directory for a symbolic
// link afterwards changes nothing the run does. The current directory needs no such descriptor:
// the process's working directory is held by the kernel already, and a bare name is resolved
// beneath it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace bildfang::site {

class FolderState;

// The directories held for a folder of the site, by name, and those that could not be held;
// closed when the folder's state goes.
class HeldDirectories {
  public:
    HeldDirectories() = default;
    HeldDirectories(const HeldDirectories&) = delete;
    HeldDirectories& operator=(const HeldDirectories&) = delete;
    ~HeldDirectories() { release(); }

    // Closes every held directory and forgets those that could not be held.
    void release();

    std::map<std::string, int> by_name;
    std::set<std::string> not_held;
};

// Holds `fd` as the directory the run calls `posix_directory` until the process ends; a name
// that is already held keeps its first descriptor (the one the run checked), and `fd` is closed.
void hold_directory(FolderState& folder, const std::string& posix_directory, int fd);

// The descriptor held for `posix_directory`, or -1 when the run holds none for it.
int held_descriptor(const FolderState& folder, const std::string& posix_directory);

// Where a system call on `posix_path` is to be made: beneath the held descriptor with the last
// component alone when the path's directory part is a held directory ("." when the path is the
// held directory itself); beneath a directory opened for the call, without following a link in any
// component on the way down, when the path lies deeper below a held directory; otherwise as it
// is, relative to the working directory. A directory on the way down that cannot be opened so
// (a link, missing, no directory) makes the call fail with that error: `directory` is then -1
// and `error` the errno, so that a call made with it anyway fails (EBADF) and never resolves the
// name by path. The descriptor opened for the call is closed with this.
struct Beneath {
    int directory = AT_FDCWD;
    std::string name;
    int error = 0;

    Beneath(int at, std::string entry_name) : directory(at), name(std::move(entry_name)) {}
    static Beneath owning(int opened, std::string entry_name);
    static Beneath failed(int errno_value, std::string entry_name);
    Beneath(Beneath&& other) noexcept;
    Beneath& operator=(Beneath&& other) noexcept;
    Beneath(const Beneath&) = delete;
    Beneath& operator=(const Beneath&) = delete;
    ~Beneath();

    const char* c_str() const { return name.c_str(); }
    bool resolved() const { return directory != -1; }

  private:
    int owned_ = -1;
};
Beneath beneath(const FolderState& folder, const std::string& posix_path);

// How a directory is opened without following a symbolic link in any component: by the kernel
// in one call (openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS), or one component at a
// time with O_NOFOLLOW, each beneath the one before, where the kernel has no openat2.
enum class Resolution { kKernel, kComponentWise };

// Opens the directory `relative` beneath `at` (AT_FDCWD or a directory descriptor), following a
// symbolic link in none of its components, with `flags` (O_RDONLY, O_PATH) and O_CLOEXEC. -1 with
// errno ELOOP or ENOTDIR where a component is a link or no directory, EXDEV where the path would
// leave `at` (an absolute path, a ".." component). The first form asks the kernel where it can,
// and the components otherwise.
int open_directory_beneath(int at, std::string_view relative, int flags);
int open_directory_beneath(int at, std::string_view relative, int flags, Resolution how);

// The system calls on a name, made beneath the held directory where the name lies in one (see
// beneath); the same results and errno as open, stat or lstat, access, rename and unlink, which
// they call for a name relative to the working directory.
int open_entry(const FolderState& folder, const std::string& posix_path, int flags,
               mode_t mode = 0);
int status_of(const FolderState& folder, const std::string& posix_path, struct stat& status,
              int flags);
int access_entry(const FolderState& folder, const std::string& posix_path, int mode);
int rename_entry(const FolderState& folder, const std::string& from, const std::string& to);
// The name index is not told: FolderState::remove_entry is the removal that keeps it.
int remove_entry(const FolderState& folder, const std::string& posix_path);

// A directory stream of `posix_directory` (a held one through its descriptor), or nullptr.
DIR* open_directory_stream(const FolderState& folder, const std::string& posix_directory);

// Opens and holds a directory other than the current one, as `seen` (statx, not following) found
// it a moment ago: a directory it saw is opened without following a link put there since, and
// must be that same directory (device and inode); a symbolic link it saw is one the user named,
// and is followed. A relative path is opened beneath the working directory without following a
// link in any component; where one of its components is a link or "..", which the user typed,
// it is opened as typed, and what is held is still only the directory seen. False when the
// directory is no longer what was seen. One that cannot be opened is not held and is remembered
// as such (could_not_hold), for the run to end before it changes anything there. A directory
// held already stays as it is held; so does the current directory, which needs none.
bool hold_as_seen(FolderState& folder, const std::string& posix_directory,
                  const struct statx& seen);
bool could_not_hold(const FolderState& folder, const std::string& posix_directory);

// Holds `fd`, a directory the run has found and opened itself, as `posix_directory`; -1 (a
// directory that may be searched but not read) is remembered as one that could not be held.
void hold_found_directory(FolderState& folder, const std::string& posix_directory, int fd);

// Whether the held directory that `posix_path` lies in is still where its name leads when it is
// resolved by path, following links, as another program resolves it; true where the path's
// directory is not held. Another interpreter's commands name the directory by path: asked right
// before each of them, a directory swapped for a link since it was held is not handed to it.
bool held_directory_still_named(const FolderState& folder, const std::string& posix_path);

}  // namespace bildfang::site
