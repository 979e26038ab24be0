// Replacing a file so that no reader ever sees it half-written.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/site/posix_io.h"
#include "platform/site/site_safety.h"

namespace bildfang::site {

// The file a copy wrote in full and put in place.
struct WrittenFile {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size_bytes = 0;
    std::string path;  // the POSIX path it was put at

    // Whether a file with these facts is this one, still whole.
    bool is(const site_safety::FileFacts& facts) const {
        return facts.device == device && facts.inode == inode && facts.size_bytes == size_bytes;
    }
};

// The bytes a page must still hold where it is replaced: those of the run's own copy of it, open
// as `fd` and read from its start, `size` of them, of which the first are at hand in memory
// (`head`, where the caller holds them). Time stamps cannot tell an edit saved in place within
// their resolution (a second on ext4 with small inodes, two on FAT): these bytes can.
struct PageBytes {
    int fd = -1;
    std::uint64_t size = 0;
    std::string_view head;
};

// Whether the file open as `fd` holds exactly `bytes`, read from its start: the same bytes, and
// none after them. Read through the descriptor, from the page cache where the page was just read.
bool holds_bytes(int fd, const PageBytes& bytes);

// What a copy that puts one of the run's pages in place gives it: the owner, group and
// permission bits of `model` within `permissions` (never a set-ID bit), given right before the
// file takes the target's name; and, where `replaces` is set, the copy replaces only that very
// file (the page as the run took it), never another one put under its name since.
struct PlacedFileRights {
    site_safety::FileFacts model;
    mode_t permissions = 0;
    std::optional<site_safety::FileFacts> replaces;
    // Where set, nothing stood at the target when the run checked it: a file put there since
    // (another user's twin of the name, say) is not replaced.
    bool replaces_nothing = false;
    // Where set, the target is its last name exactly as spelt: an entry under that name in other
    // letter case is another file, which stays as it is.
    bool name_as_spelt = false;
    // Where set (with `replaces`), the file replaced must hold exactly these bytes: at the last
    // look before the replacement, and once more as it is taken from the target's name (see
    // replace_file_contents).
    const PageBytes* holds = nullptr;
};

// Makes `target_path` (a POSIX path) hold exactly the bytes of the open file `source_fd`, read
// from its current position to its end. The bytes go to a file without a name in the target's
// directory (O_TMPFILE; where the file system has none, to a hidden file ".bildfang-XXXXXX"). A
// new target then takes that file's name at once; an existing one is replaced by renaming the
// file, under a hidden name given just before, over it. An existing regular target is replaced
// only where the running user may (see site_safety::may_replace), and its owner, group and
// permission bits carry over, never a set-ID bit; where the file system does not write the data
// ahead of the rename by itself, the new file is flushed to disk first, so a crash leaves the old
// page or the new one. A new target gets the source's read and write bits, less the umask. A
// symbolic link at the target is replaced, not followed. A target that changed while the copy was
// written (another file renamed over it, or its size or modification time changed) is not
// replaced. Returns false when anything failed or the target may not be replaced, or changed:
// then the target is as it was and no temporary file is left. A
// kill leaves the target whole and, but between the naming and the rename, no temporary file.
// `written`, where given, is told which file now stands at the target.
bool replace_file_contents(int source_fd, const std::string& target_path,
                           WrittenFile* written = nullptr);

// Same, with the bytes given in memory; a new target gets 0666 less the umask.
bool replace_file_contents(std::string_view bytes, const std::string& target_path);

// A work file is the tool's own scratch file: written in place from its start and cut to the
// copy's length, through site_safety::open_scratch_file (never through a link, private to the
// running user). False when it could not be opened or the copy failed; then it may hold part of
// the bytes, and part of what it held before. The regular source's facts are the caller's, from
// its opening.
// The work file is opened for reading and writing; `kept`, where given, takes its descriptor
// after a copy that succeeded instead of closing it.
bool write_scratch_file_contents(int source_fd, const site_safety::FileFacts& source,
                                 const std::string& target_path, WrittenFile* written,
                                 FileDescriptor* kept = nullptr);

// Puts the work file at `source_path`, open as `source_fd` and written in full, in place at
// `target_path` by renaming it there, as replace_file_contents would put a copy of it: a target
// that exists keeps its owner, group and rights, is replaced only where the running user may, is
// flushed first where the file system needs it and is left alone when it changed meanwhile. The
// work file's name is free afterwards. False with `fall_back` set when the file cannot change its
// name (another file system, a file with more links or of another owner): then it is to be
// copied; false without it when the target is not to be replaced or the rename failed, with the
// work file as it was.
// `target` tells what stands at `target_path`, as just looked up (nullopt: nothing).
// A work file that was given a target's owner or rights and then could not be renamed is
// removed, so that the next page gets a new one: no later page is written into a file that
// carried another owner's rights. `rights`, where given, replaces the target's own.
bool hand_over_scratch_file(int source_fd, const site_safety::FileFacts& source,
                            const std::string& source_path, const std::string& target_path,
                            const std::optional<site_safety::FileFacts>& target,
                            WrittenFile* written, bool& fall_back,
                            const PlacedFileRights* rights = nullptr);

// Gives each work file that hand_over_scratch_file put in place, and whose name nothing has taken
// since, its name back: a private copy of the file it became, where that still stands at its
// target as it was put there, else an empty file. For a run that ends early, so that every work
// file stays as a copy would have left it.
void restore_handed_over_work_files();

// Whether the last replace_file_contents or hand_over_scratch_file failed for want of room: the
// disk full or a quota exceeded, while the bytes were written or while the new file got its
// owner (whose quota it then counts against). A full disk shows in the free space afterwards; an
// exceeded quota does not.
bool last_replacement_found_no_room();
// Forgets that, before a copy that may fail before it begins a replacement.
void forget_replacement_room();

// replace_file_contents from a regular file whose facts the caller has already, as those of the
// target (`target`, as just looked up; nullopt: nothing stands there).
bool replace_file_contents(int source_fd, const site_safety::FileFacts& source,
                           const std::string& target_path,
                           const std::optional<site_safety::FileFacts>& target,
                           WrittenFile* written, const PlacedFileRights* rights = nullptr);

}  // namespace bildfang::site
