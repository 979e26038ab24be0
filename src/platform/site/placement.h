// What putting a file in place is told and what it answers: the rights the file takes, the very
// file it may replace, and how it ended.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/site/last_look.h"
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
    // look before the replacement, and once more as it is taken from the target's name.
    const PageBytes* holds = nullptr;
};

// How putting a file in place ended. Anything but kPlaced leaves the target as it was.
enum class Placing {
    kPlaced,         // the file stands at the target, whole
    kRefused,        // the target may not be replaced: a directory, read-only, or an owner the
                     // running user cannot give
    kTargetChanged,  // the target is not the file checked any more (saved, renamed over, put
                     // there since), or no longer holds the page's bytes: it stays as it is now
    kNoRoom,         // the disk full or a quota exceeded, while the bytes were written or while
                     // the file got its owner (whose quota it then counts against)
    kMustCopy,       // a work file that cannot change its name into place: copy it instead
    kFailed,         // anything else failed (a read, a rename, a disk error)
};

// The outcome, with what goes with it.
struct Placement {
    Placing outcome = Placing::kFailed;
    WrittenFile written;  // kPlaced: the file that now stands at the target
    int error = 0;        // kNoRoom, kFailed, kMustCopy: the errno of the call that failed, or 0

    bool placed() const { return outcome == Placing::kPlaced; }
};

}  // namespace bildfang::site
