// What a copy-in or a copy-out left, looked at in one place: an answer the embedded interpreter
// knows is trusted, and what another interpreter did is read back from disk. Callers learn an
// outcome and never ask which interpreter ran.
#pragma once

#include <sys/types.h>

#include <source_location>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/run_and_wait.h"
#include "platform/taken_page.h"

namespace bildfang {

enum class CopyIn {
    kHoldsThePage,    // the work copy, opened, holds exactly the page's bytes
    kPageUnreadable,  // the page is gone, or the work copy holds another file's bytes
    kPageChanged,     // the page is no longer the file that was taken, or its folder moved
};

// Opens the work copy that the copy-in `answer` wrote into `work_copy` and checks it against the
// page. A work copy that holds fewer bytes than the page ends the run (61 where the disk is full,
// else 57): reporting such a page as one without image links would be a failure reported as
// success.
CopyIn check_copy_in(site::FolderState& folder, CommandAnswer& answer, ByteFile& work_copy,
                     std::string_view work_file, const TakenPage& page,
                     std::source_location where = std::source_location::current());

// The last look at the page before its copy-out: still the file that was taken. The embedded copy
// compares the page's bytes itself, as late as it can; another interpreter is told nothing, so
// here the bytes are compared too, and its path must still lead into the held folder.
bool page_still_as_taken(const site::FolderState& folder, const TakenPage& page);

enum class CopyOut {
    kInPlace,      // the target holds the work file's bytes, with the page's owner and rights
    kPageChanged,  // the page was saved by someone else during or right after its copy
};

// How a copy-out's target is looked up: as the copy command finds a name (an entry in other
// letter case will do), or exactly as spelt.
enum class TargetName { kAsFound, kAsSpelt };

// A copy-out that left anything but its work file's bytes would be a failure reported as
// success: the run ends (61 when the disk is full, 75 when the target may not be replaced, else
// 57). Where the copy is known, its answer says which file it put in place, and that file must
// stand at the target; a copy that is not known is read back and compared, so that a stale file
// of the same size never passes, and its file then gets the page's owner, group and bits within
// `permissions`. For the page itself (`is_the_page`) a target that is neither the copy nor the
// page as it was taken means a save by someone else, which keeps it: kPageChanged; so does a
// folder that moved before the copy could run. For the image page such a folder ends the run.
CopyOut check_copy_out(site::FolderState& folder, const CommandAnswer& answer,
                       std::string_view work_file, const std::string& target, TargetName naming,
                       const TakenPage& page, mode_t permissions, bool is_the_page,
                       std::source_location where = std::source_location::current());

// A command whose result the run needs (the sort) that is known to have failed: error 53.
void require_done(const CommandAnswer& answer,
                  std::source_location where = std::source_location::current());

}  // namespace bildfang
