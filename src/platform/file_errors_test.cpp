/*
 * Checks the error number a failed file operation gives, and the texts a report builds from a
 * number and a place. Rows of operation, errno value and expected number go through
 * classify_failure; the other tests compare error_message and FailurePlace::text with literals.
 * None of them calls fail(), which would end the process.
 */
#include "platform/file_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace bildfang {
namespace {

TEST(FileErrors, EveryOperationAndConditionHasItsNumber) {
    using Op = FileOperation;
    // The operation matters as much as the errno value: ENOSPC gives 67 on opening for writing but
    // 61 on a write or close.
    const struct {
        Op operation;
        int errno_value;
        // A bare number, so that a changed ErrorNumber value fails here too.
        int number;
    } cases[] = {
        {Op::kOpenForReading, ENOENT, 53},
        {Op::kOpenForReading, ENOTDIR, 76},
        {Op::kOpenForReading, EACCES, 75},
        {Op::kOpenForReading, EPERM, 75},
        {Op::kOpenForReading, EAGAIN, 70},
        {Op::kOpenForReading, EMFILE, 53},
        {Op::kOpenForReading, ENFILE, 53},
        {Op::kOpenForReading, ELOOP, 53},
        {Op::kOpenForReading, ENOMEM, 7},
        {Op::kOpenForReading, EIO, 57},
        {Op::kOpenForWriting, ENOENT, 76},
        {Op::kOpenForWriting, ENOTDIR, 76},
        {Op::kOpenForWriting, EACCES, 75},
        {Op::kOpenForWriting, EISDIR, 75},
        {Op::kOpenForWriting, ETXTBSY, 70},
        {Op::kOpenForWriting, EROFS, 70},
        {Op::kOpenForWriting, ENOSPC, 67},
        {Op::kOpenForWriting, EDQUOT, 67},
        {Op::kOpenForWriting, EMFILE, 67},
        {Op::kOpenForWriting, ENFILE, 67},
        {Op::kOpenForWriting, EIO, 57},
        {Op::kOpenForWriting, ELOOP, 75},
        {Op::kOpenForRandomAccess, ELOOP, 75},
        {Op::kOpenForRandomAccess, ENOENT, 76},
        {Op::kOpenForRandomAccess, EACCES, 75},
        {Op::kOpenForRandomAccess, EBUSY, 70},
        {Op::kOpenForRandomAccess, EMFILE, 75},
        {Op::kOpenForRandomAccess, EROFS, 70},
        {Op::kWrite, ENOSPC, 61},
        {Op::kWrite, EDQUOT, 61},
        {Op::kWrite, EFBIG, 61},
        {Op::kWrite, EIO, 57},
        {Op::kWrite, EBADF, 75},
        {Op::kWrite, EAGAIN, 70},
        {Op::kRead, EIO, 57},
        {Op::kRead, EISDIR, 75},
        {Op::kClose, EIO, 57},
        {Op::kClose, ENOSPC, 61},
        {Op::kRead, ENOMEDIUM, 71},
        {Op::kRead, EMEDIUMTYPE, 72},
        {Op::kWrite, ENODEV, 68},
        {Op::kStartCommand, ENOMEM, 7},
        {Op::kStartCommand, ENOENT, 5},
        {Op::kStartCommand, EACCES, 5},
    };
    for (const auto& c : cases) {
        // EXPECT_EQ lets the loop go on after a mismatch; the trace tells which row failed.
        SCOPED_TRACE(::testing::Message() << "operation " << static_cast<int>(c.operation)
                                          << " errno " << c.errno_value);
        EXPECT_EQ(static_cast<int>(classify_failure(c.operation, c.errno_value)), c.number);
    }
}

TEST(FileErrors, MessagesInCodePage850) {
    EXPECT_EQ(error_message(5), "Unzul\x84ssiger Funktionsaufruf");
    // The literal is split because a hex escape takes in every hex digit after it, here the "e".
    EXPECT_EQ(error_message(9),
              "Index au\xE1"
              "erhalb des Bereichs");
    EXPECT_EQ(error_message(68), "Ger\x84t nicht verf\x81gbar");
    // No message row has number 1, so the fallback text comes back.
    EXPECT_EQ(error_message(1), "Fehler kann nicht ausgegeben werden");
}

TEST(FileErrors, PlaceIsTwoGroupsOfFourHexDigits) {
    // Zero padding makes 0x3a "003A"; the extra parentheses keep the macro from splitting at the
    // comma in the braces.
    EXPECT_EQ((FailurePlace{0x3a, 0x1f0}).text(), "003A:01F0");
}

}  // namespace
}  // namespace bildfang
