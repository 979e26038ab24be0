#include "platform/site/last_look.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/site/posix_io.h"

namespace bildfang::site {
namespace {

// Reads `asked` bytes at `offset` into `into`, at least one read, until `wanted` are there or the
// file ends; the bytes read.
std::size_t read_piece(int from, char* into, std::size_t asked, std::uint64_t offset,
                       std::size_t wanted) {
    // At least one read, so that the byte asked for beyond the end is asked for at all.
    std::size_t got = 0;
    do {
        const ssize_t n = retry_on_interrupt([&] {
            return ::pread(from, into + got, asked - got, static_cast<off_t>(offset + got));
        });
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    } while (got < wanted);
    return got;
}

}  // namespace

bool holds_bytes(int fd, const PageBytes& bytes) {
    constexpr std::uint64_t kLargestPiece = 64 * 1024;
    const std::size_t largest = static_cast<std::size_t>(std::min(bytes.size, kLargestPiece));
    // The last piece is read with one byte more than it has: a file longer than the page shows
    // there, without a read of its own. The buffers come from the heap, where running out of
    // memory is reported, not from a stack that might have to grow.
    const std::unique_ptr<char[]> theirs = std::make_unique_for_overwrite<char[]>(largest + 1);
    std::unique_ptr<char[]> ours;
    for (std::uint64_t offset = 0;;) {
        const std::uint64_t left = bytes.size - offset;
        const std::size_t piece = static_cast<std::size_t>(std::min(left, kLargestPiece));
        const bool last = left <= kLargestPiece;
        if (read_piece(fd, theirs.get(), piece + (last ? 1 : 0), offset, piece) != piece) {
            return false;
        }
        // What the run holds in memory is compared there; the rest is read from its copy.
        const std::size_t in_head =
            offset < bytes.head.size()
                ? std::min<std::size_t>(piece, static_cast<std::size_t>(bytes.head.size() - offset))
                : 0;
        if (in_head > 0 && std::memcmp(theirs.get(), bytes.head.data() + offset, in_head) != 0) {
            return false;
        }
        if (in_head < piece) {
            const std::size_t rest = piece - in_head;
            if (!ours) ours = std::make_unique_for_overwrite<char[]>(largest);
            if (read_piece(bytes.fd, ours.get(), rest, offset + in_head, rest) != rest ||
                std::memcmp(theirs.get() + in_head, ours.get(), rest) != 0) {
                return false;
            }
        }
        if (last) return true;
        offset += piece;
    }
}

bool still_as_it_was(const FolderState& folder, const std::string& target_path,
                     const site_safety::FileFacts& existing, const PageBytes* bytes) {
    if (bytes == nullptr || bytes->page_fd >= 0) {
        const std::optional<site_safety::FileFacts> now =
            site_safety::facts_of(folder, target_path);
        if (!now || !site_safety::same_identity(existing, *now)) return false;
        return bytes == nullptr || holds_bytes(bytes->page_fd, *bytes);
    }
    site_safety::FileFacts now;
    const FileDescriptor fd(site_safety::open_regular_for_reading(folder, target_path, &now));
    return fd.is_open() && site_safety::same_identity(existing, now) &&
           holds_bytes(fd.get(), *bytes);
}

bool in_room_as_it_was(int room, const char* name, const site_safety::FileFacts& existing,
                       const PageBytes* bytes) {
    if (bytes == nullptr || bytes->page_fd >= 0) {
        struct statx status;
        const bool same =
            ::statx(room, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &status) ==
                0 &&
            site_safety::same_identity_but_change_time(existing, site_safety::facts_from(status));
        return same && (bytes == nullptr || holds_bytes(bytes->page_fd, *bytes));
    }
    const FileDescriptor fd(retry_on_interrupt([&] {
        return ::openat(room, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    if (!fd.is_open()) return false;
    const std::optional<site_safety::FileFacts> now = site_safety::facts_of(fd.get());
    return now && site_safety::same_identity_but_change_time(existing, *now) &&
           holds_bytes(fd.get(), *bytes);
}

}  // namespace bildfang::site
