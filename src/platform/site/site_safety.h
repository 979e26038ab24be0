// The rules that keep a run safe in a directory that others share: which file may be taken as a
// page, which may be replaced and with what owner and rights, what a work file must be. The page
// run, publishing and the embedded copy all ask here, so that they never disagree.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/site/file_attributes.h"
#include "platform/site/posix_io.h"

namespace bildfang::site {
class FolderState;
}

namespace bildfang::site_safety {

using site::FolderState;

// What the rules need to know of a file, as lstat (or fstat) and the file's attribute flags tell.
struct FileFacts {
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    nlink_t links = 0;
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size_bytes = 0;
    std::int64_t modified_seconds = 0;
    std::uint32_t modified_nanoseconds = 0;
    std::int64_t changed_seconds = 0;  // the change time (ctime)
    std::uint32_t changed_nanoseconds = 0;
    struct Time {
        std::int64_t seconds = 0;
        std::uint32_t nanoseconds = 0;
        bool operator==(const Time&) const = default;
    };
    std::optional<Time> born;  // the birth time, where the file system gives one
    bool immutable_or_append_only = false;
    // Its access ACL, where it was read (a page as it was taken, a target about to be replaced);
    // a status call alone does not read it.
    std::optional<site::AccessAcl> access_acl;
    // Read with it: whether the file has extended attributes besides its ACLs.
    bool other_attributes = false;

    bool is_regular() const;
};

// The facts statx gave of a file.
FileFacts facts_from(const struct statx& status);

// The entry itself, never what a symbolic link names; nullopt when there is none.
std::optional<FileFacts> facts_of(const FolderState& folder, const std::string& posix_path);
// The file open as fd.
std::optional<FileFacts> facts_of(int fd);

// A page is the file it was when it was taken: the same file (device and inode) with the same
// size, modification time, change time and (where both facts have one) birth time. An edit saved
// in place or by a rename, or a swap, changes one, also within the same second of the clock or
// with the modification time put back.
bool same_identity(const FileFacts& taken, const FileFacts& now);
// The same but for the change time: for a file that the run itself has just renamed, which moves
// it.
bool same_identity_but_change_time(const FileFacts& taken, const FileFacts& now);

// Who runs the tool: what the file system lets him do.
struct RunningUser {
    uid_t user = 0;
    std::vector<gid_t> groups;  // the effective group and the supplementary ones

    bool is_root() const { return user == 0; }
    bool is_member_of(gid_t group) const;
    // Root gives a new file any owner and group; anyone else only himself and a group he
    // belongs to.
    bool can_give(uid_t owner, gid_t group) const;
    // Read once; it does not change during a run.
    static const RunningUser& current();
};

enum class Replacing {
    kAllowed,
    kReadOnly,      // no write bit for the running user (for root: none at all), or immutable or
                    // append-only
    kOwnerNotKept,  // the running user cannot give a new file this owner or group
};

// Whether a regular file with these facts may be replaced by a new file renamed over it that
// gets its owner, group and permission bits.
Replacing may_replace(const FileFacts& target, const RunningUser& user = RunningUser::current());

enum class Taking {
    kTaken,
    kUnreadable,  // gone, not a regular file, or not readable for the running user
    kAmbiguous,   // more than one entry has the name without regard to letter case
    kReadOnly,    // may not be replaced (may_replace)
};

// Whether the page `name` of the directory `posix_directory` ("" for the current one) may be
// taken: the one entry of that name in any letter case, a regular file the running user can
// read and may replace, with an access ACL that can be read, so that its replacement keeps it
// (kReadOnly when it cannot). When it may, `path` and `facts` tell the page as it is now, its
// access ACL included, and `opened` holds it open for reading: the one opening of the page, which
// the copy-in reads and the later looks at it compare with.
Taking take_page(FolderState& folder, const std::string& posix_directory, std::string_view name,
                 std::string& path, FileFacts& facts, site::FileDescriptor& opened);

// Whether a copy could have replaced the file at `posix_path` by the rules: a regular file that
// may be replaced, or none, in a directory the running user may write.
bool replaceable_at(const FolderState& folder, const std::string& posix_path);

// Gives the file open as fd the owner and group of `model` and model's permission bits within
// `permission_mask` (never a set-ID bit), where they differ; where model's access ACL was read,
// that ACL within the mask too, in place of any the file had (a directory's default ACL).
// Returns false when the running user cannot give that owner or group (see may_replace) or a
// change failed.
bool give_owner_and_rights(int fd, const FileFacts& model, mode_t permission_mask);
// The same for a file whose facts, as it is open, the caller has already;
// `made_without_acl_entries`: the file is known to have taken no ACL entries when it was made.
bool give_owner_and_rights(int fd, const FileFacts& facts, const FileFacts& model,
                           mode_t permission_mask, bool made_without_acl_entries = false);

// Permission bits a replaced page keeps, and those an image page takes from its page.
inline constexpr mode_t kPagePermissions = 0777;
inline constexpr mode_t kImagePagePermissions = 0666;

// Whether a path names one of the tool's six work files in the current directory (bildfang.dir,
// .inp, .out, .img, .lnk, .lns, in any letter case): its own scratch files, written in place,
// private to the running user. Any other name (bildfang.htm, a work file's name in another
// directory) is a file like any other, replaced atomically with its owner and rights.
bool is_work_file_name(std::string_view path);

// Whether the path names a work file that the page run makes anew for every page and that only
// the copy putting it in place reads: the annotated page and the image page being built
// ("bildfang.out", "bildfang.img", in any letter case). Such a file may be put in place by
// renaming it instead of copying it.
bool is_made_anew_for_each_page(std::string_view path);

// What the run knows of its work files: those it has made or opened to write, and those it must
// never write again. Part of a folder's state.
class WorkFileRecord {
  public:
    struct Own {
        std::string name;  // folded to lower case
        dev_t device;
        ino_t inode;
        // Where known: a file made under a recycled inode number is born later.
        std::optional<FileFacts::Time> born;
    };
    struct Identity {
        dev_t device;
        ino_t inode;
    };
    std::vector<Own> own;
    std::vector<Identity> not_to_write;
};

// The work files the run has made or opened to write, by name (in any letter case): what a
// command that reads one (the source of a copy-out, the input of the sort) must find under that
// name, so that a file put there by someone else since is never taken for the run's own.
void note_own_work_file(FolderState& folder, const std::string& posix_path, const FileFacts& facts);
// Whether the file open with these facts may be read as the work file at `posix_path`: it is the
// one the run noted there, or the run has noted none there.
bool is_own_work_file(const FolderState& folder, const std::string& posix_path,
                      const FileFacts& facts);

// A work file that was given another owner's rights or other permission bits (a hand-over that
// then failed): whoever could open it meanwhile may hold it, so it is never written again. The
// next opening of its name for writing makes a new file.
void never_write_again(FolderState& folder, const FileFacts& facts);

enum class ScratchKind {
    kPrivate,  // a work file: readable and writable by its owner only
    // The transfer script: made private, but the user's own keeps the rights he gave it.
    kKeepsOwnRights,
};

// Opens a file that the tool writes in place (a work file, the transfer script) with `flags`
// (O_WRONLY or O_RDWR, optionally O_TRUNC). Never waits (a FIFO in its place), never follows a
// symbolic link and never writes through a hard link: a file with more than one link, or one of
// another owner, is removed and made anew before anything is written or cut (where it cannot be
// removed, -1 with the errno of the removal). A file made is 0600 with no ACL entries of its own,
// whatever the umask and the directory's default ACL would give it; a private file that was there
// gets mode 0600 too. Returns the descriptor,
// or -1 with errno set; EACCES when the name is taken by something that is not a regular file (a
// directory, a FIFO, a device). `opening`, where given, tells whether the file was made and what
// it is, as opened.
struct ScratchOpening {
    bool created = false;
    FileFacts facts;
};
// `probably_missing`: the caller has just found no entry at the path, so that making the file is
// tried first.
int open_scratch_file(FolderState& folder, const std::string& posix_path, int flags,
                      ScratchKind kind, ScratchOpening* opening = nullptr,
                      bool probably_missing = false);

// open_scratch_file for a private work file, opened for reading and writing where the running
// user may read it and for writing only where its owner has made it write-only (`readable` tells
// which); `flags` adds to the access mode (O_APPEND, O_TRUNC).
int open_scratch_file_readable(FolderState& folder, const std::string& posix_path, int flags,
                               ScratchOpening* opening, bool& readable);

// Opens a file for reading without waiting and without following a symbolic link; -1 with errno
// EACCES when it is not a regular file.
int open_regular_for_reading(const FolderState& folder, const std::string& posix_path,
                             FileFacts* facts = nullptr);

}  // namespace bildfang::site_safety
