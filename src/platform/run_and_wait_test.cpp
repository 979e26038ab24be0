// Run-and-wait through a fake command runner: what it prepares before a command, what it refuses
// to run, and what it makes of a known and of a not-known answer.
#include "platform/run_and_wait.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "failure_trap.h"
#include "fake_command_runner.h"
#include "platform/site/dos_names.h"
#include "platform/site/held_directories.h"
#include "temp_dir.h"

namespace bildfang {
namespace {

using testing::FakeCommandRunner;
using Fault = FakeCommandRunner::Fault;

TEST(RunAndWait, TheResultFileIsMadeAnewForEveryCommand) {
    const struct {
        const char* line;
        bool known;
        Fault fault;
        const char* result;
        bool left;
        std::string bytes;
    } cases[] = {
        {"dir \"*.htm\" >bildfang.dir", false, Fault::kNone, "bildfang.dir", true, "listing\r\n"},
        {"sort <bildfang.lnk >bildfang.lns", false, Fault::kNone, "bildfang.lns", true,
         "a.jpg\r\nb.jpg\r\n"},
        // Whatever a copy that failed leaves, no byte of the earlier file is read as its result:
        // not known, the file made for it stays empty; known, it goes.
        {"copy \"p.htm\" bildfang.inp >nul", false, Fault::kNoRoom, "bildfang.inp", true, ""},
        {"copy \"p.htm\" bildfang.inp >nul", true, Fault::kNoRoom, "bildfang.inp", false, ""},
        {"copy \"p.htm\" bildfang.inp >nul", true, Fault::kShortCopy, "bildfang.inp", true, "<ht"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line + std::string(c.known ? ", known" : ", not known"));
        testing::TempDir dir(true);
        FakeCommandRunner commands(dir.folder(), c.known);
        commands.listing = "listing\r\n";
        dir.write("p.htm", "<html>");
        dir.write("bildfang.lnk", "b.jpg\r\na.jpg\r\n");
        dir.write(c.result, "stale bytes of an earlier run, longer than any result");
        if (c.fault != Fault::kNone) commands.fail_when("copy", c.fault);
        CommandAnswer answer;
        EXPECT_EQ(testing::error_number_of([&] { answer = run_and_wait(dir.folder(), c.line); }),
                  0);
        EXPECT_EQ(commands.lines(), std::vector<std::string>{c.line});
        EXPECT_EQ(answer.known, c.known);
        ASSERT_EQ(dir.exists(c.result), c.left);
        if (!c.left) continue;
        EXPECT_EQ(dir.read(c.result), c.bytes);
        struct stat status {};
        ASSERT_EQ(::stat(c.result, &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600U);
        ASSERT_TRUE(answer.result);
        EXPECT_EQ(answer.result->path, c.result);
    }
}

TEST(RunAndWait, APageCommandIsRefusedWhereItsFolderMoved) {
    for (const bool known : {true, false}) {
        SCOPED_TRACE(known ? "known" : "not known");
        testing::TempDir dir(true);
        FakeCommandRunner commands(dir.folder(), known);
        std::filesystem::create_directory("sub");
        dir.write("sub/p.htm", "<html>");
        struct statx seen {};
        const std::optional<std::string> sub = dos_names::find_existing(dir.folder(), "sub", &seen);
        ASSERT_TRUE(sub);
        ASSERT_TRUE(site::hold_as_seen(dir.folder(), *sub, seen));
        // Another user swaps the folder for one of his own between the page's look and its copy.
        std::filesystem::rename("sub", "old");
        std::filesystem::create_directory("sub");
        dir.write("sub/p.htm", "<html>another</html>");
        const std::string line = "copy \"sub\\p.htm\" bildfang.inp >nul";
        const CommandAnswer answer = run_and_wait_for_page(dir.folder(), line, *sub + "/p.htm");
        // Another interpreter would find the page by its path; the embedded one reads the page it
        // was handed and looks the folder up beneath the one it holds.
        EXPECT_EQ(answer.folder_moved, !known);
        EXPECT_EQ(commands.lines().size(), known ? 1U : 0U);
    }
}

TEST(RunAndWait, WhatAKnownAndANotKnownAnswerLeave) {
    const struct {
        const char* what;
        bool known;
        std::string line;
        std::string listing;
        Fault fault;
        int error;
        std::size_t lines;
        bool listing_left;
    } cases[] = {
        {"known listing", true, "dir \"*.htm\" >bildfang.dir", "x\r\n", Fault::kNone, 0, 1, true},
        // A listing written short for want of room is a full disk, never a missing file.
        {"known listing, no room", true, "dir \"*.htm\" >bildfang.dir", "", Fault::kNoRoom, 61, 1,
         false},
        {"not-known listing", false, "dir \"*.htm\" >bildfang.dir", "x\r\n", Fault::kNone, 0, 1,
         true},
        // Never empty where the command succeeded: the empty file the run made goes, so that
        // its reader finds the listing missing.
        {"not-known empty listing", false, "dir \"*.htm\" >bildfang.dir", "", Fault::kNone, 0, 1,
         false},
        {"124 characters", true, "dir \"" + std::string(104, 'x') + "\" >bildfang.dir", "x\r\n",
         Fault::kNone, 0, 1, true},
        {"125 characters", true, "dir \"" + std::string(105, 'x') + "\" >bildfang.dir", "x\r\n",
         Fault::kNone, 5, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir(true);
        FakeCommandRunner commands(dir.folder(), c.known);
        commands.listing = c.listing;
        if (c.fault != Fault::kNone) commands.fail_when("dir", c.fault);
        CommandAnswer answer;
        EXPECT_EQ(testing::error_number_of([&] { answer = run_and_wait(dir.folder(), c.line); }),
                  c.error);
        EXPECT_EQ(commands.lines().size(), c.lines);
        EXPECT_EQ(dir.exists("bildfang.dir"), c.listing_left);
        if (c.error != 0) continue;
        EXPECT_EQ(answer.known, c.known);
        EXPECT_EQ(answer.done, c.known);
        if (c.listing_left) {
            EXPECT_EQ(dir.read("bildfang.dir"), c.listing);
        }
    }
}

}  // namespace
}  // namespace bildfang
