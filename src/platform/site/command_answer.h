// What one command line did, as the run learns it: the one value that run-and-wait hands up and
// the embedded interpreter fills in. It owns what it holds open, so that nothing of a command's
// outcome lives on in module state once the caller lets the answer go.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/site/atomic_copy.h"
#include "platform/site/posix_io.h"
#include "platform/site/site_safety.h"

namespace bildfang::site {

// The work file a command was given to write its result into (a redirected output, a copy's
// target), as it was made or emptied for the command: the only file the run reads as that
// result. `file` is nullopt when none could be made, or the command did not complete.
struct CommandResult {
    std::string path;
    std::optional<site_safety::FileFacts> file;
    // Held open while the answer lives, so that no other file can take its inode number and
    // pass for it (another interpreter writes it by its name).
    FileDescriptor held;
};

// A work file the command wrote in full (a copy onto it, a redirected output) and kept open for
// reading and writing, so that its reader takes it over instead of opening it again.
struct KeptWorkFile {
    WrittenFile written;
    FileDescriptor descriptor;
};

// The page a copy-in reads, as the run took it and holds it open: the embedded copy reads this
// very file instead of looking its name up and opening it again.
struct OpenedPage {
    int fd = -1;
    site_safety::FileFacts facts;
};

struct CommandAnswer {
    // Known: the embedded interpreter carried the command out and tells what it did. Not known:
    // another interpreter did, and what it did shows only on disk.
    bool known = false;
    // Not run: another interpreter would have found the page by a path that no longer leads into
    // the folder the page was taken from (swapped for a link since, say).
    bool folder_moved = false;
    // Known: the command did all it was asked (a copy put its target in place, a sort wrote every
    // line), and its output is complete.
    bool done = false;
    // Known, for a copy that succeeded: the file it put in place, whole.
    std::optional<WrittenFile> put_in_place;
    // That file, open for reading, where the copy renamed its work file itself into place.
    FileDescriptor put_in_place_descriptor;
    // Known, for a copy that failed: it failed for want of room (the disk full, or the quota of
    // the owner its file was to get exceeded, which the free space does not show).
    bool found_no_room = false;
    // Known: its redirected output was written short, or could not be cut to length or closed,
    // for want of room (the disk full, a quota, a file-size limit): the output is no result.
    bool output_found_no_room = false;
    // Where the command writes a work file: that file, as made or emptied for it.
    std::optional<CommandResult> result;
    // The work file it wrote in full and kept open, for its reader to take over.
    std::optional<KeptWorkFile> kept;
    // Known, for a copy that found its source: the bytes the source held.
    std::optional<std::uint64_t> source_size;
    // Where the work file of `result` is held in memory (WorkFileStore): the memory file the
    // command wrote it into, the store's, and the bytes it holds; -1 where it is on disk.
    int in_memory_result = -1;
    std::uint64_t in_memory_size = 0;
    // Where it is held in a buffer of the store: that buffer, the store's; nullptr otherwise.
    std::string* in_memory_bytes = nullptr;
};

}  // namespace bildfang::site
