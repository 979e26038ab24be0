#include "platform/site/atomic_copy.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/site/dos_names.h"
#include "platform/site/file_attributes.h"
#include "platform/site/held_directories.h"
#include "platform/site/hidden_names.h"
#include "platform/site/posix_io.h"
#include "platform/site/private_room.h"
#include "platform/site/rename_order.h"
#include "platform/site/site_safety.h"

namespace bildfang::site {
namespace {

constexpr std::size_t kChunkBytes = std::size_t{1} << 30;

// The work files put in place by renaming, by their former names, with what they became.
std::map<std::string, WrittenFile>& handed_over() {
    static std::map<std::string, WrittenFile> files;
    return files;
}

// Whether the last replacement failed for want of room (see last_replacement_found_no_room).
bool g_last_found_no_room = false;

// Notes the errno of a step that failed; keeps it as it was for the caller.
void note_failure(int error) {
    if (is_want_of_room(error)) g_last_found_no_room = true;
}
constexpr int kNameAttempts = 100;

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return path.substr(0, slash + 1);
}

bool falls_back(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
           error == EPERM;
}

enum class Transfer { done, failed, unsupported };

// Copies with `step` until the source is at its end. Some file systems report a size of 0 and
// make the kernel's copy return 0 at once although there are bytes to read: that, too, falls back
// to the next way of copying. A regular source whose size the caller knows ends there, without
// one more call to find its end: a file that grows meanwhile has changed, which its caller checks.
// `copied` counts the bytes moved.
Transfer kernel_copy(const std::function<ssize_t()>& step, bool source_may_have_bytes,
                     std::optional<std::uint64_t> known_size, std::uint64_t& copied) {
    bool moved_any = false;
    for (;;) {
        if (known_size && moved_any && copied >= *known_size) return Transfer::done;
        const ssize_t moved = retry_on_interrupt(step);
        if (moved < 0) {
            return (!moved_any && falls_back(errno)) ? Transfer::unsupported : Transfer::failed;
        }
        if (moved == 0) {
            return (!moved_any && source_may_have_bytes) ? Transfer::unsupported : Transfer::done;
        }
        moved_any = true;
        copied += static_cast<std::uint64_t>(moved);
    }
}

// Whether fstat's size of 0 may hide bytes (pipes, files of /proc), so that a kernel copy that
// moves nothing at once is not taken as the end.
bool may_have_bytes(const struct stat* source) {
    return source == nullptr || !S_ISREG(source->st_mode) || source->st_size > 0;
}

// Copies from the source's position to its end; `copied` counts the bytes. `known_size`: the
// size of a regular source read from its start, where the caller has it.
bool copy_bytes(int source_fd, int target_fd, bool source_may_have_bytes,
                std::optional<std::uint64_t> known_size, std::uint64_t& copied) {
    copied = 0;
    Transfer result = kernel_copy(
        [&] { return ::copy_file_range(source_fd, nullptr, target_fd, nullptr, kChunkBytes, 0); },
        source_may_have_bytes, known_size, copied);
    if (result == Transfer::unsupported) {
        result = kernel_copy([&] { return ::sendfile(target_fd, source_fd, nullptr, kChunkBytes); },
                             source_may_have_bytes, known_size, copied);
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
        copied += static_cast<std::uint64_t>(got);
    }
}

// Whether an unnamed file can be given a name through /proc/self/fd, which linkat needs
// (naming it through its descriptor alone takes a privilege).
bool unnamed_files_can_be_named() {
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

// A file without a name in `directory` (O_TMPFILE), or none where the file system has no such
// files. Should the run be killed while it is being written, it vanishes by itself.
FileDescriptor open_unnamed(const std::string& directory, mode_t mode) {
    if (!unnamed_files_can_be_named()) return FileDescriptor();
    return open_file(directory.empty() ? "." : directory, O_TMPFILE | O_WRONLY, mode);
}

// Gives the unnamed file `fd` the name `path`; errno EEXIST when the name is taken.
bool give_name(int fd, const std::string& path) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const Beneath at = beneath(path);
    return retry_on_interrupt([&] {
               return ::linkat(AT_FDCWD, link.c_str(), at.directory, at.c_str(), AT_SYMLINK_FOLLOW);
           }) == 0;
}

// Opens a new hidden file ".bildfang-XXXXXX" in `directory`, or gives the unnamed file `fd` such
// a name when `fd` is open; the name goes to `temporary`. False when no name could be had.
bool hidden_name(const std::string& directory, mode_t mode, FileDescriptor& out,
                 std::string& temporary) {
    const bool named_already_open = out.is_open();
    for (unsigned attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string candidate = fresh_hidden_name(directory, attempt);
        bool got;
        if (named_already_open) {
            got = give_name(out.get(), candidate);
        } else {
            out = open_file(candidate, O_WRONLY | O_CREAT | O_EXCL, mode);
            got = out.is_open();
        }
        if (got) {
            temporary = candidate;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// What `fd`, written in full, is on disk, once it stands at `path`.
bool take_identity(int fd, const std::string& path, WrittenFile* written) {
    if (written == nullptr) return true;
    struct stat status;
    if (::fstat(fd, &status) != 0) return false;
    *written = WrittenFile{status.st_dev, status.st_ino, static_cast<std::uint64_t>(status.st_size),
                           path};
    return true;
}

// Whether a file may be put at a target that is as `existing` tells (nullopt: none): never over
// a directory. A regular target is replaced only by a file that keeps its owner, group and rights
// (`keeps_target_rights`); one that is read-only, or whose owner the running user cannot give,
// stays as it is. A copy that is to replace one very file replaces nothing else.
bool may_put_in_place(const std::optional<site_safety::FileFacts>& existing,
                      const PlacedFileRights* rights, bool& keeps_target_rights) {
    keeps_target_rights = existing && existing->is_regular();
    if (existing && S_ISDIR(existing->mode)) return false;
    if (rights != nullptr && rights->replaces_nothing && existing) return false;
    if (rights != nullptr && rights->replaces &&
        !(existing && site_safety::same_identity(*rights->replaces, *existing))) {
        return false;
    }
    return !keeps_target_rights ||
           site_safety::may_replace(*existing) == site_safety::Replacing::kAllowed;
}

// The owner and rights a file put at the target takes: those the caller names, or the target's
// own where it is a regular file; none for a new target of a plain copy.
std::optional<std::pair<site_safety::FileFacts, mode_t>> rights_to_give(
    const std::optional<site_safety::FileFacts>& existing, bool keeps_target_rights,
    const PlacedFileRights* rights) {
    if (rights != nullptr) return std::pair{rights->model, rights->permissions};
    if (keeps_target_rights) return std::pair{*existing, site_safety::kPagePermissions};
    return std::nullopt;
}

// A target saved by someone else while its replacement was made keeps that save: it is replaced
// only while it is still the file it was when the replacement began, and, where `bytes` are
// given, still holds them (an edit saved in place within the time stamps' resolution).
bool still_as_it_was(const std::string& target_path, const site_safety::FileFacts& existing,
                     const PageBytes* bytes = nullptr) {
    if (bytes == nullptr) {
        const std::optional<site_safety::FileFacts> now = site_safety::facts_of(target_path);
        return now && site_safety::same_identity(existing, *now);
    }
    site_safety::FileFacts now;
    const FileDescriptor fd(site_safety::open_regular_for_reading(target_path, &now));
    return fd.is_open() && site_safety::same_identity(existing, now) &&
           holds_bytes(fd.get(), *bytes);
}

// Whether the entry `name` of `room` is the target `existing` that the run just moved there
// itself (which moves its change time), still holding `bytes` where they are given. Nobody but
// the run changes the room's names, so one look at the name, or one opening, tells.
bool in_room_as_it_was(int room, const char* name, const site_safety::FileFacts& existing,
                       const PageBytes* bytes) {
    if (bytes == nullptr) {
        struct statx status;
        return ::statx(room, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                       &status) == 0 &&
               site_safety::same_identity_but_change_time(existing,
                                                          site_safety::facts_from(status));
    }
    const FileDescriptor fd(retry_on_interrupt([&] {
        return ::openat(room, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    if (!fd.is_open()) return false;
    const std::optional<site_safety::FileFacts> now = site_safety::facts_of(fd.get());
    return now && site_safety::same_identity_but_change_time(existing, *now) &&
           holds_bytes(fd.get(), *bytes);
}

// What stands in `room` under the waiting name, never followed; nullopt when nothing does.
std::optional<site_safety::FileFacts> waiting_in(int room) {
    struct statx status;
    if (::statx(room, kWaitingInRoom, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                &status) != 0) {
        return std::nullopt;
    }
    return site_safety::facts_from(status);
}

// Gives a work file that took a target's owner and rights, and was then not put in place, the
// owner and rights it had as it was opened (`as_opened`): the running user's, private.
bool take_rights_back(int fd, const site_safety::FileFacts& as_opened) {
    const std::optional<site_safety::FileFacts> now = site_safety::facts_of(fd);
    if (!now) return false;
    site_safety::FileFacts model = as_opened;
    model.access_acl = AccessAcl::from_mode(as_opened.mode);
    return model.access_acl && site_safety::give_owner_and_rights(fd, *now, model, 0777);
}

enum class Exchange { kDone, kTargetChanged, kFailed, kNotSupported };

// Puts the file waiting in `room` in place of the target, which must still be the file
// `existing` and, where they are given, hold `bytes`. The two names are exchanged in one step, so
// the room then holds exactly what stood at the target; where that is not the file checked
// (another one was put under the target's name since the last look, or the page was edited in
// place), the names are exchanged back: that file stands where it was put, untouched, and the
// run's file waits in the room again. The file replaced stays in the room until the next file to
// wait there takes its name (a rename that removes it on the way, in the same step), or the room
// is cleared. With kNotSupported (a file system that cannot exchange names) nothing has changed.
Exchange exchange_with_target(int room, const std::string& target_path,
                              const site_safety::FileFacts& existing, const PageBytes* bytes) {
    const Beneath at = beneath(target_path);
    auto exchange = [&] {
        return retry_on_interrupt([&] {
            return ::renameat2(room, kWaitingInRoom, at.directory, at.c_str(), RENAME_EXCHANGE);
        });
    };
    if (exchange() != 0) {
        if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            return Exchange::kNotSupported;
        }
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
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    struct stat status;
    if (::fstatat(to_directory, to, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT &&
           retry_on_interrupt([&] { return ::renameat(from_directory, from, to_directory, to); }) ==
               0;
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
Exchange replace_through_taking(int room, const std::string& target_path,
                                const site_safety::FileFacts& existing, const PageBytes* bytes) {
    const Beneath at = beneath(target_path);
    const std::size_t slash = at.name.rfind('/');
    const std::string taken = slash == std::string::npos ? at.name : at.name.substr(slash + 1);
    struct stat status;
    if (taken == kWaitingInRoom ||
        ::fstatat(room, taken.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
        return Exchange::kNotSupported;
    }
    if (retry_on_interrupt([&] {
            return ::renameat(at.directory, at.c_str(), room, taken.c_str());
        }) != 0) {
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

// Puts the file waiting in `room` at the target: in exchange for the target `existing` where
// there is one, else under a name nothing has taken meanwhile. Where the file system can do
// neither in one step, by taking the target into the room first; where even that cannot be, by a
// plain rename after the last look at the target. `bytes`, where given, are what the target must
// hold (they were looked at before, the file's status is looked at last).
bool put_in_place_from_room(int room, const std::string& target_path,
                            const std::optional<site_safety::FileFacts>& existing,
                            const PageBytes* bytes) {
    const Beneath at = beneath(target_path);
    auto rename_from_room = [&](unsigned flags) {
        return retry_on_interrupt([&] {
                   return ::renameat2(room, kWaitingInRoom, at.directory, at.c_str(), flags);
               }) == 0;
    };
    if (existing) {
        // The last look catches a target changed in place (its change time moves), the exchange
        // a file put under its name, and the bytes of the file taken an edit saved in place
        // within the time stamps' resolution.
        if (!still_as_it_was(target_path, *existing)) return false;
        Exchange exchanged = exchange_with_target(room, target_path, *existing, bytes);
        if (exchanged == Exchange::kNotSupported) {
            exchanged = replace_through_taking(room, target_path, *existing, bytes);
        }
        if (exchanged != Exchange::kNotSupported) return exchanged == Exchange::kDone;
        return rename_from_room(0);
    }
    if (rename_from_room(RENAME_NOREPLACE)) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    return !site_safety::facts_of(target_path) && rename_from_room(0);
}

// What a replacement of the regular target `existing` takes from it: its facts with its access
// ACL, read from the file that stands at the target now, and in `attribute_source` that file
// where it has extended attributes to copy. nullopt when the target is no longer that file or its
// attributes cannot be read: it is then not replaced. The page as it was taken (`taken`) is not
// read again where it is still the same file to its change time, which any change of its ACL or
// attributes moves, and it had no attributes to copy.
std::optional<site_safety::FileFacts> model_for_replacing(
    const std::string& target_path, const site_safety::FileFacts& existing,
    const std::optional<site_safety::FileFacts>& taken, FileDescriptor& attribute_source) {
    if (taken && taken->access_acl && !taken->other_attributes &&
        site_safety::same_identity(*taken, existing)) {
        return taken;
    }
    attribute_source = open_file(target_path, O_PATH | O_NOFOLLOW);
    if (!attribute_source.is_open()) return std::nullopt;
    const std::optional<site_safety::FileFacts> now = site_safety::facts_of(attribute_source.get());
    if (!now || now->device != existing.device || now->inode != existing.inode) {
        return std::nullopt;
    }
    std::optional<CarriedAttributes> carried =
        read_carried_attributes(attribute_source.get(), now->mode, /*opened_as_path=*/true);
    if (!carried) return std::nullopt;
    if (!carried->other_attributes) attribute_source.reset();
    site_safety::FileFacts model = existing;
    model.access_acl = std::move(carried->access_acl);
    model.other_attributes = carried->other_attributes;
    return model;
}

// Gives the file open as fd the extended attributes the running user may set of the target it
// replaces, open as `attribute_source`; nothing where no target is replaced.
bool copy_extended_attributes_from(const FileDescriptor& attribute_source, int fd) {
    return !attribute_source.is_open() || copy_extended_attributes(attribute_source.get(), fd);
}

// The owner, group and permission bits a file put at the target takes, from a model file.
using Giving = std::optional<std::pair<site_safety::FileFacts, mode_t>>;

// Whether a file may be put at the target at all, and in `giving` what it then takes. A replaced
// target hands on its extended attributes (from `attribute_source`), and its access ACL where the
// caller names no rights of its own. `giving` holds nothing for a new target of a plain copy.
bool what_to_give(const std::string& target_path,
                  const std::optional<site_safety::FileFacts>& existing,
                  const PlacedFileRights* rights, bool& keeps_target_rights,
                  FileDescriptor& attribute_source, Giving& giving) {
    if (!may_put_in_place(existing, rights, keeps_target_rights)) return false;
    giving = rights_to_give(existing, keeps_target_rights, rights);
    if (keeps_target_rights) {
        std::optional<site_safety::FileFacts> model = model_for_replacing(
            target_path, *existing, rights != nullptr ? rights->replaces : std::nullopt,
            attribute_source);
        if (!model) return false;
        if (rights == nullptr) giving->first = std::move(*model);
    }
    return true;
}

// Replaces the target `existing` with a new file made in `room`: written in full by `fill`, given
// its owner and rights by `give_rights` while nobody else can reach it, and exchanged with the
// target (put_in_place_from_room). What is left in the room on a way out is the run's own file.
bool replace_through_room(int room, const std::string& target_path,
                          const std::optional<site_safety::FileFacts>& existing,
                          mode_t creation_mode, const std::function<bool(int)>& fill,
                          const std::function<bool(int)>& give_rights, const PageBytes* bytes) {
    // The room may still hold the page the last exchange replaced: it goes first.
    if (::unlinkat(room, kWaitingInRoom, 0) != 0 && errno != ENOENT) return false;
    auto make_waiting = [&] {
        return FileDescriptor(retry_on_interrupt([&] {
            return ::openat(room, kWaitingInRoom, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                            creation_mode);
        }));
    };
    // A file without a name where the file system has them, so that a kill while it is written
    // leaves nothing; it takes the waiting name once complete.
    FileDescriptor out;
    if (unnamed_files_can_be_named()) {
        out = FileDescriptor(retry_on_interrupt([&] {
            return ::openat(room, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, creation_mode);
        }));
    }
    const bool unnamed = out.is_open();
    if (!unnamed) out = make_waiting();
    if (!out.is_open()) return false;
    struct stat made;
    bool ok = ::fstat(out.get(), &made) == 0 && fill(out.get());
    if (ok && unnamed) {
        const std::string link = "/proc/self/fd/" + std::to_string(out.get());
        ok = retry_on_interrupt([&] {
                 return ::linkat(AT_FDCWD, link.c_str(), room, kWaitingInRoom, AT_SYMLINK_FOLLOW);
             }) == 0;
    }
    const bool named = ok || !unnamed;
    // A file system that orders a rename's data by itself does not for an exchange (a flush,
    // where it needs one, was part of fill).
    if (ok && existing && renames_keep_data_order(existing->device)) start_writing_out(out.get());
    // The target's bytes are looked at before the rights are given, so that only the look at its
    // status stands between those and the exchange, which looks at the bytes once more.
    if (ok && existing && bytes != nullptr) ok = still_as_it_was(target_path, *existing, bytes);
    ok = ok && give_rights(out.get());
    ok = out.close() && ok;
    if (ok && put_in_place_from_room(room, target_path, existing, bytes)) {
        dos_names::note_created(target_path);
        return true;
    }
    // The run's copy goes again, and nothing else: the room holds another file only where a
    // target could not be exchanged back (a disk error in between).
    const std::optional<site_safety::FileFacts> waiting = named ? waiting_in(room) : std::nullopt;
    if (waiting && waiting->device == made.st_dev && waiting->inode == made.st_ino) {
        retry_on_interrupt([&] { return ::unlinkat(room, kWaitingInRoom, 0); });
    }
    return false;
}

bool replace_with(const std::string& target_path,
                  const std::optional<site_safety::FileFacts>& existing, mode_t new_file_mode,
                  const std::function<bool(int)>& fill, WrittenFile* written,
                  const PlacedFileRights* rights = nullptr) {
    g_last_found_no_room = false;
    const bool replacing = existing.has_value();
    const PageBytes* bytes = rights != nullptr ? rights->holds : nullptr;
    bool keeps_target_rights = false;
    FileDescriptor attribute_source;
    Giving giving;
    if (!what_to_give(target_path, existing, rights, keeps_target_rights, attribute_source,
                      giving)) {
        return false;
    }

    auto give_rights = [&](int fd) {
        if (!giving) return true;
        const bool given =
            site_safety::give_owner_and_rights(fd, giving->first, giving->second) &&
            copy_extended_attributes_from(attribute_source, fd);
        // The new owner's quota counts once the file is his: giving it to him fails like a write.
        if (!given) note_failure(errno);
        return given;
    };
    // Only a replaced file needs the flush: without it a crash right after the rename could leave
    // an empty file where the old page stood, unless the file system itself writes the data
    // ahead of the rename by itself. A new file has no old bytes to lose.
    auto fill_whole = [&](int fd) {
        bool ok = fill(fd) && take_identity(fd, target_path, written);
        if (!ok) note_failure(errno);
        if (ok && replacing && !renames_keep_data_order(existing->device)) {
            ok = retry_on_interrupt([&] { return ::fsync(fd); }) == 0;
        }
        return ok;
    };
    const mode_t creation_mode = giving ? 0600 : new_file_mode;
    if (replacing) {
        if (const int room = private_room_beside(target_path); room >= 0) {
            return replace_through_room(room, target_path, existing, creation_mode, fill_whole,
                                        give_rights, bytes);
        }
    }

    // The bytes go to a file without a name where the file system allows, else straight to a
    // hidden one. Until its owner and rights are given, right before it takes the target's name,
    // it is the running user's alone and private.
    const std::string directory = directory_of(target_path);
    FileDescriptor out = open_unnamed(directory, creation_mode);
    const bool unnamed = out.is_open();
    std::string temporary;  // the hidden name, once the file has one
    if (!unnamed && !hidden_name(directory, creation_mode, out, temporary)) return false;

    bool ok = fill_whole(out.get());
    // A new target takes the complete file's name at once. A target that is there can only be
    // replaced in one step by a rename, so the file gets a hidden name first.
    bool in_place = false;
    if (ok && unnamed) {
        if (!replacing) {
            ok = give_rights(out.get());
            in_place = ok && give_name(out.get(), target_path);
        }
        if (ok && !in_place) {
            ok = (replacing || errno == EEXIST) &&
                 hidden_name(directory, creation_mode, out, temporary);
        }
    }
    // The rights come right before the last look at the target, so that nothing but that look
    // stands between the check and the rename.
    if (ok && !in_place) ok = give_rights(out.get());
    if (ok && replacing) ok = still_as_it_was(target_path, *existing, bytes);
    ok = out.close() && ok;
    if (ok && !in_place) {
        ok = retry_on_interrupt([&] { return site::rename_entry(temporary, target_path); }) ==
             0;
    }
    if (ok) {
        dos_names::note_created(target_path);
        return true;
    }
    // A new target named before its closing failed is removed again: it was not there before.
    if (in_place) retry_on_interrupt([&] { return site::remove_entry(target_path); });
    if (!temporary.empty()) retry_on_interrupt([&] { return site::remove_entry(temporary); });
    return false;
}

}  // namespace

bool copy_replacing(int source_fd, mode_t new_file_mode, bool source_may_have_bytes,
                    const std::string& target_path,
                    const std::optional<site_safety::FileFacts>& target, WrittenFile* written,
                    const PlacedFileRights* rights = nullptr) {
    return replace_with(
        target_path, target, new_file_mode,
        [&](int target_fd) {
            std::uint64_t copied = 0;
            return copy_bytes(source_fd, target_fd, source_may_have_bytes, std::nullopt, copied);
        },
        written, rights);
}

// A new file takes the source's permission bits, never an execute or set-ID bit, narrowed by the
// umask: a copy of a private file is private too.
mode_t new_file_mode_for(const struct stat* source) {
    return source != nullptr && S_ISREG(source->st_mode) ? (source->st_mode & 0666) : 0666;
}

bool replace_file_contents(int source_fd, const std::string& target_path,
                           WrittenFile* written) {
    struct stat source;
    const bool known = ::fstat(source_fd, &source) == 0;
    return copy_replacing(source_fd, new_file_mode_for(known ? &source : nullptr),
                          may_have_bytes(known ? &source : nullptr), target_path,
                          site_safety::facts_of(target_path), written);
}

bool replace_file_contents(int source_fd, const site_safety::FileFacts& source,
                           const std::string& target_path,
                           const std::optional<site_safety::FileFacts>& target,
                           WrittenFile* written, const PlacedFileRights* rights) {
    return copy_replacing(source_fd, source.mode & 0666, source.size_bytes > 0, target_path,
                          target, written, rights);
}

bool replace_file_contents(std::string_view bytes, const std::string& target_path) {
    return replace_with(target_path, site_safety::facts_of(target_path), 0666,
                        [&](int target_fd) { return write_all(target_fd, bytes); }, nullptr);
}

bool hand_over_scratch_file(int source_fd, const site_safety::FileFacts& source,
                            const std::string& source_path, const std::string& target_path,
                            const std::optional<site_safety::FileFacts>& existing,
                            WrittenFile* written, bool& fall_back,
                            const PlacedFileRights* rights) {
    fall_back = false;
    // Only a plain file of the running user's own, with no other name, on the target's file
    // system, can simply change its name: anything else is copied, into a new file in the
    // target's own directory.
    g_last_found_no_room = false;
    if (!source.is_regular() || source.links != 1 ||
        source.owner != site_safety::RunningUser::current().user ||
        (existing && existing->device != source.device)) {
        fall_back = true;
        return false;
    }
    const bool replacing = existing.has_value();
    const PageBytes* bytes = rights != nullptr ? rights->holds : nullptr;
    bool keeps_target_rights = false;
    FileDescriptor attribute_source;
    Giving giving;
    if (!what_to_give(target_path, existing, rights, keeps_target_rights, attribute_source,
                      giving)) {
        return false;
    }
    bool ok = true;
    if (replacing && !renames_keep_data_order(existing->device)) {
        ok = retry_on_interrupt([&] { return ::fsync(source_fd); }) == 0;
    }
    // The work file waits in the room for its exchange with the target, and only the very file
    // that was opened and written goes there: one put under the work file's name since is sent
    // back, and the bytes are copied from the open file instead.
    const Beneath source_place = beneath(source_path);
    const int room = ok ? private_room_beside(target_path) : -1;
    auto back_to_its_name = [&] {
        retry_on_interrupt([&] {
            return ::renameat(room, kWaitingInRoom, source_place.directory, source_place.c_str());
        });
    };
    if (room >= 0) {
        if (retry_on_interrupt([&] {
                return ::renameat(source_place.directory, source_place.c_str(), room,
                                  kWaitingInRoom);
            }) != 0) {
            fall_back = errno == EXDEV;
            return false;
        }
        const std::optional<site_safety::FileFacts> waiting = waiting_in(room);
        if (!waiting || waiting->device != source.device || waiting->inode != source.inode) {
            back_to_its_name();
            fall_back = true;
            return false;
        }
    }
    // In the room the target's bytes are looked at before the rights are given (the exchange
    // looks at them once more); without one, right before the rename, as its last look.
    if (ok && room >= 0 && replacing && bytes != nullptr) {
        ok = still_as_it_was(target_path, *existing, bytes);
    }
    // The rights the copy would have had come right before the last looks and the rename, so
    // that the work file carries them for as short a time as can be; a new target of a plain
    // copy keeps the work file's own (private) bits, as a copy of it would get.
    bool given = false;
    if (ok && giving) {
        given = true;
        ok = site_safety::give_owner_and_rights(source_fd, source, giving->first, giving->second) &&
             copy_extended_attributes_from(attribute_source, source_fd);
        if (!ok) note_failure(errno);
    }
    if (ok && room >= 0) {
        if (replacing && renames_keep_data_order(existing->device)) start_writing_out(source_fd);
        ok = put_in_place_from_room(room, target_path, existing, bytes);
    } else if (ok) {
        // Without a room: only over the target as it was, and only the file that was written.
        if (replacing) ok = still_as_it_was(target_path, *existing, bytes);
        if (ok) {
            const std::optional<site_safety::FileFacts> named = site_safety::facts_of(source_path);
            ok = named && named->device == source.device && named->inode == source.inode;
        }
        if (ok && retry_on_interrupt([&] {
                return site::rename_entry(source_path, target_path);
            }) != 0) {
            ok = false;
            fall_back = errno == EXDEV;
        }
    }
    if (ok) {
        dos_names::note_renamed(source_path, target_path);
        const WrittenFile put{source.device, source.inode, source.size_bytes, target_path};
        handed_over().insert_or_assign(source_path, put);
        if (written != nullptr) *written = put;
        return true;
    }
    // A work file that was given another owner's rights is never used again: the next page gets
    // a new one. It goes back under its name, for the caller to copy from or to measure, only
    // with the rights it had before: it took the others in the room, where nobody else could open
    // it.
    if (given) site_safety::never_write_again(source);
    if (room >= 0 && given && !take_rights_back(source_fd, source)) {
        retry_on_interrupt([&] { return ::unlinkat(room, kWaitingInRoom, 0); });
    } else if (room >= 0) {
        back_to_its_name();
    }
    return false;
}

bool holds_bytes(int fd, const PageBytes& bytes) {
    constexpr std::uint64_t kLargestPiece = 64 * 1024;
    const std::size_t largest = static_cast<std::size_t>(std::min(bytes.size, kLargestPiece));
    // The last piece is read with one byte more than it has: a file longer than the page shows
    // there, without a read of its own. The buffers come from the heap, where running out of
    // memory is reported, not from a stack that might have to grow.
    const std::unique_ptr<char[]> theirs = std::make_unique_for_overwrite<char[]>(largest + 1);
    std::unique_ptr<char[]> ours;
    auto read_piece = [](int from, char* into, std::size_t asked, std::uint64_t offset,
                         std::size_t wanted) {
        // At least one read, so that the byte asked for beyond the end is asked for at all.
        std::size_t got = 0;
        do {
            const ssize_t n = retry_on_interrupt([&] {
                return ::pread(from, into + got, asked - got, static_cast<off_t>(offset + got));
            });
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        } while (got < wanted);
        return got;
    };
    for (std::uint64_t offset = 0;;) {
        const std::uint64_t left = bytes.size - offset;
        const std::size_t piece = static_cast<std::size_t>(std::min(left, kLargestPiece));
        const bool last = left <= kLargestPiece;
        if (read_piece(fd, theirs.get(), piece + (last ? 1 : 0), offset, piece) != piece) {
            return false;
        }
        // What the run holds in memory is compared there; the rest is read from its copy.
        const std::size_t in_head =
            offset < bytes.head.size()
                ? std::min<std::size_t>(piece, static_cast<std::size_t>(bytes.head.size() - offset))
                : 0;
        if (in_head > 0 && std::memcmp(theirs.get(), bytes.head.data() + offset, in_head) != 0) {
            return false;
        }
        if (in_head < piece) {
            const std::size_t rest = piece - in_head;
            if (!ours) ours = std::make_unique_for_overwrite<char[]>(largest);
            if (read_piece(bytes.fd, ours.get(), rest, offset + in_head, rest) != rest ||
                std::memcmp(theirs.get() + in_head, ours.get(), rest) != 0) {
                return false;
            }
        }
        if (last) return true;
        offset += piece;
    }
}

bool last_replacement_found_no_room() { return g_last_found_no_room; }

void forget_replacement_room() { g_last_found_no_room = false; }

void restore_handed_over_work_files() {
    for (const auto& [work_path, put] : handed_over()) {
        // A name taken since (the next page's work file) is that file's.
        if (site_safety::facts_of(work_path)) continue;
        site_safety::FileFacts facts;
        FileDescriptor source(site_safety::open_regular_for_reading(put.path, &facts));
        if (source.is_open() && !put.is(facts)) source.close();
        FileDescriptor restored(site_safety::open_scratch_file(
            work_path, O_WRONLY, site_safety::ScratchKind::kPrivate, nullptr, true));
        if (!restored.is_open()) continue;
        dos_names::note_created(work_path);
        std::uint64_t copied = 0;
        if (source.is_open()) {
            copy_bytes(source.get(), restored.get(), true, facts.size_bytes, copied);
        }
    }
    handed_over().clear();
}

bool write_scratch_file_contents(int source_fd, const site_safety::FileFacts& source,
                                 const std::string& target_path, WrittenFile* written,
                                 FileDescriptor* kept) {
    // Written over from its start and cut to the copy's length at the end, not emptied first:
    // ext4 writes out a file cut to length 0 when it is closed (auto_da_alloc), which costs a
    // page run more than all its other writes.
    site_safety::ScratchOpening opening;
    // Opened for reading as well where it is to be kept, so that its next reader can take it
    // over.
    bool readable = false;
    FileDescriptor out(kept != nullptr
                           ? site_safety::open_scratch_file_readable(target_path, 0, &opening,
                                                                     readable)
                           : site_safety::open_scratch_file(target_path, O_WRONLY,
                                                            site_safety::ScratchKind::kPrivate,
                                                            &opening));
    if (!readable) kept = nullptr;
    if (!out.is_open()) return false;
    if (opening.created) dos_names::note_created(target_path);
    std::uint64_t copied = 0;
    bool ok = copy_bytes(source_fd, out.get(), source.size_bytes > 0, source.size_bytes, copied);
    if (ok && opening.facts.size_bytes > copied) {
        ok = retry_on_interrupt(
                 [&] { return ::ftruncate(out.get(), static_cast<off_t>(copied)); }) == 0;
    }
    if (!ok) note_failure(errno);
    if (ok && written != nullptr) {
        *written = WrittenFile{opening.facts.device, opening.facts.inode, copied, target_path};
    }
    if (ok && kept != nullptr) {
        *kept = std::move(out);
        return true;
    }
    // A deferred write error shows here (a network file system's quota, say).
    if (!out.close()) {
        note_failure(errno);
        return false;
    }
    return ok;
}

}  // namespace bildfang::site
