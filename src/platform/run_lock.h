// One run at a time in a directory: two runs that interleave their work files and copies could
// put one page's bytes under another page's name.
#pragma once

#include <source_location>
#include <string>

namespace bildfang::site {
class FolderState;
}

namespace bildfang {

// Takes an exclusive lock (flock, never waiting) on the directory itself, held until the process
// ends; a directory this run has locked already is not locked again. A lock held by another run
// ends the run through the failure report, error 70, before anything there is changed; a
// directory that cannot be opened, or locked for any other reason, ends it with error 75. No run
// goes on unlocked.
void lock_directory(site::FolderState& folder, const std::string& posix_directory,
                    std::source_location where = std::source_location::current());

}  // namespace bildfang
