/*
 * Runs the holding and resolving of directories against real directories and links, with no mocks.
 * A case builds a small tree, looks at a directory with seen_of, hands that look to hold_as_seen,
 * and then compares what the calls by name reach with what lies at the paths. The order of the
 * steps is the point: a swap after holding must change nothing, while a swap between the look and
 * the holding must be refused. The "elsewhere" trees are the places a swapped link leads to.
 */
#include "platform/site/held_directories.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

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
    // Not following matters here: a link must be reported as a link, since hold_as_seen reads the
    // type to choose between following a link the user named and insisting on the directory seen.
    EXPECT_EQ(::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status), 0);
    return status;
}

TEST(HeldDirectories, NamesInAHeldDirectoryStayThereWhenItIsSwappedForALink) {
    TestDirectory site;
    fs::create_directories("elsewhere");
    fs::create_directory("held-swapped");
    write_file("held-swapped/index.htm", "page");
    write_file("elsewhere/index.htm", "outside");
    ASSERT_TRUE(hold_as_seen(site.folder(), "held-swapped", seen_of("held-swapped")));

    // A rename keeps the inode, so the held descriptor now refers to held-moved, while the old
    // name leads to elsewhere by path.
    fs::rename("held-swapped", "held-moved");
    fs::create_directory_symlink("elsewhere", "held-swapped");

    // O_NOFOLLOW guards only the last component and would not stop the swapped directory; reading
    // "page" instead of "outside" comes from the held descriptor alone.
    FileDescriptor page(open_entry(site.folder(), "held-swapped/index.htm", O_RDONLY | O_NOFOLLOW));
    ASSERT_TRUE(page.is_open());
    std::string bytes;
    ASSERT_TRUE(read_all(page.get(), bytes));
    EXPECT_EQ(bytes, "page");
    ASSERT_EQ(rename_entry(site.folder(), "held-swapped/index.htm", "held-swapped/!!index.htm"), 0);
    EXPECT_EQ(read_file("held-moved/!!index.htm"), "page");
    EXPECT_EQ(read_file("elsewhere/index.htm"), "outside");
    EXPECT_FALSE(testing::exists("elsewhere/!!index.htm"));
    struct stat status;
    // The path is the held directory's own name, so beneath answers with the descriptor and ".";
    // an lstat by path would report the link.
    ASSERT_EQ(status_of(site.folder(), "held-swapped", status, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode)) << "the held directory itself, not the link";
}

TEST(HeldDirectories, ADirectorySwappedSinceItWasSeenIsNotHeld) {
    TestDirectory site;
    fs::create_directories("elsewhere");
    fs::create_directory("held-raced");
    const struct statx seen = seen_of("held-raced");
    fs::rename("held-raced", "held-raced-old");
    fs::create_directory_symlink("elsewhere", "held-raced");
    // The look saw a directory, so neither the opening beneath the working directory nor the one
    // as typed follows the link now at that name; both fail, and the failure is read as a swap.
    EXPECT_FALSE(hold_as_seen(site.folder(), "held-raced", seen));
    EXPECT_EQ(held_descriptor(site.folder(), "held-raced"), -1);

    // A link the user named is his choice: it is followed, and then held.
    fs::create_directory_symlink("elsewhere", "held-named");
    // Here the look itself saw a link, so it is opened with following, and the comparison of
    // device and inode is left out.
    ASSERT_TRUE(hold_as_seen(site.folder(), "held-named", seen_of("held-named")));
    // Trailing slashes are trimmed when a name is stored and when it is looked up, so
    // "held-named/" finds the entry "held-named".
    EXPECT_GE(held_descriptor(site.folder(), "held-named/"), 0);
}

// Device and inode together identify a directory whatever name led to it. fstat also works on the
// O_PATH descriptors that beneath opens for deeper names.
std::pair<dev_t, ino_t> identity_of_descriptor(int fd) {
    struct stat status {};
    EXPECT_EQ(::fstat(fd, &status), 0);
    return {status.st_dev, status.st_ino};
}

// lstat keeps a link in the last place from passing as the directory it points to.
std::pair<dev_t, ino_t> identity_of(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return {status.st_dev, status.st_ino};
}

// A link met on the way down fails as ELOOP or, where it was to be opened as a directory without
// being followed, as ENOTDIR.
bool same_failure(int error, int expected) {
    // Only an expected ELOOP has an alternative; ENOTDIR and ENOENT must match exactly.
    return error == expected || (expected == ELOOP && error == ENOTDIR);
}

// Where a name is resolved: beneath the held descriptor, beneath a directory opened for it
// below the held one, by path from the working directory, or nowhere (the call fails).
enum class Where { kHeld, kDeeper, kByPath, kFails };

TEST(HeldDirectories, NamesAtAnyDepthBelowAHeldDirectoryAreResolvedBeneathIt) {
    TestDirectory site;
    fs::create_directories("held-map/deeper/deepest");
    fs::create_directories("elsewhere/linked");
    write_file("held-map/file.htm", "page");
    fs::create_directory_symlink("../elsewhere", "held-map/linked");
    ASSERT_TRUE(hold_as_seen(site.folder(), "held-map", seen_of("held-map")));
    const int fd = held_descriptor(site.folder(), "held-map");
    ASSERT_GE(fd, 0);
    struct Case {
        const char* path;
        Where where;
        // The last component alone, "." for the held directory itself, or the whole path unchanged
        // where it is resolved by path.
        const char* name;
        const char* directory_or_error;  // the directory it lies in, or the error's name
        int error = 0;
    } cases[] = {
        {"held-map/index.htm", Where::kHeld, "index.htm", "held-map"},
        {"held-map", Where::kHeld, ".", "held-map"},
        {"held-map/", Where::kHeld, ".", "held-map"},
        {"held-map/deeper/", Where::kHeld, "deeper", "held-map"},
        {"held-map/deeper/index.htm", Where::kDeeper, "index.htm", "held-map/deeper"},
        {"held-map/deeper/deepest/x.htm", Where::kDeeper, "x.htm", "held-map/deeper/deepest"},
        {"held-map/./deeper//x.htm", Where::kDeeper, "x.htm", "held-map/deeper"},
        {"held-map/linked/index.htm", Where::kFails, "index.htm", "a link on the way", ELOOP},
        {"held-map/file.htm/x", Where::kFails, "x", "a file on the way", ENOTDIR},
        {"held-map/missing/x", Where::kFails, "x", "nothing on the way", ENOENT},
        {"held-map/../index.htm", Where::kByPath, "held-map/../index.htm", ""},
        {"index.htm", Where::kByPath, "index.htm", ""},
        {"other/index.htm", Where::kByPath, "other/index.htm", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // For "held-map/deeper/deepest/x.htm" the search tries "held-map/deeper/deepest", then
        // "held-map/deeper", then finds "held-map" held and opens "deeper/deepest" beneath it. For
        // "held-map/../index.htm" the part between is "..", so the path is left as it is.
        const Beneath at = beneath(site.folder(), c.path);
        EXPECT_EQ(at.name, c.name);
        switch (c.where) {
            case Where::kHeld:
                EXPECT_EQ(at.directory, fd);
                break;
            case Where::kDeeper:
                ASSERT_GE(at.directory, 0);
                EXPECT_NE(at.directory, fd);
                // The deeper descriptor belongs to `at` and is closed at the end of this round, so
                // its identity has to be taken here.
                EXPECT_EQ(identity_of_descriptor(at.directory), identity_of(c.directory_or_error));
                break;
            case Where::kByPath:
                EXPECT_EQ(at.directory, AT_FDCWD);
                break;
            case Where::kFails:
                EXPECT_FALSE(at.resolved()) << c.directory_or_error;
                EXPECT_TRUE(same_failure(at.error, c.error)) << std::strerror(at.error);
                break;
        }
    }
    // The calls on such a name fail with the error of the way down, never by path.
    errno = 0;
    EXPECT_LT(open_entry(site.folder(), "held-map/linked/index.htm", O_RDONLY), 0);
    // The error tells the two ways apart: elsewhere has no index.htm, so following the link by
    // path would give ENOENT rather than ELOOP.
    EXPECT_TRUE(same_failure(errno, ELOOP)) << std::strerror(errno);
    // The current directory needs no descriptor: the kernel holds it.
    EXPECT_TRUE(hold_as_seen(site.folder(), ".", seen_of(".")));
    EXPECT_EQ(held_descriptor(site.folder(), "."), -1);
}

TEST(HeldDirectories, ADirectoryBelowAHeldOneSwappedForALinkLeadsNowhere) {
    TestDirectory site;
    fs::create_directories("held-deep/pages");
    fs::create_directories("elsewhere/pages");
    write_file("held-deep/pages/index.htm", "page");
    write_file("elsewhere/pages/index.htm", "outside");
    // Only the parent is held. "pages" is opened anew beneath it for each call, unlike a held
    // directory, which keeps its first descriptor.
    ASSERT_TRUE(hold_as_seen(site.folder(), "held-deep", seen_of("held-deep")));

    FileDescriptor page(
        open_entry(site.folder(), "held-deep/pages/index.htm", O_RDONLY | O_NOFOLLOW));
    ASSERT_TRUE(page.is_open());
    std::string bytes;
    ASSERT_TRUE(read_all(page.get(), bytes));
    EXPECT_EQ(bytes, "page");
    // Each of the two names gets its own descriptor of "pages", and renameat works across them
    // because both are the same directory.
    ASSERT_EQ(
        rename_entry(site.folder(), "held-deep/pages/index.htm", "held-deep/pages/!!index.htm"), 0);
    EXPECT_EQ(read_file("held-deep/pages/!!index.htm"), "page");

    fs::rename("held-deep/pages", "held-deep/pages-old");
    fs::create_directory_symlink("../elsewhere/pages", "held-deep/pages");
    // No O_NOFOLLOW is passed, and the file exists behind the link, so an opening by path would
    // succeed; the refusal comes from the way down.
    EXPECT_LT(open_entry(site.folder(), "held-deep/pages/index.htm", O_RDONLY), 0);
    EXPECT_NE(
        rename_entry(site.folder(), "held-deep/pages/index.htm", "held-deep/pages/!!index.htm"), 0);
    EXPECT_NE(remove_entry(site.folder(), "held-deep/pages/index.htm"), 0);
    struct stat status;
    // Flags of 0 allow a link in the last component to be followed, but "pages" lies on the way
    // and is still refused.
    EXPECT_NE(status_of(site.folder(), "held-deep/pages/index.htm", status, 0), 0);
    // The outside file has neither been removed nor renamed by the calls above.
    EXPECT_EQ(read_file("elsewhere/pages/index.htm"), "outside");
    EXPECT_FALSE(testing::exists("elsewhere/pages/!!index.htm"));
}

// What happens in the way of a directory opened beneath another, by the kernel and by components.
enum class Opened { kThere, kLink, kNotDirectory, kMissing, kLeaves };

TEST(HeldDirectories, ADirectoryIsOpenedBeneathAnotherThroughNoLinkByKernelOrByComponents) {
    TestDirectory site;
    fs::create_directories("top/a/b");
    fs::create_directories("outside/b");
    write_file("top/a/file", "");
    fs::create_directory_symlink("../outside", "top/link");
    FileDescriptor top(::open("top", O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(top.is_open());
    struct Case {
        const char* relative;
        Opened opened;
        const char* there;  // the directory it must be, from the test directory
    } cases[] = {
        {"a/b", Opened::kThere, "top/a/b"},  {"a/./b/", Opened::kThere, "top/a/b"},
        {"", Opened::kThere, "top"},         {"link", Opened::kLink, ""},
        {"link/b", Opened::kLink, ""},       {"a/file", Opened::kNotDirectory, ""},
        {"a/missing", Opened::kMissing, ""}, {"../outside", Opened::kLeaves, ""},
        {"a/../a/b", Opened::kLeaves, ""},   {"/tmp", Opened::kLeaves, ""},
    };
    // Both ways must give the same answers for the same table, since the form without a Resolution
    // changes from one to the other at run time.
    for (const Resolution how : {Resolution::kKernel, Resolution::kComponentWise}) {
        if (how == Resolution::kKernel) {
            errno = 0;
            // The form that takes a Resolution does not fall back, so a missing openat2 shows here
            // as ENOSYS. Any other failure of the probe goes on to the cases, which then report
            // it.
            const int probe = open_directory_beneath(top.get(), "a", O_RDONLY, how);
            if (probe < 0 && errno == ENOSYS) continue;  // a kernel without openat2
            if (probe >= 0) ::close(probe);
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.relative) +
                         (how == Resolution::kKernel ? " by the kernel" : " by components"));
            // Held directories are opened for reading and those on the way down with O_PATH, so
            // links must be refused under both.
            for (const int flags : {O_RDONLY, O_PATH}) {
                errno = 0;
                FileDescriptor opened(open_directory_beneath(top.get(), c.relative, flags, how));
                // Saved at once, because the assertions below may make calls that change errno.
                const int error = errno;
                switch (c.opened) {
                    case Opened::kThere:
                        ASSERT_TRUE(opened.is_open()) << std::strerror(error);
                        EXPECT_EQ(identity_of_descriptor(opened.get()), identity_of(c.there));
                        break;
                    case Opened::kLink:
                        EXPECT_FALSE(opened.is_open());
                        EXPECT_TRUE(same_failure(error, ELOOP)) << std::strerror(error);
                        break;
                    case Opened::kNotDirectory:
                        EXPECT_FALSE(opened.is_open());
                        EXPECT_EQ(error, ENOTDIR);
                        break;
                    case Opened::kMissing:
                        EXPECT_FALSE(opened.is_open());
                        EXPECT_EQ(error, ENOENT);
                        break;
                    case Opened::kLeaves:
                        EXPECT_FALSE(opened.is_open());
                        // The path is refused by its text before any system call, so even
                        // "a/../a/b", which would end inside top, gives EXDEV.
                        EXPECT_EQ(error, EXDEV);
                        break;
                }
            }
        }
    }
}

TEST(HeldDirectories, APathThroughTheUsersLinkIsHeldOnlyAsTheDirectorySeen) {
    TestDirectory site;
    fs::create_directories("real/held-via");
    fs::create_directory_symlink("real", "via");
    fs::create_directories("held-nest/a/b");
    fs::create_directories("held-int/sub");
    // The swapped path must lead to an existing directory: with nothing there the opening would
    // fail with ENOENT, and hold_as_seen would return true and only remember the name as not held.
    fs::create_directories("elsewhere/sub");

    // A link the user typed on the way is followed; what is held is the directory seen.
    ASSERT_TRUE(hold_as_seen(site.folder(), "via/held-via", seen_of("via/held-via")));
    // A true result alone does not prove that the directory is held, as one that cannot be opened
    // also gives true; the descriptor does.
    ASSERT_GE(held_descriptor(site.folder(), "via/held-via"), 0);
    EXPECT_EQ(identity_of_descriptor(held_descriptor(site.folder(), "via/held-via")),
              identity_of("real/held-via"));

    // Without a link on the way the directory is opened beneath the working directory.
    ASSERT_TRUE(hold_as_seen(site.folder(), "held-nest/a/b", seen_of("held-nest/a/b")));
    EXPECT_EQ(identity_of_descriptor(held_descriptor(site.folder(), "held-nest/a/b")),
              identity_of("held-nest/a/b"));

    // A component swapped for a link after the look leads to another directory: not held.
    const struct statx seen = seen_of("held-int/sub");
    fs::rename("held-int", "held-int-old");
    fs::create_directory_symlink("elsewhere", "held-int");
    // Opening beneath the working directory stops at the link, and opening as typed follows it to
    // elsewhere/sub, whose inode differs from the one seen, so that descriptor is closed again.
    EXPECT_FALSE(hold_as_seen(site.folder(), "held-int/sub", seen));
    EXPECT_EQ(held_descriptor(site.folder(), "held-int/sub"), -1);
}

}  // namespace
}  // namespace bildfang::site
