/*
 * Runs copy_bytes over a table of sources, targets and spans, with fresh files for each case. Each
 * case checks the result, the sum told to the progress callback and the bytes found in the target,
 * which must all agree, also where the copy fails.
 */
#include "platform/site/byte_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/site/posix_io.h"
#include "platform/site/test_directory.h"

namespace bildfang::site {
namespace {

using testing::read_file;
using testing::TestDirectory;
using testing::write_file;

// Every way of copying, and where each copy ends or fails. A target opened for appending takes
// neither copy_file_range nor sendfile, so the bytes go by read and write in pieces of 64 KiB,
// which the cases put on either side of; a pipe as the source takes neither either, and shows
// nothing of its size.
TEST(CopyBytes, MovesTheSpanByEveryWayAndTellsWhereItEnded) {
    std::string source(200'000, 'x');
    // The pattern repeats every 251 bytes, and 65536 leaves a remainder of 25 when divided by 251,
    // so a piece that is lost, doubled or out of place changes the content.
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i * 7 % 251);
    // Must match kPieceBytes in byte_copy.cpp, or the cases around one piece no longer meet its
    // boundary.
    constexpr std::uint64_t kPiece = 64 * 1024;
    enum class Source { kFile, kFileAtPosition10, kPipe };
    enum class Target { kFile, kAppending, kReadOnly };
    const struct {
        const char* what;
        Source from;
        Target to;
        CopySpan span;
        // Holds for failing cases too: a range of 10 bytes that starts 4 before the end leaves
        // those 4 in the target and then fails.
        std::string expected;  // in the target
        CopyFailure failure;
        int error;
    } cases[] = {
        {"to the end, by the kernel", Source::kFile, Target::kFile, CopySpan::to_end(true), source,
         CopyFailure::kNone, 0},
        {"to the end from the position", Source::kFileAtPosition10, Target::kFile,
         CopySpan::to_end(true), source.substr(10), CopyFailure::kNone, 0},
        {"to the end, by read and write", Source::kFileAtPosition10, Target::kAppending,
         CopySpan::to_end(true), source.substr(10), CopyFailure::kNone, 0},
        {"to the end of a known size", Source::kFile, Target::kFile,
         CopySpan::to_end_of(source.size(), true), source, CopyFailure::kNone, 0},
        {"from a pipe", Source::kPipe, Target::kFile, CopySpan::to_end(true), source,
         CopyFailure::kNone, 0},
        {"a range, by the kernel", Source::kFileAtPosition10, Target::kFile,
         CopySpan::range(3, 1000), source.substr(3, 1000), CopyFailure::kNone, 0},
        {"a range of a piece less one byte", Source::kFile, Target::kAppending,
         CopySpan::range(5, kPiece - 1), source.substr(5, kPiece - 1), CopyFailure::kNone, 0},
        {"a range of a piece", Source::kFile, Target::kAppending, CopySpan::range(5, kPiece),
         source.substr(5, kPiece), CopyFailure::kNone, 0},
        {"a range of a piece and one byte", Source::kFile, Target::kAppending,
         CopySpan::range(5, kPiece + 1), source.substr(5, kPiece + 1), CopyFailure::kNone, 0},
        {"a range of nothing", Source::kFile, Target::kFile, CopySpan::range(5, 0), "",
         CopyFailure::kNone, 0},
        {"a range past the end, by the kernel", Source::kFile, Target::kFile,
         CopySpan::range(source.size() - 4, 10), source.substr(source.size() - 4),
         CopyFailure::kSourceEnded, 0},
        {"a range past the end, by read and write", Source::kFile, Target::kAppending,
         CopySpan::range(source.size() - 4, 10), source.substr(source.size() - 4),
         CopyFailure::kSourceEnded, 0},
        {"a target that cannot be written", Source::kFile, Target::kReadOnly,
         CopySpan::to_end(true), "", CopyFailure::kWriting, EBADF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestDirectory directory;
        write_file("quelle.bin", source);
        write_file("ziel.bin", "");
        FileDescriptor in;
        std::thread writer;
        int ends[2] = {-1, -1};
        if (c.from == Source::kPipe) {
            ASSERT_EQ(::pipe(ends), 0);
            in = FileDescriptor(ends[0]);
            // The source is larger than a pipe holds by default, so writing it on this thread
            // would block before the copy starts to read. Closing the write end gives the copy its
            // end of file; while it stays open, the last read would wait.
            writer = std::thread([&] {
                write_all(ends[1], source);
                ::close(ends[1]);
            });
        } else {
            in = open_file(directory.folder(), "quelle.bin", O_RDONLY);
            if (c.from == Source::kFileAtPosition10) {
                // A copy that wrongly began at the start of the file would show ten bytes too
                // many.
                ASSERT_EQ(::lseek(in.get(), 10, SEEK_SET), 10);
            }
        }
        // With a read-only target both kernel copies fail with EBADF, which moves the copy on to
        // read and write. There the write fails, so the case expects kWriting and not kCopying.
        const int flags = c.to == Target::kReadOnly    ? O_RDONLY
                          : c.to == Target::kAppending ? O_WRONLY | O_APPEND
                                                       : O_WRONLY;
        FileDescriptor out = open_file(directory.folder(), "ziel.bin", flags);
        ASSERT_TRUE(in.is_open() && out.is_open());
        std::uint64_t told = 0;
        // before_step is left empty, which the copy loop allows: it tests each function before
        // calling it.
        const CopyProgress progress{{}, [&](std::uint64_t bytes) { told += bytes; }};

        const CopyResult result = copy_bytes(in.get(), out.get(), c.span, &progress);

        // Destroying a thread that is still joinable ends the process, so it is joined before the
        // case's scope closes.
        if (writer.joinable()) writer.join();
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.moved, c.expected.size());
        EXPECT_EQ(told, result.moved);
        out.close();
        EXPECT_EQ(read_file("ziel.bin"), c.expected);
        // A range is read by position: the source's own stays where it was.
        if (c.span.offset) {
            // Seeking by 0 from the current position only reports it. The cases with an offset all
            // read regular files, since a pipe cannot seek.
            EXPECT_EQ(::lseek(in.get(), 0, SEEK_CUR), c.from == Source::kFile ? 0 : 10);
        }
    }
}

}  // namespace
}  // namespace bildfang::site
