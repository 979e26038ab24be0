// The folder of a file specification, found by the spelling the user typed. The command line is
// lower-cased before anything reads it, so the DOS look-up (exact match first) would take a
// `sub` that someone else put beside the user's `Sub`: the typed spelling settles it first.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

namespace bildfang::site {

struct TypedFolder {
    enum class Outcome {
        kFound,        // `posix_path` is the folder, `fd` holds it, `seen` is what it is
        kNotFolder,    // the path leads to something that is no folder (a file, say)
        kMissing,      // some component has no entry at all
        kAmbiguous,    // a component matches several entries without regard to letter case,
                       // none exactly: `names` holds their paths
        kForeignLink,  // a symbolic link of another user on the way: `names` holds its path
    };
    Outcome outcome = Outcome::kMissing;
    // The path with each typed component spelt as it stands on disk; links are kept as links
    // (their names, not their targets), so that the kernel resolves the string to the same place.
    std::string posix_path;
    // The folder, opened for reading where the running user may read it, else -1 (a folder that
    // may only be searched). Owned by the caller.
    int fd = -1;
    struct statx seen {};
    std::vector<std::string> names;
};

// The names of the entries of the folder open as `at` ("." and ".." left out), in the order
// readdir gives them; none where it may be searched but not read.
std::vector<std::string> entry_names_of(int at);

// Follows `typed` ('\' and '/' both separate, "." and ".." as on POSIX) from the working
// directory, or from the root when it is absolute. Each typed component is its exact name where
// that stands, else the one entry that matches it without regard to letter case. A symbolic link
// on the way is followed only where its owner is the running user, root, or the owner of the
// folder that holds it (the kernel's rule for sticky folders, applied wherever others may
// write); the components of its target are taken exactly as written.
TypedFolder find_typed_folder(std::string_view typed);

}  // namespace bildfang::site
