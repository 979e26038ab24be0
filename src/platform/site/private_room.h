// A directory of the run's own beside the pages, which nobody else may change: the file that is
// to replace a page waits in it, and the page it replaces lands in it, in one exchange of the two
// names. What the run then finds in the room is exactly what stood at the page's name at that
// moment, whatever another user who may write the site did to the names around it; a file put at
// the page's name just before is swapped back, untouched.
#pragma once

#include <fcntl.h>

#include <map>
#include <string>

namespace bildfang::site {

class FolderState;

// The one name used in a room: the file that waits to be put in place, and after the exchange the
// file it replaced.
inline constexpr const char* kWaitingInRoom = "neu";

// The descriptor of the room in the directory that holds `target_path` (a POSIX path), made on
// first use as ".bildfang-raum" (0700, the running user's) or, where anything stands under that
// name (a room a killed run left, too), under a fresh hidden name: only a directory that the run
// has made itself, and knows as made, is used as a room. It stands on the target's file system.
// -1 where no room is needed, in a directory that nobody but the running user (and root) may
// change, or where none can be had (a read-only directory, say): the caller then puts the file in
// place by name. The room holds at most one file: the one
// waiting, or the one the last exchange replaced, which the next file to wait there replaces.
int private_room_beside(FolderState& folder, const std::string& target_path);

// Whether a file made beside `target_path` is known to take no ACL entries from its directory:
// the directory was looked at for a room (private_room_beside) and found to need none, to be the
// running user's, and to have no default ACL.
bool new_files_take_no_acl(const FolderState& folder, const std::string& target_path);

// The rooms made for a folder, by the directory part of the targets they serve ("" for the current
// directory). They go, with what was left in them, when the folder's state goes, and by the
// failure report before it ends the process at once. A room left by a killed run stays as it
// is, with the file it held, for the user to look at and remove.
class PrivateRooms {
  public:
    struct Room {
        int parent = AT_FDCWD;  // the directory it stands in (a held one, or the working one)
        std::string name;       // its name beneath `parent`
        int fd = -1;
        // Without a room: the directory is the running user's and has no default ACL.
        bool gives_no_acl = false;
    };

    PrivateRooms() = default;
    PrivateRooms(const PrivateRooms&) = delete;
    PrivateRooms& operator=(const PrivateRooms&) = delete;
    ~PrivateRooms() { clear(); }

    void clear();

    std::map<std::string, Room> by_directory;
};

}  // namespace bildfang::site
