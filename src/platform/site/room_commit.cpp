#include "platform/site/room_commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/site/held_directories.h"
#include "platform/site/last_look.h"
#include "platform/site/posix_io.h"
#include "platform/site/private_room.h"

namespace bildfang::site {
namespace {

bool cannot_in_one_step(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

enum class Exchange { kDone, kTargetChanged, kFailed, kNotSupported };

Placing placing_of(Exchange exchanged) {
    switch (exchanged) {
        case Exchange::kDone:
            return Placing::kPlaced;
        case Exchange::kTargetChanged:
            return Placing::kTargetChanged;
        case Exchange::kFailed:
        case Exchange::kNotSupported:
            break;
    }
    return Placing::kFailed;
}

// Puts the file waiting in `room` in place of the target, which must still be the file
// `existing` and, where they are given, hold `bytes`. The two names are exchanged in one step, so
// the room then holds exactly what stood at the target; where that is not the file checked
// (another one was put under the target's name since the last look, or the page was edited in
// place), the names are exchanged back: that file stands where it was put, untouched, and the
// run's file waits in the room again. The file replaced stays in the room until the next file to
// wait there takes its name (a rename that removes it on the way, in the same step), or the room
// is cleared. With kNotSupported (a file system that cannot exchange names) nothing has changed.
Exchange exchange_with_target(const FolderState& folder, int room, const std::string& target_path,
                              const site_safety::FileFacts& existing, const PageBytes* bytes) {
    const Beneath at = beneath(folder, target_path);
    auto exchange = [&] {
        return retry_on_interrupt([&] {
            return ::renameat2(room, kWaitingInRoom, at.directory, at.c_str(), RENAME_EXCHANGE);
        });
    };
    if (exchange() != 0) {
        if (cannot_in_one_step(errno)) return Exchange::kNotSupported;
        return errno == ENOENT ? Exchange::kTargetChanged : Exchange::kFailed;
    }
    // The exchange moved the change time of the file it took: the last look compared that.
    if (in_room_as_it_was(room, kWaitingInRoom, existing, bytes)) return Exchange::kDone;
    exchange();
    return Exchange::kTargetChanged;
}

// Gives the file `from` beneath `from_directory` the name `to` beneath `to_directory` where no
// entry has that name, and never replaces one: by a link (the name `from` then goes), else, on a
// file system without links, by a rename that replaces nothing. Only where the file system has
// neither is it a plain rename, right after a look that found the name free. False with errno
// EEXIST where the name is taken.
bool name_without_replacing(int from_directory, const char* from, int to_directory,
                            const char* to) {
    if (retry_on_interrupt([&] { return ::linkat(from_directory, from, to_directory, to, 0); }) ==
        0) {
        retry_on_interrupt([&] { return ::unlinkat(from_directory, from, 0); });
        return true;
    }
    if (errno == EEXIST) return false;
    if (retry_on_interrupt([&] {
            return ::renameat2(from_directory, from, to_directory, to, RENAME_NOREPLACE);
        }) == 0) {
        return true;
    }
    if (!cannot_in_one_step(errno)) return false;
    struct stat status;
    if (::fstatat(to_directory, to, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT && retry_on_interrupt([&] {
                                  return ::renameat(from_directory, from, to_directory, to);
                              }) == 0;
}

// Puts the file waiting in `room` in place of the target `existing` where the file system cannot
// exchange two names (FUSE, NFS). The target is renamed into the room, under its own name, and
// checked there (the file it was, holding `bytes` where they are given); the waiting file then
// takes the target's name by a link, which fails where a file stands there again (an editor's
// save, say). So no file is ever replaced that the run did not check. A target that is not as it
// was goes back to its name in the same way; where a file stands at the name by then, the target
// stays in the room, which then stays beside the pages when the run ends, with it. kNotSupported:
// the room cannot take the target under its own name (its waiting name, or a file a killed run
// left there); nothing has changed.
Exchange replace_through_taking(const FolderState& folder, int room, const std::string& target_path,
                                const site_safety::FileFacts& existing, const PageBytes* bytes) {
    const Beneath at = beneath(folder, target_path);
    const std::size_t slash = at.name.rfind('/');
    const std::string taken = slash == std::string::npos ? at.name : at.name.substr(slash + 1);
    struct stat status;
    if (taken == kWaitingInRoom ||
        ::fstatat(room, taken.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
        return Exchange::kNotSupported;
    }
    if (retry_on_interrupt(
            [&] { return ::renameat(at.directory, at.c_str(), room, taken.c_str()); }) != 0) {
        return errno == ENOENT ? Exchange::kTargetChanged : Exchange::kFailed;
    }
    // The run's file, where it is not put in place, still waits in the room.
    auto put_back = [&] { name_without_replacing(room, taken.c_str(), at.directory, at.c_str()); };
    if (!in_room_as_it_was(room, taken.c_str(), existing, bytes)) {
        put_back();
        return Exchange::kTargetChanged;
    }
    if (name_without_replacing(room, kWaitingInRoom, at.directory, at.c_str())) {
        // The page replaced goes, as it would under a rename.
        retry_on_interrupt([&] { return ::unlinkat(room, taken.c_str(), 0); });
        return Exchange::kDone;
    }
    // A file put under the name since is newer than the page taken, which stays in the room.
    if (errno == EEXIST) return Exchange::kTargetChanged;
    put_back();
    return Exchange::kFailed;
}

}  // namespace

std::optional<site_safety::FileFacts> waiting_in(int room) {
    struct statx status;
    if (::statx(room, kWaitingInRoom, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                &status) != 0) {
        return std::nullopt;
    }
    return site_safety::facts_from(status);
}

Placing put_in_place_from_room(const FolderState& folder, int room, const std::string& target_path,
                               const std::optional<site_safety::FileFacts>& existing,
                               const PageBytes* bytes) {
    const Beneath at = beneath(folder, target_path);
    auto rename_from_room = [&](unsigned flags) {
        return retry_on_interrupt([&] {
                   return ::renameat2(room, kWaitingInRoom, at.directory, at.c_str(), flags);
               }) == 0;
    };
    if (existing) {
        // The last look catches a target changed in place (its change time moves), the exchange
        // a file put under its name, and the bytes of the file taken an edit saved in place
        // within the time stamps' resolution.
        if (!still_as_it_was(folder, target_path, *existing)) return Placing::kTargetChanged;
        Exchange exchanged = exchange_with_target(folder, room, target_path, *existing, bytes);
        if (exchanged == Exchange::kNotSupported) {
            exchanged = replace_through_taking(folder, room, target_path, *existing, bytes);
        }
        if (exchanged != Exchange::kNotSupported) return placing_of(exchanged);
        return rename_from_room(0) ? Placing::kPlaced : Placing::kFailed;
    }
    // A new target's name taken meanwhile holds another's file, which stays.
    if (rename_from_room(RENAME_NOREPLACE)) return Placing::kPlaced;
    if (errno == EEXIST) return Placing::kTargetChanged;
    if (!cannot_in_one_step(errno)) return Placing::kFailed;
    if (site_safety::facts_of(folder, target_path)) return Placing::kTargetChanged;
    return rename_from_room(0) ? Placing::kPlaced : Placing::kFailed;
}

}  // namespace bildfang::site
