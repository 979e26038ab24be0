// Moving the bytes of one open file into another by the fastest way the two allow: the kernel's
// copy within a file system (copy_file_range), its copy through the page cache (sendfile), and
// read and write where neither serves (a pipe, a file of /proc, a file system without either).
// Every copy of the program's file bytes goes through this one loop.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace bildfang::site {

// Which bytes a copy moves.
struct CopySpan {
    // Where set, the bytes from this offset on, read by position: the source's own position
    // stays where it was. Else the bytes from the source's position, which moves on with them.
    std::optional<std::uint64_t> offset;
    // Where set, exactly this many bytes: a source that ends before them fails the copy
    // (CopyFailure::kSourceEnded). Else the bytes up to the source's end.
    std::optional<std::uint64_t> count;
    // Where set (a copy to the end), the size of a regular source read from its start, as the
    // caller knows it: the copy ends once that many bytes have moved, without one more call to
    // find the end. A file that grows meanwhile has changed, which the caller checks.
    std::optional<std::uint64_t> known_size;
    // Whether a kernel copy that moves nothing at its first call may yet leave bytes to read:
    // some file systems report a size of 0 and make the kernel's copy return 0 at once (files of
    // /proc), and a pipe's size says nothing. Then the next way is tried instead of taking that
    // as the end.
    bool zero_may_hide_bytes = true;
    // The two files are known to lie on different file systems (a memory file and a file on
    // disk): the range copy, which the kernel refuses for such a pair, is not asked for.
    bool across_file_systems = false;

    // From the source's position to its end.
    static CopySpan to_end(bool zero_may_hide_bytes) {
        CopySpan span;
        span.zero_may_hide_bytes = zero_may_hide_bytes;
        return span;
    }
    // From the position of a regular source at its start, whose size is `size`, to its end.
    static CopySpan to_end_of(std::uint64_t size, bool zero_may_hide_bytes) {
        CopySpan span = to_end(zero_may_hide_bytes);
        span.known_size = size;
        return span;
    }
    // Exactly `count` bytes from `offset` of a file that never hides bytes behind its size.
    static CopySpan range(std::uint64_t offset, std::uint64_t count) {
        CopySpan span = to_end(false);
        span.offset = offset;
        span.count = count;
        return span;
    }
};

enum class CopyFailure {
    kNone,
    kCopying,      // the kernel's copy failed: either side may be at fault
    kReading,      // reading the source failed
    kWriting,      // writing the target failed (a write that took nothing: ENOSPC)
    kSourceEnded,  // the source ended before `count` bytes
};

struct CopyResult {
    CopyFailure failure = CopyFailure::kNone;
    int error = 0;            // the errno of the step that failed
    std::uint64_t moved = 0;  // the bytes that reached the target, also those before a failure

    bool complete() const { return failure == CopyFailure::kNone; }
};

// What a caller is told while the copy runs: `before_step` before each call that moves bytes (a
// Break request can be honoured there), `moved` of the bytes each such call wrote.
struct CopyProgress {
    std::function<void()> before_step;
    std::function<void(std::uint64_t)> moved;
};

// Copies `span` of the open file `source_fd` into `target_fd` at its position. The kernel's
// copy is asked for up to 1 GiB at a time; where a way is not supported for these two files
// (EXDEV, EINVAL, ENOSYS, EOPNOTSUPP, EPERM, EBADF), the copy goes on with the next one from
// where it stands; read and write go in pieces of 64 KiB.
CopyResult copy_bytes(int source_fd, int target_fd, const CopySpan& span = {},
                      const CopyProgress* progress = nullptr);

}  // namespace bildfang::site
