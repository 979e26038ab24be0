// The last looks at a target before a file replaces it: is it still the file the run took, and
// does it still hold the page's bytes. Time stamps cannot tell an edit saved in place within
// their resolution (a second on ext4 with small inodes, two on FAT): the bytes can.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/site/site_safety.h"

namespace bildfang::site {

// The bytes a page must still hold where it is replaced: those of the run's own copy of it, open
// as `fd` and read from its start, `size` of them, of which the first are at hand in memory
// (`head`, where the caller holds them).
struct PageBytes {
    int fd = -1;
    std::uint64_t size = 0;
    std::string_view head;
    // The page itself as the run took it and holds it open (-1: not held). A name found to lead
    // to that very file (device, inode, size and times) has its bytes read through it, without
    // opening the name again.
    int page_fd = -1;
};

// Whether the file open as `fd` holds exactly `bytes`, read from its start: the same bytes, and
// none after them. Read through the descriptor, from the page cache where the page was just read.
bool holds_bytes(int fd, const PageBytes& bytes);

// Whether the target at `target_path` is still the file `existing` (site_safety::same_identity)
// and, where `bytes` are given, still holds them: a save by someone else while its replacement
// was made is kept.
bool still_as_it_was(const FolderState& folder, const std::string& target_path,
                     const site_safety::FileFacts& existing, const PageBytes* bytes = nullptr);

// Whether the entry `name` of the room `room` is the target `existing` that the run has just
// moved there itself (which moves its change time), still holding `bytes` where they are given.
// Nobody but the run changes the room's names, so one look at the name, or one opening, tells.
bool in_room_as_it_was(int room, const char* name, const site_safety::FileFacts& existing,
                       const PageBytes* bytes);

}  // namespace bildfang::site
