#include "platform/site/atomic_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/site/byte_copy.h"
#include "platform/site/file_attributes.h"
#include "platform/site/folder_state.h"
#include "platform/site/held_directories.h"
#include "platform/site/hidden_names.h"
#include "platform/site/private_room.h"
#include "platform/site/replacement.h"
#include "platform/site/room_commit.h"

namespace bildfang::site {
namespace {

constexpr int kNameAttempts = 100;

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return path.substr(0, slash + 1);
}

// Whether an unnamed file can be given a name through /proc/self/fd, which linkat needs
// (naming it through its descriptor alone takes a privilege).
bool unnamed_files_can_be_named() {
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

// Gives the unnamed file `fd` the name `name` beneath `directory`; errno EEXIST when the name is
// taken. Where the running user holds the privilege (root), through the descriptor itself, which
// spares the kernel the walk of a /proc path for each file; the kernel refuses that way with
// ENOENT to anyone else, who is then known (to the folder state) to need the /proc name once it
// served.
bool give_name_at(FolderState& folder, int fd, int directory, const char* name) {
    if (folder.names_unnamed_by_descriptor) {
        if (retry_on_interrupt([&] { return ::linkat(fd, "", directory, name, AT_EMPTY_PATH); }) ==
            0) {
            return true;
        }
        if (errno != ENOENT) return false;
    }
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const bool named =
        retry_on_interrupt([&] {
            return ::linkat(AT_FDCWD, link.c_str(), directory, name, AT_SYMLINK_FOLLOW);
        }) == 0;
    if (named) folder.names_unnamed_by_descriptor = false;
    return named;
}

bool give_name(FolderState& folder, int fd, const std::string& path) {
    const Beneath at = beneath(folder, path);
    return give_name_at(folder, fd, at.directory, at.c_str());
}

// Opens a new hidden file ".bildfang-XXXXXX" in `directory`, or gives the unnamed file `fd` such
// a name when `fd` is open; the name goes to `temporary`. False when no name could be had.
bool hidden_name(FolderState& folder, const std::string& directory, mode_t mode,
                 FileDescriptor& out, std::string& temporary) {
    const bool named_already_open = out.is_open();
    for (unsigned attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string candidate = fresh_hidden_name(directory, attempt);
        bool got;
        if (named_already_open) {
            got = give_name(folder, out.get(), candidate);
        } else {
            out = open_file(folder, candidate, O_WRONLY | O_CREAT | O_EXCL, mode);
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

// A copy's new file: made in the room, or beside the target, and filled by `fill`.
class CopiedFile final : public NewFile {
  public:
    CopiedFile(mode_t new_file_mode, std::function<bool(int)> fill)
        : new_file_mode_(new_file_mode), fill_(std::move(fill)) {}

    bool stage(Replacement& replacement) override {
        room_ = replacement.room();
        return room_ >= 0 ? stage_in_room(replacement) : stage_beside(replacement);
    }
    int fd() const override { return out_.get(); }
    bool named_at_target() const override { return in_place_; }
    bool finish(Replacement& replacement) override {
        return out_.close() || replacement.stop(Placing::kFailed, errno);
    }
    bool commit_by_name(Replacement& replacement) override {
        if (in_place_) return true;
        const std::string& target = replacement.target_path();
        return retry_on_interrupt([&] {
                   return site::rename_entry(replacement.folder(), temporary_, target);
               }) == 0 ||
               replacement.stop(Placing::kFailed, errno);
    }
    WrittenFile placed(const Replacement& replacement) override {
        replacement.folder().made_entry(replacement.target_path());
        return written_;
    }
    void undo(const Replacement& replacement, bool) override;
    const site_safety::FileFacts* facts() const override { return filled_ ? &*filled_ : nullptr; }
    bool made_anew() const override { return true; }

  private:
    bool stage_in_room(Replacement& replacement);
    bool stage_beside(Replacement& replacement);
    bool fill_whole(Replacement& replacement);

    const mode_t new_file_mode_;
    const std::function<bool(int)> fill_;
    int room_ = -1;
    FileDescriptor out_;
    WrittenFile written_;
    // What the file was once all its bytes were written.
    std::optional<site_safety::FileFacts> filled_;
    // In the room: the file made, and whether it stands there under the waiting name.
    struct stat made_ {};
    bool waiting_ = false;
    // Beside the target: its hidden name, once it has one, or whether it took the target's name
    // at once.
    std::string temporary_;
    bool in_place_ = false;
};

// The bytes, and what the file is on disk once they are all there; then the flush where a rename
// over a page needs one.
bool CopiedFile::fill_whole(Replacement& replacement) {
    std::optional<site_safety::FileFacts> status;
    if (!fill_(out_.get()) || !(status = site_safety::facts_of(out_.get()))) {
        return replacement.stop_writing(errno);
    }
    // The file is the run's own, private and unchanged until its rights are given: what this
    // look saw serves that step too.
    filled_ = *status;
    written_ =
        WrittenFile{status->device, status->inode, status->size_bytes, replacement.target_path()};
    return replacement.flush_where_needed(out_.get());
}

// A file without a name where the file system has them, so that a kill while it is written
// leaves nothing; it takes the waiting name once complete. The room may still hold the page the
// last exchange replaced: that goes first.
bool CopiedFile::stage_in_room(Replacement& replacement) {
    if (::unlinkat(room_, kWaitingInRoom, 0) != 0 && errno != ENOENT) {
        return replacement.stop(Placing::kFailed, errno);
    }
    const mode_t mode = replacement.creation_mode(new_file_mode_);
    if (unnamed_files_can_be_named()) {
        out_ = FileDescriptor(retry_on_interrupt(
            [&] { return ::openat(room_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode); }));
    }
    const bool unnamed = out_.is_open();
    if (!unnamed) {
        out_ = FileDescriptor(retry_on_interrupt([&] {
            return ::openat(room_, kWaitingInRoom, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        }));
        waiting_ = out_.is_open();
    }
    if (!out_.is_open()) return replacement.stop(Placing::kFailed, errno);
    if (::fstat(out_.get(), &made_) != 0) return replacement.stop(Placing::kFailed, errno);
    if (!fill_whole(replacement)) return false;
    if (unnamed) {
        waiting_ = give_name_at(replacement.folder(), out_.get(), room_, kWaitingInRoom);
        if (!waiting_) return replacement.stop(Placing::kFailed, errno);
    }
    return true;
}

// The bytes go to a file without a name where the file system allows, else straight to a hidden
// one. Until its owner and rights are given, right before it takes the target's name, it is the
// running user's alone and private. A new target takes the complete file's name at once; a
// target that is there can only be replaced in one step by a rename, so the file gets a hidden
// name first.
bool CopiedFile::stage_beside(Replacement& replacement) {
    const std::string directory = directory_of(replacement.target_path());
    const mode_t mode = replacement.creation_mode(new_file_mode_);
    if (unnamed_files_can_be_named()) {
        out_ = open_file(replacement.folder(), directory.empty() ? "." : directory,
                         O_TMPFILE | O_WRONLY, mode);
    }
    const bool unnamed = out_.is_open();
    if (!unnamed && !hidden_name(replacement.folder(), directory, mode, out_, temporary_)) {
        return replacement.stop(Placing::kFailed, errno);
    }
    if (!fill_whole(replacement)) return false;
    if (!unnamed) return true;
    if (!replacement.replacing()) {
        if (!replacement.give_rights(out_.get(), facts(), made_anew())) return false;
        in_place_ = give_name(replacement.folder(), out_.get(), replacement.target_path());
        if (in_place_) return true;
        if (errno != EEXIST) return replacement.stop(Placing::kFailed, errno);
    }
    return hidden_name(replacement.folder(), directory, mode, out_, temporary_) ||
           replacement.stop(Placing::kFailed, errno);
}

// The run's copy goes again, and nothing else: in the room, it is removed only where the waiting
// name holds it, for the room holds another file where a target could not be exchanged back (a
// disk error in between). A new target named before its closing failed is removed again: it was
// not there before.
void CopiedFile::undo(const Replacement& replacement, bool) {
    out_.close();
    if (room_ >= 0) {
        const std::optional<site_safety::FileFacts> waiting =
            waiting_ ? waiting_in(room_) : std::nullopt;
        if (waiting && waiting->device == made_.st_dev && waiting->inode == made_.st_ino) {
            retry_on_interrupt([&] { return ::unlinkat(room_, kWaitingInRoom, 0); });
        }
        return;
    }
    if (in_place_) {
        retry_on_interrupt(
            [&] { return site::remove_entry(replacement.folder(), replacement.target_path()); });
    }
    if (!temporary_.empty()) {
        retry_on_interrupt([&] { return site::remove_entry(replacement.folder(), temporary_); });
    }
}

// A work file handed over: it waits in the room for its exchange with the target, or takes the
// target's name by a rename.
class HandedOverFile final : public NewFile {
  public:
    HandedOverFile(FolderState& folder, int fd, const site_safety::FileFacts& source,
                   const std::string& source_path)
        : folder_(folder), fd_(fd), source_(source), source_path_(source_path) {}

    bool stage(Replacement& replacement) override;
    int fd() const override { return fd_; }
    const site_safety::FileFacts* facts() const override { return &source_; }
    bool commit_by_name(Replacement& replacement) override;
    WrittenFile placed(const Replacement& replacement) override {
        folder_.moved_entry(source_path_, replacement.target_path());
        WrittenFile put{source_.device, source_.inode, source_.size_bytes,
                        replacement.target_path()};
        folder_.handed_over.note(source_path_, put);
        return put;
    }
    void undo(const Replacement& replacement, bool rights_given) override;

  private:
    void back_to_its_name() const {
        const Beneath place = beneath(folder_, source_path_);
        retry_on_interrupt(
            [&] { return ::renameat(room_, kWaitingInRoom, place.directory, place.c_str()); });
    }

    FolderState& folder_;
    const int fd_;
    const site_safety::FileFacts& source_;
    const std::string& source_path_;
    int room_ = -1;
    bool in_room_ = false;
};

// Only the very file that was opened and written goes to the room: one put under the work file's
// name since is sent back, and the bytes are copied from the open file instead.
bool HandedOverFile::stage(Replacement& replacement) {
    if (!replacement.flush_where_needed(fd_)) return false;
    room_ = replacement.room();
    if (room_ < 0) return true;
    const Beneath place = beneath(folder_, source_path_);
    if (retry_on_interrupt([&] {
            return ::renameat(place.directory, place.c_str(), room_, kWaitingInRoom);
        }) != 0) {
        return replacement.stop(errno == EXDEV ? Placing::kMustCopy : Placing::kFailed, errno);
    }
    const std::optional<site_safety::FileFacts> waiting = waiting_in(room_);
    if (!waiting || waiting->device != source_.device || waiting->inode != source_.inode) {
        back_to_its_name();
        return replacement.stop(Placing::kMustCopy);
    }
    in_room_ = true;
    return true;
}

// Without a room: only the file that was written, under the work file's name still.
bool HandedOverFile::commit_by_name(Replacement& replacement) {
    const std::optional<site_safety::FileFacts> named =
        site_safety::facts_of(folder_, source_path_);
    if (!named || named->device != source_.device || named->inode != source_.inode) {
        return replacement.stop(Placing::kFailed);
    }
    if (retry_on_interrupt([&] {
            return site::rename_entry(folder_, source_path_, replacement.target_path());
        }) == 0) {
        return true;
    }
    return replacement.stop(errno == EXDEV ? Placing::kMustCopy : Placing::kFailed, errno);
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

// A work file that was given another owner's rights is never used again: the next page gets a
// new one. It goes back under its name, for the caller to copy from or to measure, only with the
// rights it had before: it took the others in the room, where nobody else could open it.
void HandedOverFile::undo(const Replacement&, bool rights_given) {
    if (rights_given) site_safety::never_write_again(folder_, source_);
    if (!in_room_) return;
    if (rights_given && !take_rights_back(fd_, source_)) {
        retry_on_interrupt([&] { return ::unlinkat(room_, kWaitingInRoom, 0); });
    } else {
        back_to_its_name();
    }
}

Placement copy_replacing(FolderState& folder, int source_fd, mode_t new_file_mode,
                         const CopySpan& span, const std::string& target_path,
                         const std::optional<site_safety::FileFacts>& target,
                         const PlacedFileRights* rights) {
    CopiedFile file(new_file_mode, [&](int target_fd) {
        const CopyResult copied = copy_bytes(source_fd, target_fd, span);
        errno = copied.error;
        return copied.complete();
    });
    return Replacement(folder, target_path, target, rights, Replacement::Rooms::kForReplacing)
        .run(file);
}

}  // namespace

Placement replace_file_contents(FolderState& folder, int source_fd,
                                const std::string& target_path) {
    struct stat source;
    const bool known = ::fstat(source_fd, &source) == 0;
    // A new file takes the source's permission bits, never an execute or set-ID bit, narrowed by
    // the umask: a copy of a private file is private too. A size of 0 may hide bytes (pipes,
    // files of /proc).
    const bool regular = known && S_ISREG(source.st_mode);
    return copy_replacing(folder, source_fd, regular ? (source.st_mode & 0666) : 0666,
                          CopySpan::to_end(!regular || source.st_size > 0), target_path,
                          site_safety::facts_of(folder, target_path), nullptr);
}

Placement replace_file_contents(FolderState& folder, int source_fd,
                                const site_safety::FileFacts& source,
                                const std::string& target_path,
                                const std::optional<site_safety::FileFacts>& target,
                                const PlacedFileRights* rights, bool from_memory) {
    CopySpan span = CopySpan::to_end(source.size_bytes > 0);
    if (from_memory) {
        // Its size is known and its position is nobody's: read from its start up to that size.
        span = CopySpan::to_end_of(source.size_bytes, source.size_bytes > 0);
        span.offset = 0;
        span.across_file_systems = true;
    }
    return copy_replacing(folder, source_fd, source.mode & 0666, span, target_path, target, rights);
}

Placement replace_file_contents(FolderState& folder, std::string_view bytes,
                                const std::string& target_path) {
    CopiedFile file(0666, [&](int target_fd) { return write_all(target_fd, bytes); });
    const std::optional<site_safety::FileFacts> target = site_safety::facts_of(folder, target_path);
    return Replacement(folder, target_path, target, nullptr, Replacement::Rooms::kForReplacing)
        .run(file);
}

Placement replace_file_contents(FolderState& folder, std::string_view bytes,
                                const site_safety::FileFacts& source,
                                const std::string& target_path,
                                const std::optional<site_safety::FileFacts>& target,
                                const PlacedFileRights* rights) {
    CopiedFile file(source.mode & 0666, [&](int target_fd) { return write_all(target_fd, bytes); });
    return Replacement(folder, target_path, target, rights, Replacement::Rooms::kForReplacing)
        .run(file);
}

Placement hand_over_scratch_file(FolderState& folder, int source_fd,
                                 const site_safety::FileFacts& source,
                                 const std::string& source_path, const std::string& target_path,
                                 const std::optional<site_safety::FileFacts>& target,
                                 const PlacedFileRights* rights) {
    if (!can_change_its_name(source, target, site_safety::RunningUser::current().user)) {
        return Placement{Placing::kMustCopy, {}, 0};
    }
    HandedOverFile file(folder, source_fd, source, source_path);
    return Replacement(folder, target_path, target, rights, Replacement::Rooms::kAlways).run(file);
}

Placement write_scratch_file_contents(FolderState& folder, int source_fd,
                                      const site_safety::FileFacts& source,
                                      const std::string& target_path, FileDescriptor* kept) {
    // Written over from its start and cut to the copy's length at the end, not emptied first:
    // ext4 writes out a file cut to length 0 when it is closed (auto_da_alloc), which costs a
    // page run more than all its other writes.
    site_safety::ScratchOpening opening;
    // Opened for reading as well where it is to be kept, so that its next reader can take it
    // over.
    bool readable = false;
    FileDescriptor out(
        kept != nullptr
            ? site_safety::open_scratch_file_readable(folder, target_path, 0, &opening, readable)
            : site_safety::open_scratch_file(folder, target_path, O_WRONLY,
                                             site_safety::ScratchKind::kPrivate, &opening));
    if (!readable) kept = nullptr;
    if (!out.is_open()) return Placement{Placing::kFailed, {}, errno};
    if (opening.created) folder.made_entry(target_path);
    const CopyResult copied = copy_bytes(
        source_fd, out.get(), CopySpan::to_end_of(source.size_bytes, source.size_bytes > 0));
    // Any step that failed for want of room makes the copy's failure one for want of room.
    int error = copied.complete() ? 0 : copied.error;
    bool no_room = is_want_of_room(error);
    if (copied.complete() && opening.facts.size_bytes > copied.moved &&
        retry_on_interrupt(
            [&] { return ::ftruncate(out.get(), static_cast<off_t>(copied.moved)); }) != 0) {
        error = errno;
        no_room = is_want_of_room(error);
    }
    const bool ok = copied.complete() && error == 0;
    Placement written{
        Placing::kPlaced,
        WrittenFile{opening.facts.device, opening.facts.inode, copied.moved, target_path}, 0};
    if (ok && kept != nullptr) {
        *kept = std::move(out);
        return written;
    }
    // A deferred write error shows here (a network file system's quota, say).
    if (!out.close()) {
        if (ok) error = errno;
        no_room = no_room || is_want_of_room(errno);
    } else if (ok) {
        return written;
    }
    return Placement{no_room ? Placing::kNoRoom : Placing::kFailed, {}, error};
}

}  // namespace bildfang::site
