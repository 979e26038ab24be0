// Replacing a file so that no reader ever sees it half-written: by a copy, or by handing over a
// work file that is complete already. Both go through one replacement sequence (replacement.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/site/handed_over_files.h"
#include "platform/site/last_look.h"
#include "platform/site/placement.h"
#include "platform/site/posix_io.h"
#include "platform/site/site_safety.h"

namespace bildfang::site {

// Makes `target_path` (a POSIX path) hold exactly the bytes of the open file `source_fd`, read
// from its current position to its end. The bytes go to a file without a name in the target's
// directory (O_TMPFILE; where the file system has none, to a hidden file ".bildfang-XXXXXX"). A
// new target then takes that file's name at once; an existing one is replaced by renaming the
// file, under a hidden name given just before, over it, or, where others may change the
// directory, by exchanging it from the run's room (private_room.h). An existing regular target is
// replaced only where the running user may (see site_safety::may_replace), and its owner, group
// and permission bits carry over, never a set-ID bit; where the file system does not write the
// data ahead of the rename by itself, the new file is flushed to disk first, so a crash leaves
// the old page or the new one. A new target gets the source's read and write bits, less the
// umask. A symbolic link at the target is replaced, not followed. A target that changed while the
// copy was written (another file renamed over it, or its size or modification time changed) is
// not replaced. Anything but kPlaced leaves the target as it was and no temporary file. A kill
// leaves the target whole and, but between the naming and the rename, no temporary file.
Placement replace_file_contents(FolderState& folder, int source_fd, const std::string& target_path);

// Same, with the bytes given in memory; a new target gets 0666 less the umask.
Placement replace_file_contents(FolderState& folder, std::string_view bytes,
                                const std::string& target_path);

// replace_file_contents from a regular file whose facts the caller has already (`source`, from
// its opening), as those of the target (`target`, as just looked up; nullopt: nothing stands
// there). `rights`, where given, replaces the target's own and names the file it may replace.
// `from_memory`: the source is a memory file (a work file held in memory) of `source.size_bytes`
// bytes, read by position from its start, on another file system than any target.
Placement replace_file_contents(FolderState& folder, int source_fd,
                                const site_safety::FileFacts& source,
                                const std::string& target_path,
                                const std::optional<site_safety::FileFacts>& target,
                                const PlacedFileRights* rights = nullptr, bool from_memory = false);

// Same, with the bytes given in memory (a work file held in a buffer), as if read from a memory
// file with the facts `source`: written to the new file by plain writes.
Placement replace_file_contents(FolderState& folder, std::string_view bytes,
                                const site_safety::FileFacts& source,
                                const std::string& target_path,
                                const std::optional<site_safety::FileFacts>& target,
                                const PlacedFileRights* rights = nullptr);

// A work file is the tool's own scratch file: written in place from its start and cut to the
// copy's length, through site_safety::open_scratch_file (never through a link, private to the
// running user). kPlaced, kNoRoom or kFailed: where it could not be opened or the copy failed, it
// may hold part of the bytes, and part of what it held before. The regular source's facts are
// the caller's, from its opening. The work file is opened for reading and writing; `kept`, where
// given, takes its descriptor after a copy that succeeded instead of closing it.
Placement write_scratch_file_contents(FolderState& folder, int source_fd,
                                      const site_safety::FileFacts& source,
                                      const std::string& target_path,
                                      FileDescriptor* kept = nullptr);

// Puts the work file at `source_path`, open as `source_fd` and written in full, in place at
// `target_path` by renaming it there, as replace_file_contents would put a copy of it: a target
// that exists keeps its owner, group and rights, is replaced only where the running user may, is
// flushed first where the file system needs it and is left alone when it changed meanwhile. The
// work file's name is free afterwards, and `handed_over` notes it. kMustCopy where the file
// cannot change its name (another file system, a file with more links or of another owner): it
// is to be copied; any other outcome but kPlaced leaves the work file as it was.
// `target` tells what stands at `target_path`, as just looked up (nullopt: nothing).
// A work file that was given a target's owner or rights and then could not be renamed is
// removed, so that the next page gets a new one: no later page is written into a file that
// carried another owner's rights. `rights`, where given, replaces the target's own.
Placement hand_over_scratch_file(FolderState& folder, int source_fd,
                                 const site_safety::FileFacts& source,
                                 const std::string& source_path, const std::string& target_path,
                                 const std::optional<site_safety::FileFacts>& target,
                                 const PlacedFileRights* rights = nullptr);

}  // namespace bildfang::site
