/*
 * Tests which pages may be replaced, which names count as work files, and how scratch files and
 * pages are opened and told apart. The first two tests work on made-up facts and names. The others
 * run in the fixture's own directory, which is also the current one, so relative names in the test
 * and the folder state mean the same place. They put a file, link, FIFO or directory there, open
 * it, and check bytes, mode, link count or errno afterwards.
 */
#include "platform/site/site_safety.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/site/folder_state.h"
#include "platform/site/test_directory.h"

namespace bildfang::site_safety {
namespace {

using site::testing::read_file;
using site::testing::TestDirectory;
using site::testing::write_file;

constexpr uid_t kUser = 1000;
constexpr uid_t kOther = 1001;
constexpr gid_t kOwnGroup = 1000;
constexpr gid_t kWebGroup = 33;  // a group the user belongs to
constexpr gid_t kStrangeGroup = 2000;

FileFacts file(mode_t permissions, uid_t owner, gid_t group, bool immutable = false) {
    FileFacts facts;
    // The type bits go in with the permissions, as stat reports them, so that the target is a
    // regular file: 0644 becomes 0100644.
    facts.mode = S_IFREG | permissions;
    facts.owner = owner;
    facts.group = group;
    facts.links = 1;
    facts.immutable_or_append_only = immutable;
    return facts;
}

TEST(SiteSafety, WhoMayReplaceWhichPage) {
    const RunningUser root{0, {0}};
    const RunningUser user{kUser, {kOwnGroup, kWebGroup}};
    struct Row {
        const char* what;
        const RunningUser& who;
        FileFacts target;
        Replacing expected;
    };
    // For root one write bit anywhere is enough, so 0460 is allowed and 0444 is not. For the owner
    // his own bit alone counts: 0464 is read-only to him although his group may write. A page he
    // may write, but whose owner or group would be lost, such as group 2000, gives kOwnerNotKept;
    // where he may not write at all, kReadOnly comes instead.
    const std::vector<Row> rows = {
        {"root, another user's page", root, file(0644, kOther, kStrangeGroup), Replacing::kAllowed},
        {"root, set-user-ID page", root, file(04755, kUser, kOwnGroup), Replacing::kAllowed},
        {"root, write bit for the group only", root, file(0460, kOther, kWebGroup),
         Replacing::kAllowed},
        {"root, no write bit at all", root, file(0444, kOther, kOwnGroup), Replacing::kReadOnly},
        {"root, immutable", root, file(0644, kUser, kOwnGroup, true), Replacing::kReadOnly},
        {"own page", user, file(0644, kUser, kOwnGroup), Replacing::kAllowed},
        {"own page in the web server's group", user, file(0640, kUser, kWebGroup),
         Replacing::kAllowed},
        {"own read-only page", user, file(0444, kUser, kOwnGroup), Replacing::kReadOnly},
        {"own page, group write bit only", user, file(0464, kUser, kOwnGroup),
         Replacing::kReadOnly},
        {"own page, append-only", user, file(0644, kUser, kOwnGroup, true), Replacing::kReadOnly},
        {"own page of a group not his", user, file(0644, kUser, kStrangeGroup),
         Replacing::kOwnerNotKept},
        {"another user's page, writable for the group", user, file(0664, kOther, kWebGroup),
         Replacing::kOwnerNotKept},
        {"another user's page, writable for all", user, file(0666, kOther, kStrangeGroup),
         Replacing::kOwnerNotKept},
        {"another user's page, not writable for him", user, file(0644, kOther, kWebGroup),
         Replacing::kReadOnly},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(may_replace(row.target, row.who), row.expected);
    }
}

TEST(SiteSafety, WorkFileNames) {
    for (const char* name : {"bildfang.dir", "BILDFANG.INP", "bildfang.out", "Bildfang.Img",
                             "bildfang.lnk", "bildfang.LNS", "./bildfang.inp", ".\\bildfang.out"}) {
        EXPECT_TRUE(is_work_file_name(name)) << name;
    }
    // A different base name, another or longer extension, or a real directory part is refused. The
    // last entry guards the letters: 10h equals the low five bits of both P (50h) and p (70h), so
    // a comparison that dropped the upper bits would take it for either.
    for (const char* name :
         {"bildfang", "bildfang.", "bildfang.htm", "BILDFANG.HTML", "bildfang.x", "bildfang.inp~",
          "xbildfang.inp", "bildfang.inp/x", "sub/bildfang.lns", "a\\bildfang.out", "kolibri.inp",
          "!!bildfang.inp.htm",
          // the dot is compared as it is: 0Eh and 0Eh | 20h = '.' differ
          "bildfangxinp", "bildfang\x0einp", "bildfang/inp", "bildfang.in", "bildfang.in\x10"}) {
        EXPECT_FALSE(is_work_file_name(name)) << name;
    }
}

// A new fixture is built for each test, so a test starts in an empty directory with a fresh folder
// state.
class ScratchFile : public ::testing::Test {
  protected:
    TestDirectory directory_;
};

// Uses lstat, so a symbolic link would show its own bits. A failure gives 0, which none of the
// checks below expects, so a missing file fails them.
mode_t mode_of(const std::string& name) {
    struct stat status;
    return ::lstat(name.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST_F(ScratchFile, HardLinkIsRemovedAndMadeAnewBeforeItIsCut) {
    write_file("sicherung", "andere Bytes");
    ASSERT_EQ(::link("sicherung", "bildfang.out"), 0);
    // Both names stand for one inode here, so cutting the file before the link is removed would
    // empty sicherung too.
    const int fd = open_scratch_file(directory_.folder(), "bildfang.out", O_WRONLY | O_TRUNC,
                                     ScratchKind::kPrivate);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "neu", 3), 3);
    ::close(fd);
    EXPECT_EQ(read_file("sicherung"), "andere Bytes");
    EXPECT_EQ(read_file("bildfang.out"), "neu");
    struct stat status;
    ASSERT_EQ(::stat("bildfang.out", &status), 0);
    EXPECT_EQ(status.st_nlink, 1u);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// A tainted work file stays tainted in the next folder of a run over a tree, for the work files
// stand in the current directory for the whole run; the held directories stay with the folder
// left.
TEST_F(ScratchFile, NextFolderKeepsTheTaintedWorkFilesButNoHeldDirectory) {
    ASSERT_EQ(::mkdir("sub", 0700), 0);
    auto first = std::make_unique<FolderState>();
    site::hold_found_directory(*first, "sub", ::open("sub", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(site::held_descriptor(*first, "sub"), 0);
    const int made = open_scratch_file(*first, "bildfang.out", O_WRONLY, ScratchKind::kPrivate);
    ASSERT_GE(made, 0);
    const std::optional<FileFacts> tainted = facts_of(made);
    ::close(made);
    ASSERT_TRUE(tainted.has_value());
    never_write_again(*first, *tainted);

    // The next state is built while the first still lives, and the first is destroyed before the
    // checks, so that no answer can rest on the old object.
    FolderState next(FolderState::NextFolder{}, *first);
    first.reset();
    EXPECT_LT(site::held_descriptor(next, "sub"), 0);
    // Made anew (its inode number may well come back), as it would be in the first folder.
    ScratchOpening opening;
    const int fd =
        open_scratch_file(next, "bildfang.out", O_WRONLY, ScratchKind::kPrivate, &opening);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Tells a file made anew from one merely opened again, which the descriptor alone would not
    // show.
    EXPECT_TRUE(opening.created);
}

TEST_F(ScratchFile, PrivateFileBecomesPrivateAndTheTransferScriptKeepsItsRights) {
    write_file("bildfang.lnk", "alt");
    ::chmod("bildfang.lnk", 0644);
    write_file("kolibri.inp", "send x\r\n");
    ::chmod("kolibri.inp", 0644);
    for (const auto& [name, kind] : {std::pair{"bildfang.lnk", ScratchKind::kPrivate},
                                     std::pair{"kolibri.inp", ScratchKind::kKeepsOwnRights}}) {
        const int fd = open_scratch_file(directory_.folder(), name, O_WRONLY | O_TRUNC, kind);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
        EXPECT_EQ(read_file(name), "") << name;
    }
    EXPECT_EQ(mode_of("bildfang.lnk"), 0600u);
    EXPECT_EQ(mode_of("kolibri.inp"), 0644u);
    // A new file of either kind is private whatever the umask lets through.
    ASSERT_EQ(::unlink("kolibri.inp"), 0);
    // Neither name exists at this point and O_CREAT is not passed, so the creating is left to
    // open_scratch_file.
    for (const auto& [name, kind] : {std::pair{"bildfang.img", ScratchKind::kPrivate},
                                     std::pair{"kolibri.inp", ScratchKind::kKeepsOwnRights}}) {
        // With a umask of 0 the mode given at creation comes through whole, so 0600 must come from
        // the opening itself. The mask belongs to the whole process and is put back before the
        // assertion, which leaves the test when it fails.
        const mode_t previous = ::umask(0);
        const int fd = open_scratch_file(directory_.folder(), name, O_WRONLY, kind);
        ::umask(previous);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
        EXPECT_EQ(mode_of(name), 0600u) << name;
    }
}

TEST_F(ScratchFile, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo("bildfang.dir", 0600), 0);  // no reader: a plain open would wait for ever
    ASSERT_EQ(::mkdir("bildfang.lns", 0700), 0);
    for (const char* name : {"bildfang.dir", "bildfang.lns"}) {
        // On Linux O_RDWR opens a FIFO at once where O_WRONLY waits for a reader, so the refusal
        // has to come from the file's type and not from a failed wait.
        for (const int flags : {O_WRONLY, O_RDWR, O_WRONLY | O_TRUNC}) {
            SCOPED_TRACE(std::string(name) + " flags " + std::to_string(flags));
            errno = 0;
            EXPECT_EQ(open_scratch_file(directory_.folder(), name, flags, ScratchKind::kPrivate),
                      -1);
            // A plain open of a directory for writing would give EISDIR; callers get the same
            // errno for both types here.
            EXPECT_EQ(errno, EACCES);
        }
        errno = 0;
        // A plain read-only open of a directory succeeds, so here too the type has to be looked
        // at.
        EXPECT_EQ(open_regular_for_reading(directory_.folder(), name), -1) << name;
        EXPECT_EQ(errno, EACCES) << name;
    }
    // A symbolic link is not followed: what it names stays as it is.
    write_file("draussen", "fremd");
    ASSERT_EQ(::symlink("draussen", "bildfang.out"), 0);
    EXPECT_EQ(open_scratch_file(directory_.folder(), "bildfang.out", O_WRONLY | O_TRUNC,
                                ScratchKind::kPrivate),
              -1);
    EXPECT_EQ(open_regular_for_reading(directory_.folder(), "bildfang.out"), -1);
    EXPECT_EQ(read_file("draussen"), "fremd");
    struct stat status;
    // The refused FIFO must still stand there, unlike a hard link, which is removed to make room
    // for a new file.
    ASSERT_EQ(::lstat("bildfang.dir", &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

TEST_F(ScratchFile, PageIdentityChangesWithAnEditInPlaceOrByRename) {
    write_file("seite.htm", "alt");
    const std::optional<FileFacts> taken = facts_of(directory_.folder(), std::string("seite.htm"));
    ASSERT_TRUE(taken);
    // Two looks at an untouched page must agree, or a comparison that found every pair different
    // would pass the checks below.
    EXPECT_TRUE(same_identity(*taken, *facts_of(directory_.folder(), std::string("seite.htm"))));

    write_file("seite.htm", "neu");  // same size, same inode, a later modification time
    // Moved on by hand, since two writes in quick succession may get the same time stamp.
    // UTIME_OMIT leaves the access time alone.
    struct timespec later[2] = {{0, UTIME_OMIT}, {taken->modified_seconds + 1, 0}};
    ::utimensat(AT_FDCWD, "seite.htm", later, 0);
    EXPECT_FALSE(same_identity(*taken, *facts_of(directory_.folder(), std::string("seite.htm"))));

    // Saved again within the same tick of the clock, or with its modification time put back:
    // only the change time tells.
    const std::optional<FileFacts> before_edit =
        facts_of(directory_.folder(), std::string("seite.htm"));
    write_file("seite.htm", "NEU");
    struct timespec put_back[2] = {
        {0, UTIME_OMIT},
        {before_edit->modified_seconds, static_cast<long>(before_edit->modified_nanoseconds)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, "seite.htm", put_back, 0), 0);
    const std::optional<FileFacts> after_edit =
        facts_of(directory_.folder(), std::string("seite.htm"));
    // Shows that the time was put back to the nanosecond, so the modification time cannot be what
    // tells the two apart.
    EXPECT_EQ(after_edit->modified_seconds, before_edit->modified_seconds);
    EXPECT_EQ(after_edit->modified_nanoseconds, before_edit->modified_nanoseconds);
    EXPECT_FALSE(same_identity(*before_edit, *after_edit));

    // Both files exist before the rename, so their inode numbers differ; had the page been deleted
    // first, the new file might have got its number.
    write_file("seite.htm.neu", "alt");
    const std::optional<FileFacts> before_rename =
        facts_of(directory_.folder(), std::string("seite.htm"));
    ASSERT_EQ(::rename("seite.htm.neu", "seite.htm"), 0);
    EXPECT_FALSE(
        same_identity(*before_rename, *facts_of(directory_.folder(), std::string("seite.htm"))));
}

}  // namespace
}  // namespace bildfang::site_safety
