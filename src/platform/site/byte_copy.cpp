/*
 * Copies bytes between two open descriptors in one loop that starts with a kernel copy and falls
 * back, one way at a time, to read and write. The loop in run() decides after each call whether to
 * retry, change the way, fail or finish. The source position and the count of moved bytes outlast
 * a change of way, so the next way resumes where the last one stopped.
 */
#include "platform/site/byte_copy.h"

#include <sys/sendfile.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace bildfang::site {
namespace {

constexpr std::uint64_t kKernelChunkBytes = std::uint64_t{1} << 30;
constexpr std::uint64_t kPieceBytes = 64 * 1024;

enum class Way { kCopyRange, kSendfile, kReadWrite };

// Whether a kernel copy failed because it cannot serve these two files, not because of them.
bool way_not_supported(int error) {
    // EBADF also comes back for a target opened for appending, which plain write still serves. A
    // descriptor that is truly unusable fails again in read or write, which then tells the side at
    // fault.
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
           error == EPERM || error == EBADF;
}

class Copy {
  public:
    Copy(int source_fd, int target_fd, const CopySpan& span, const CopyProgress* progress)
        : source_(source_fd), target_(target_fd), span_(span), progress_(progress) {
        if (span.offset) position_ = static_cast<off_t>(*span.offset);
        if (span.across_file_systems) way_ = Way::kSendfile;
    }

    CopyResult run() {
        for (;;) {
            if (span_.count && result_.moved >= *span_.count) return result_;
            // Without the test for moved bytes, a known size of 0 would end the copy before the
            // first call, and a file that reports 0 yet holds bytes would come out empty.
            if (!span_.count && span_.known_size && result_.moved > 0 &&
                result_.moved >= *span_.known_size) {
                return result_;
            }
            if (progress_ != nullptr && progress_->before_step) progress_->before_step();
            // The smaller limit also keeps a read within buffer_. A count of 65537 by read and
            // write is asked for as 65536, then as 1.
            const std::uint64_t limit = way_ == Way::kReadWrite ? kPieceBytes : kKernelChunkBytes;
            const std::size_t asked = static_cast<std::size_t>(
                span_.count ? std::min(limit, *span_.count - result_.moved) : limit);
            const ssize_t n = way_ == Way::kReadWrite ? read_and_write(asked) : kernel_copy(asked);
            // Writes retry EINTR themselves, so here no byte has been taken from the source and
            // the whole step can be repeated.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && way_ != Way::kReadWrite && way_not_supported(errno)) {
                next_way();
                continue;
            }
            if (n < 0) return failed(way_ == Way::kReadWrite ? failure_ : CopyFailure::kCopying);
            if (n == 0) {
                // A kernel copy that moves nothing at once may not see the bytes at all.
                if (way_ != Way::kReadWrite && !moved_by_way_ && span_.zero_may_hide_bytes) {
                    next_way();
                    continue;
                }
                // A return of 0 sets no errno, so 0 is passed in place of a stale value.
                if (span_.count) return failed(CopyFailure::kSourceEnded, 0);
                return result_;
            }
            // read_and_write has already counted its bytes, write by write; counting them here too
            // would double them.
            if (way_ != Way::kReadWrite) note_moved(static_cast<std::uint64_t>(n));
            moved_by_way_ = true;
        }
    }

  private:
    void next_way() {
        way_ = way_ == Way::kCopyRange ? Way::kSendfile : Way::kReadWrite;
        moved_by_way_ = false;
    }

    void note_moved(std::uint64_t bytes) {
        result_.moved += bytes;
        if (progress_ != nullptr && progress_->moved) progress_->moved(bytes);
    }

    ssize_t kernel_copy(std::size_t asked) {
        // With an offset the kernel advances position_ itself; with a null pointer it advances the
        // source's own position.
        off_t* at = span_.offset ? &position_ : nullptr;
        if (way_ == Way::kCopyRange) {
            return ::copy_file_range(source_, at, target_, nullptr, asked, 0);
        }
        return ::sendfile(target_, source_, at, asked);
    }

    // One piece read and written in full; the bytes read, or -1 with errno and failure_ set.
    ssize_t read_and_write(std::size_t asked) {
        if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kPieceBytes);
        const ssize_t got = span_.offset ? ::pread(source_, buffer_.get(), asked, position_)
                                         : ::read(source_, buffer_.get(), asked);
        if (got < 0) failure_ = CopyFailure::kReading;
        if (got <= 0) return got;
        if (span_.offset) position_ += got;
        const std::size_t length = static_cast<std::size_t>(got);
        for (std::size_t done = 0; done < length;) {
            const ssize_t written = ::write(target_, buffer_.get() + done, length - done);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                // A disk that takes none of what it is handed has no room for it.
                if (written == 0) errno = ENOSPC;
                failure_ = CopyFailure::kWriting;
                return -1;
            }
            done += static_cast<std::size_t>(written);
            // Counted after each write, so that bytes written before a later failure still show in
            // the result.
            note_moved(static_cast<std::uint64_t>(written));
        }
        return got;
    }

    // The default argument is evaluated at each call, so it picks up errno as the failing step
    // left it.
    CopyResult failed(CopyFailure failure, int error = errno) {
        result_.failure = failure;
        result_.error = error;
        return result_;
    }

    const int source_;
    const int target_;
    const CopySpan& span_;
    const CopyProgress* const progress_;
    off_t position_ = 0;
    Way way_ = Way::kCopyRange;
    bool moved_by_way_ = false;
    CopyFailure failure_ = CopyFailure::kNone;
    std::unique_ptr<char[]> buffer_;
    CopyResult result_;
};

}  // namespace

CopyResult copy_bytes(int source_fd, int target_fd, const CopySpan& span,
                      const CopyProgress* progress) {
    return Copy(source_fd, target_fd, span, progress).run();
}

}  // namespace bildfang::site
