#include "platform/site/private_room.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "platform/site/file_attributes.h"
#include "platform/site/folder_state.h"
#include "platform/site/held_directories.h"
#include "platform/site/hidden_names.h"
#include "platform/site/posix_io.h"

namespace bildfang::site {
namespace {

constexpr const char* kRoomName = ".bildfang-raum";
constexpr unsigned kNameAttempts = 100;

using Room = PrivateRooms::Room;

std::string directory_part(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Where a room for targets in `directory` is made: beneath the held descriptor of that directory,
// else by its path from the working directory.
Room place_for(const FolderState& folder, const std::string& directory) {
    if (directory.empty()) return Room{AT_FDCWD, "", -1};
    const Beneath held = beneath(
        folder, directory.size() > 1 ? directory.substr(0, directory.size() - 1) : directory);
    if (held.directory != AT_FDCWD && held.name == ".") return Room{held.directory, "", -1};
    return Room{AT_FDCWD, directory, -1};
}

// Whether anyone but the running user (and root, whom nothing keeps out) may add, remove or
// rename entries of the directory a room would stand in: its owner where that is another user,
// its group or others by the mode bits, anyone an extended access ACL names. Only then can a name
// be swapped between the run's last look and its rename; in a directory that is the running
// user's alone the plain rename is as safe, and cheaper. Where this cannot be told, it is taken
// as shared.
bool others_may_change(Room& place) {
    // A held directory is looked at through its descriptor; another is opened for the look.
    FileDescriptor opened;
    int directory = place.parent;
    if (place.parent == AT_FDCWD || !place.name.empty()) {
        std::string name = place.name.empty() ? std::string(".") : place.name;
        while (name.size() > 1 && name.back() == '/') name.pop_back();
        opened = FileDescriptor(retry_on_interrupt([&] {
            return ::openat(place.parent, name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }));
        directory = opened.get();
    }
    struct stat status;
    if (directory < 0 || ::fstat(directory, &status) != 0) return true;
    if (status.st_uid != ::geteuid() && (status.st_mode & S_IWUSR) != 0) return true;
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return true;
    const std::optional<AccessAcl> acl = AccessAcl::of(directory);
    if (!acl || acl->is_extended()) return true;
    // Only the directory's owner (or root) may give it a default ACL: in one of the running
    // user's that has none, no file made there takes one during the run.
    place.gives_no_acl = status.st_uid == ::geteuid() && !has_default_acl(directory);
    return false;
}

// The mode a room is made with: one that no directory of the user's has in practice (search
// only, for the owner only), so that what the run opens under the name it has just made is known
// as the directory it made, and not one put under that name in between. It becomes 0700 once
// known.
constexpr mode_t kMadeMode = S_IXUSR;

// Opens the directory just made as `name` beneath `parent` as a room, once it is known to be the
// one made: a directory of the running user's with kMadeMode. -1 when it is not.
int open_made_room(int parent, const std::string& name) {
    const FileDescriptor found(retry_on_interrupt([&] {
        return ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }));
    struct stat status;
    if (!found.is_open() || ::fstat(found.get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid() || (status.st_mode & 07777) != kMadeMode) {
        return -1;
    }
    // "." beneath the directory held is that very directory, wherever its name leads by now.
    if (::fchmodat(found.get(), ".", 0700, 0) != 0) return -1;
    return retry_on_interrupt(
        [&] { return ::openat(found.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
}

// Makes a room beneath `place`: under the usual name, or where anything stands there (a room a
// killed run left, a directory of anyone's), under a fresh hidden name. Nothing found under a
// name is used, changed or emptied.
bool make_room(Room& place) {
    for (unsigned attempt = 0; attempt <= kNameAttempts; ++attempt) {
        const std::string name =
            attempt == 0 ? place.name + kRoomName : fresh_hidden_name(place.name, attempt - 1);
        // A directory in which no room can be made (read-only, not the user's to write) has none.
        if (::mkdirat(place.parent, name.c_str(), kMadeMode) != 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        place.fd = open_made_room(place.parent, name);
        if (place.fd >= 0) {
            place.name = name;
            return true;
        }
        // The one made just now is of no use (a file system that gives every directory the same
        // mode, a umask without search for the owner): it goes again. Only an empty directory
        // goes so; one put under its name instead can be removed by whoever put it there.
        ::unlinkat(place.parent, name.c_str(), AT_REMOVEDIR);
        return false;
    }
    return false;
}

}  // namespace

int private_room_beside(FolderState& folder, const std::string& target_path) {
    std::map<std::string, Room>& rooms = folder.rooms.by_directory;
    const std::string directory = directory_part(target_path);
    if (const auto found = rooms.find(directory); found != rooms.end()) return found->second.fd;
    Room room = place_for(folder, directory);
    // A directory that needs no room, or in which none can be made, is told once: it has none.
    if (!others_may_change(room) || !make_room(room)) {
        room.fd = -1;
        return rooms.emplace(directory, room).first->second.fd;
    }
    // The folder's state takes the room with it when it goes; the failure report, which ends
    // the process at once, clears it through the state's hook.
    return rooms.emplace(directory, room).first->second.fd;
}

bool new_files_take_no_acl(const FolderState& folder, const std::string& target_path) {
    const std::map<std::string, Room>& rooms = folder.rooms.by_directory;
    const auto found = rooms.find(directory_part(target_path));
    return found != rooms.end() && found->second.fd < 0 && found->second.gives_no_acl;
}

void PrivateRooms::clear() {
    for (auto& [directory, room] : by_directory) {
        if (room.fd < 0) continue;
        ::unlinkat(room.fd, kWaitingInRoom, 0);
        // Only the room itself goes: a directory put under its name since is another's.
        struct stat held;
        struct stat named;
        if (::fstat(room.fd, &held) == 0 &&
            ::fstatat(room.parent, room.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            ::unlinkat(room.parent, room.name.c_str(), AT_REMOVEDIR);
        }
        ::close(room.fd);
    }
    by_directory.clear();
}

}  // namespace bildfang::site
