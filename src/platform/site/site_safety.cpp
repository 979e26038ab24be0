#include "platform/site/site_safety.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/site/ascii_case.h"
#include "platform/site/dos_names.h"
#include "platform/site/file_attributes.h"
#include "platform/site/folder_state.h"
#include "platform/site/held_directories.h"
#include "platform/site/posix_io.h"
#include "platform/site/work_files.h"

namespace bildfang::site_safety {
namespace {

using site::retry_on_interrupt;

constexpr int kRemakeAttempts = 8;
constexpr mode_t kPrivateMode = 0600;

}  // namespace

FileFacts facts_from(const struct statx& status) {
    FileFacts facts;
    facts.mode = status.stx_mode;
    facts.owner = status.stx_uid;
    facts.group = status.stx_gid;
    facts.links = status.stx_nlink;
    facts.device = makedev(status.stx_dev_major, status.stx_dev_minor);
    facts.inode = status.stx_ino;
    facts.size_bytes = status.stx_size;
    facts.modified_seconds = status.stx_mtime.tv_sec;
    facts.modified_nanoseconds = status.stx_mtime.tv_nsec;
    facts.changed_seconds = status.stx_ctime.tv_sec;
    facts.changed_nanoseconds = status.stx_ctime.tv_nsec;
    if ((status.stx_mask & STATX_BTIME) != 0) {
        facts.born = FileFacts::Time{status.stx_btime.tv_sec, status.stx_btime.tv_nsec};
    }
    constexpr std::uint64_t kFlags = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    facts.immutable_or_append_only =
        (status.stx_attributes_mask & kFlags & status.stx_attributes) != 0;
    return facts;
}

namespace {

std::optional<FileFacts> statx_facts(int directory_fd, const char* path, int flags) {
    struct statx status;
    if (retry_on_interrupt([&] {
            return ::statx(directory_fd, path, flags | AT_STATX_SYNC_AS_STAT,
                           STATX_BASIC_STATS | STATX_BTIME, &status);
        }) != 0) {
        return std::nullopt;
    }
    return facts_from(status);
}

bool write_bit_for(const FileFacts& facts, const RunningUser& user) {
    if (user.is_root()) return (facts.mode & 0222) != 0;
    if (facts.owner == user.user) return (facts.mode & S_IWUSR) != 0;
    if (user.is_member_of(facts.group)) return (facts.mode & S_IWGRP) != 0;
    return (facts.mode & S_IWOTH) != 0;
}

// A scratch file the running user cannot trust: another name would see what the tool writes into
// it, or another owner could read it, or rewrite it (the transfer script above all) once written,
// or it has carried another's rights.
// A file never to be written again is made anew once; the number of its inode is then free for
// any new file, which must not be taken for it.
bool must_be_made_anew(FolderState& folder, const FileFacts& facts) {
    if (facts.links != 1 || facts.owner != RunningUser::current().user) return true;
    std::vector<WorkFileRecord::Identity>& tainted = folder.work_files.not_to_write;
    for (auto file = tainted.begin(); file != tainted.end(); ++file) {
        if (file->device == facts.device && file->inode == facts.inode) {
            tainted.erase(file);
            return true;
        }
    }
    return false;
}

// Gives the file just made, open as fd with mode `mode`, mode 0600 and no ACL entries beyond it.
bool made_private(int fd, mode_t mode) {
    const std::optional<site::AccessAcl> minimal = site::AccessAcl::from_mode(kPrivateMode);
    return minimal && minimal->give_to(fd, mode, 0777);
}

int open_flags_for_scratch(int flags) {
    return (flags & ~O_TRUNC) | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
}

// errno for a name taken by something else than a regular file, found at or after the opening.
int not_regular_error(const FolderState& folder, const std::string& posix_path, int open_error) {
    const std::optional<FileFacts> facts = facts_of(folder, posix_path);
    if (facts && !facts->is_regular() && !S_ISLNK(facts->mode)) return EACCES;
    return open_error;
}

}  // namespace

bool FileFacts::is_regular() const {
    return S_ISREG(mode);
}

bool RunningUser::is_member_of(gid_t group) const {
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

bool RunningUser::can_give(uid_t owner, gid_t group) const {
    return is_root() || (owner == user && is_member_of(group));
}

const RunningUser& RunningUser::current() {
    static const RunningUser running = [] {
        RunningUser found{::geteuid(), {::getegid()}};
        const int count = ::getgroups(0, nullptr);
        if (count > 0) {
            std::vector<gid_t> supplementary(static_cast<std::size_t>(count));
            const int got = ::getgroups(count, supplementary.data());
            if (got > 0) {
                found.groups.insert(found.groups.end(), supplementary.begin(),
                                    supplementary.begin() + got);
            }
        }
        return found;
    }();
    return running;
}

std::optional<FileFacts> facts_of(const FolderState& folder, const std::string& posix_path) {
    const site::Beneath at =
        site::beneath(folder, posix_path.empty() ? std::string(".") : posix_path);
    return statx_facts(at.directory, at.c_str(), AT_SYMLINK_NOFOLLOW);
}

std::optional<FileFacts> facts_of(int fd) {
    return statx_facts(fd, "", AT_EMPTY_PATH);
}

bool same_identity_but_change_time(const FileFacts& taken, const FileFacts& now) {
    // The birth time tells a new file under a recycled inode number. Only where both facts have
    // it is the birth time known.
    const bool same_birth = !taken.born || !now.born || *taken.born == *now.born;
    return taken.device == now.device && taken.inode == now.inode &&
           taken.size_bytes == now.size_bytes && taken.modified_seconds == now.modified_seconds &&
           taken.modified_nanoseconds == now.modified_nanoseconds && same_birth;
}

bool same_identity(const FileFacts& taken, const FileFacts& now) {
    // The change time moves with every write and cannot be set back.
    return same_identity_but_change_time(taken, now) &&
           taken.changed_seconds == now.changed_seconds &&
           taken.changed_nanoseconds == now.changed_nanoseconds;
}

Replacing may_replace(const FileFacts& target, const RunningUser& user) {
    if (target.immutable_or_append_only || !write_bit_for(target, user)) {
        return Replacing::kReadOnly;
    }
    if (!user.can_give(target.owner, target.group)) return Replacing::kOwnerNotKept;
    return Replacing::kAllowed;
}

bool give_owner_and_rights(int fd, const FileFacts& model, mode_t permission_mask) {
    const std::optional<FileFacts> now = facts_of(fd);
    return now && give_owner_and_rights(fd, *now, model, permission_mask);
}

bool give_owner_and_rights(int fd, const FileFacts& facts, const FileFacts& model,
                           mode_t permission_mask, bool made_without_acl_entries) {
    const FileFacts* now = &facts;
    if ((model.owner != now->owner || model.group != now->group) &&
        (!RunningUser::current().can_give(model.owner, model.group) ||
         retry_on_interrupt([&] { return ::fchown(fd, model.owner, model.group); }) != 0)) {
        return false;
    }
    // A change of owner clears the set-ID bits, so the bits are set after it.
    if (model.access_acl) {
        return model.access_acl->give_to(fd, now->mode, permission_mask, made_without_acl_entries);
    }
    const mode_t bits = model.mode & permission_mask & 0777;
    return (now->mode & 07777) == bits ||
           retry_on_interrupt([&] { return ::fchmod(fd, bits); }) == 0;
}

Taking take_page(FolderState& folder, const std::string& posix_directory, std::string_view name,
                 std::string& path, FileFacts& facts, site::FileDescriptor& opened) {
    struct statx status;
    const std::vector<std::string> entries =
        dos_names::entries_matching(folder, posix_directory, name, &status);
    if (entries.size() > 1) return Taking::kAmbiguous;
    if (entries.empty()) return Taking::kUnreadable;
    const FileFacts found = facts_from(status);
    if (!found.is_regular()) return Taking::kUnreadable;
    if (may_replace(found) != Replacing::kAllowed) return Taking::kReadOnly;
    // Opened once, for reading, without following a link and without waiting, so that the
    // descriptor serves every later look at the page. The ACL is read from the entry that was
    // looked at, never from what a link there names.
    site::FileDescriptor entry(retry_on_interrupt([&] {
        return site::open_entry(folder, entries.front(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    const bool held = entry.is_open();
    if (!held) {
        // An opening that failed (too many files open, say) is no verdict on the page: it is
        // looked at as a name, and the copy-in opens it as before and meets what it meets.
        if (site::access_entry(folder, entries.front(), R_OK) != 0) return Taking::kUnreadable;
        entry = site::FileDescriptor(retry_on_interrupt([&] {
            return site::open_entry(folder, entries.front(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        }));
    }
    const std::optional<FileFacts> now = entry.is_open() ? facts_of(entry.get()) : std::nullopt;
    if (!now || now->device != found.device || now->inode != found.inode) {
        return Taking::kUnreadable;
    }
    std::optional<site::CarriedAttributes> carried =
        site::read_carried_attributes(entry.get(), now->mode, /*opened_as_path=*/!held);
    if (!carried) return Taking::kReadOnly;
    path = entries.front();
    facts = found;
    facts.access_acl = std::move(carried->access_acl);
    facts.other_attributes = carried->other_attributes;
    if (held) opened = std::move(entry);
    return Taking::kTaken;
}

bool replaceable_at(const FolderState& folder, const std::string& posix_path) {
    const std::optional<FileFacts> facts = facts_of(folder, posix_path);
    if (facts && (!facts->is_regular() || may_replace(*facts) != Replacing::kAllowed)) {
        return false;
    }
    const std::size_t slash = posix_path.rfind('/');
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : posix_path.substr(0, slash);
    return site::access_entry(folder, directory, W_OK | X_OK) == 0;
}

namespace {

// The six work files share one stem and a dot and differ in three letters after it, so that a
// name is one of them when it is that long, its stem matches and its three letters are one of
// six: a test the run makes about thirteen times a page.
constexpr std::string_view kWorkFileStem = "bildfang.";
constexpr std::size_t kWorkFileNameLength = kWorkFileStem.size() + 3;

constexpr bool is_lower_letter(char c) {
    return c >= 'a' && c <= 'z';
}

constexpr bool has_the_shared_form(std::string_view name) {
    if (name.size() != kWorkFileNameLength || name.substr(0, kWorkFileStem.size()) != kWorkFileStem)
        return false;
    for (const char c : name) {
        if (c != '.' && !is_lower_letter(c)) return false;
    }
    return true;
}
static_assert(std::all_of(work_files::kAll.begin(), work_files::kAll.end(), has_the_shared_form),
              "the work-file name test relies on one stem of letters and three letters after it");

// The eight letters of the stem as one word in the machine's byte order, lower case.
constexpr std::size_t kLetters = 8;
static_assert(kWorkFileStem.size() == kLetters + 1);
constexpr std::uint64_t kStemLetters = [] {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < kLetters; ++i) {
        const std::size_t byte = std::endian::native == std::endian::little ? i : kLetters - 1 - i;
        word |= static_cast<std::uint64_t>(static_cast<unsigned char>(kWorkFileStem[i]))
                << (8 * byte);
    }
    return word;
}();

// A letter of the stem or the extension in either case, as lower case; other bytes become bytes
// no lower-case letter equals (OR-ing 20h maps only 'A'-'Z' and 'a'-'z' onto 'a'-'z').
constexpr std::uint32_t extension_key(char a, char b, char c) {
    const auto folded = [](char letter) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(letter) | 0x20u);
    };
    return folded(a) << 16 | folded(b) << 8 | folded(c);
}

constexpr std::array<std::uint32_t, work_files::kAll.size()> kWorkFileExtensions = [] {
    std::array<std::uint32_t, work_files::kAll.size()> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string_view name = work_files::kAll[i];
        keys[i] = extension_key(name[kLetters + 1], name[kLetters + 2], name[kLetters + 3]);
    }
    return keys;
}();

}  // namespace

bool is_work_file_name(std::string_view path) {
    // Only the current directory holds work files; "./" names it too.
    while (path.size() >= 2 && path[0] == '.' && (path[1] == '/' || path[1] == '\\')) {
        path.remove_prefix(2);
    }
    // A separator anywhere makes the name no work file's: it can be neither in the stem nor
    // among the three letters.
    if (path.size() != kWorkFileNameLength) return false;
    std::uint64_t stem;
    std::memcpy(&stem, path.data(), sizeof stem);
    if ((stem | 0x2020202020202020u) != kStemLetters || path[kLetters] != '.') return false;
    const std::uint32_t key =
        extension_key(path[kLetters + 1], path[kLetters + 2], path[kLetters + 3]);
    return std::find(kWorkFileExtensions.begin(), kWorkFileExtensions.end(), key) !=
           kWorkFileExtensions.end();
}

namespace {

std::string folded(std::string_view path) {
    return ascii::lower(path);
}

}  // namespace

void never_write_again(FolderState& folder, const FileFacts& facts) {
    folder.work_files.not_to_write.push_back(WorkFileRecord::Identity{facts.device, facts.inode});
}

void note_own_work_file(FolderState& folder, const std::string& posix_path,
                        const FileFacts& facts) {
    const std::string name = folded(posix_path);
    for (WorkFileRecord::Own& file : folder.work_files.own) {
        if (file.name == name) {
            file.device = facts.device;
            file.inode = facts.inode;
            file.born = facts.born;
            return;
        }
    }
    folder.work_files.own.push_back(
        WorkFileRecord::Own{name, facts.device, facts.inode, facts.born});
}

bool is_own_work_file(const FolderState& folder, const std::string& posix_path,
                      const FileFacts& facts) {
    const std::string name = folded(posix_path);
    for (const WorkFileRecord::Own& file : folder.work_files.own) {
        if (file.name == name) {
            return file.device == facts.device && file.inode == facts.inode &&
                   (!file.born || !facts.born || *file.born == *facts.born);
        }
    }
    return true;
}

bool is_made_anew_for_each_page(std::string_view path) {
    const std::size_t separator = path.find_last_of("\\/");
    if (separator != std::string_view::npos) path.remove_prefix(separator + 1);
    return ascii::equal_without_case(path, work_files::kAnnotatedPage) ||
           ascii::equal_without_case(path, work_files::kImagePage);
}

int open_scratch_file(FolderState& folder, const std::string& posix_path, int flags,
                      ScratchKind kind, ScratchOpening* opening, bool probably_missing) {
    // Only a new file may be opened: the one there is gone, or there was none a moment ago (one
    // that has appeared since is opened as it is on the next attempt).
    bool made_anew = probably_missing;
    for (int attempt = 0; attempt < kRemakeAttempts; ++attempt) {
        // A file there is opened as it is; a new one with O_EXCL, so that nothing put in its
        // place meanwhile is written through.
        site::FileDescriptor fd;
        bool created = false;
        if (!made_anew) {
            fd = site::FileDescriptor(retry_on_interrupt([&] {
                return site::open_entry(folder, posix_path,
                                        open_flags_for_scratch(flags) & ~O_CREAT);
            }));
        }
        if (!fd.is_open() && (made_anew || errno == ENOENT)) {
            fd = site::FileDescriptor(retry_on_interrupt([&] {
                return site::open_entry(folder, posix_path, open_flags_for_scratch(flags) | O_EXCL,
                                        kPrivateMode);
            }));
            created = fd.is_open();
        }
        if (!fd.is_open()) {
            if (errno == EEXIST) {
                made_anew = false;
                continue;
            }
            const int error = not_regular_error(folder, posix_path, errno);
            // A file of another owner that the running user may not open (left by a run of
            // root, say) is removed and made anew, where the directory lets him.
            if (error == EACCES && !made_anew) {
                const std::optional<FileFacts> there = facts_of(folder, posix_path);
                if (there && there->is_regular() && there->owner != RunningUser::current().user &&
                    retry_on_interrupt([&] { return site::remove_entry(folder, posix_path); }) ==
                        0) {
                    made_anew = true;
                    continue;
                }
            }
            errno = error;
            return -1;
        }
        std::optional<FileFacts> facts = facts_of(fd.get());
        if (!facts) return -1;
        if (!facts->is_regular()) {
            errno = EACCES;
            return -1;
        }
        if (must_be_made_anew(folder, *facts)) {
            fd.close();
            if (retry_on_interrupt([&] { return site::remove_entry(folder, posix_path); }) != 0 &&
                errno != ENOENT) {
                return -1;
            }
            made_anew = true;
            continue;
        }
        if (created) {
            // A directory's default ACL gives a new file entries of its own, and its mode then
            // comes from that ACL instead of the umask: both go, so that nobody but the owner
            // may read or write what the run writes there.
            if (!made_private(fd.get(), facts->mode)) return -1;
            facts->mode = (facts->mode & ~07777) | kPrivateMode;
        } else if (kind == ScratchKind::kPrivate && (facts->mode & 07777) != kPrivateMode &&
                   retry_on_interrupt([&] { return ::fchmod(fd.get(), kPrivateMode); }) != 0) {
            return -1;
        }
        const bool emptied = (flags & O_TRUNC) != 0 && facts->size_bytes > 0;
        if (emptied && retry_on_interrupt([&] { return ::ftruncate(fd.get(), 0); }) != 0) {
            return -1;
        }
        if (opening != nullptr) {
            *opening = ScratchOpening{created || made_anew, *facts};
            if (emptied) opening->facts.size_bytes = 0;
        }
        // O_NONBLOCK means nothing for a regular file.
        return fd.release();
    }
    errno = EEXIST;
    return -1;
}

int open_scratch_file_readable(FolderState& folder, const std::string& posix_path, int flags,
                               ScratchOpening* opening, bool& readable) {
    int fd = open_scratch_file(folder, posix_path, O_RDWR | flags, ScratchKind::kPrivate, opening);
    readable = fd >= 0;
    if (fd < 0 && errno == EACCES) {
        fd =
            open_scratch_file(folder, posix_path, O_WRONLY | flags, ScratchKind::kPrivate, opening);
    }
    return fd;
}

int open_regular_for_reading(const FolderState& folder, const std::string& posix_path,
                             FileFacts* facts_out) {
    site::FileDescriptor fd(retry_on_interrupt([&] {
        return site::open_entry(folder, posix_path,
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    if (!fd.is_open()) return -1;
    const std::optional<FileFacts> facts = facts_of(fd.get());
    if (!facts) return -1;
    if (!facts->is_regular()) {
        errno = EACCES;
        return -1;
    }
    if (facts_out != nullptr) *facts_out = *facts;
    return fd.release();
}

}  // namespace bildfang::site_safety
