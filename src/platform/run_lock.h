// One run at a time in a directory: two runs that interleave their work files and copies could
// put one page's bytes under another page's name.
#pragma once

#include <source_location>
#include <string>

namespace bildfang {

// Takes an exclusive lock (flock, never waiting) on the directory itself, held until the process
// ends; a directory this run has locked already is not locked again. A lock held by another run
// ends the run through the failure report, error 70, before anything there is changed; a
// directory that cannot be opened, or locked for any other reason, ends it with error 75. No run
// goes on unlocked.
void lock_directory(const std::string& posix_directory,
                    std::source_location where = std::source_location::current());

// A run over a tree of folders is done with the folder it worked last: its locks (all but the
// current directory's), the directories held for it, its room and the names kept of it are given
// back, so that what the run holds is bounded by one folder, not by the tree.
void leave_folder();

}  // namespace bildfang
