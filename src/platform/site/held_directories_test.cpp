#include "platform/site/held_directories.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/site/posix_io.h"
#include "platform/site/test_directory.h"

namespace bildfang::site {
namespace {

using testing::read_file;
using testing::TestDirectory;
using testing::write_file;

namespace fs = std::filesystem;

// What the run holds stays held for the process, so each case names a directory of its own.
struct statx seen_of(const std::string& path) {
    struct statx status {};
    EXPECT_EQ(::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status), 0);
    return status;
}

TEST(HeldDirectories, NamesInAHeldDirectoryStayThereWhenItIsSwappedForALink) {
    TestDirectory site;
    fs::create_directories("elsewhere");
    fs::create_directory("held-swapped");
    write_file("held-swapped/index.htm", "page");
    write_file("elsewhere/index.htm", "outside");
    ASSERT_TRUE(hold_as_seen("held-swapped", seen_of("held-swapped")));

    fs::rename("held-swapped", "held-moved");
    fs::create_directory_symlink("elsewhere", "held-swapped");

    FileDescriptor page(open_entry("held-swapped/index.htm", O_RDONLY | O_NOFOLLOW));
    ASSERT_TRUE(page.is_open());
    std::string bytes;
    ASSERT_TRUE(read_all(page.get(), bytes));
    EXPECT_EQ(bytes, "page");
    ASSERT_EQ(rename_entry("held-swapped/index.htm", "held-swapped/!!index.htm"), 0);
    EXPECT_EQ(read_file("held-moved/!!index.htm"), "page");
    EXPECT_EQ(read_file("elsewhere/index.htm"), "outside");
    EXPECT_FALSE(testing::exists("elsewhere/!!index.htm"));
    struct stat status;
    ASSERT_EQ(status_of("held-swapped", status, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode)) << "the held directory itself, not the link";
}

TEST(HeldDirectories, ADirectorySwappedSinceItWasSeenIsNotHeld) {
    TestDirectory site;
    fs::create_directories("elsewhere");
    fs::create_directory("held-raced");
    const struct statx seen = seen_of("held-raced");
    fs::rename("held-raced", "held-raced-old");
    fs::create_directory_symlink("elsewhere", "held-raced");
    EXPECT_FALSE(hold_as_seen("held-raced", seen));
    EXPECT_EQ(held_descriptor("held-raced"), -1);

    // A link the user named is his choice: it is followed, and then held.
    fs::create_directory_symlink("elsewhere", "held-named");
    ASSERT_TRUE(hold_as_seen("held-named", seen_of("held-named")));
    EXPECT_GE(held_descriptor("held-named/"), 0);
}

TEST(HeldDirectories, OnlyTheLastComponentOfAHeldDirectorysNamesIsResolvedBeneathIt) {
    TestDirectory site;
    fs::create_directories("held-map/deeper");
    ASSERT_TRUE(hold_as_seen("held-map", seen_of("held-map")));
    const int fd = held_descriptor("held-map");
    ASSERT_GE(fd, 0);
    struct Case {
        const char* path;
        int directory;
        const char* name;
    } cases[] = {
        {"held-map/index.htm", fd, "index.htm"},
        {"held-map", fd, "."},
        {"held-map/", fd, "."},
        {"index.htm", AT_FDCWD, "index.htm"},
        {"held-map/deeper/index.htm", AT_FDCWD, "held-map/deeper/index.htm"},
        {"other/index.htm", AT_FDCWD, "other/index.htm"},
    };
    for (const Case& c : cases) {
        const Beneath at = beneath(c.path);
        EXPECT_EQ(at.directory, c.directory) << c.path;
        EXPECT_EQ(at.name, c.name) << c.path;
    }
    // The current directory needs no descriptor: the kernel holds it.
    EXPECT_TRUE(hold_as_seen(".", seen_of(".")));
    EXPECT_EQ(held_descriptor("."), -1);
}

}  // namespace
}  // namespace bildfang::site
