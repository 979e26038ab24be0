#include "platform/site/atomic_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>

#include "platform/site/posix_io.h"
#include "platform/site/replacement.h"
#include "platform/site/test_directory.h"

namespace bildfang::site {

// How gtest shows an outcome; found by argument lookup, so it lives in the outcome's namespace.
void PrintTo(Placing placing, std::ostream* out);
void PrintTo(Placing placing, std::ostream* out) {
    constexpr const char* kNames[] = {"placed",  "refused",   "target changed",
                                      "no room", "must copy", "failed"};
    *out << kNames[static_cast<int>(placing)];
}

namespace {

using site_safety::FileFacts;
using testing::read_file;
using testing::TestDirectory;
using testing::write_file;

// The entries of the current directory but the room, which stays until the rooms are cleared.
std::set<std::string> names_here() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        const std::string name = entry.path().filename().string();
        if (name != ".bildfang-raum") names.insert(name);
    }
    return names;
}

// Whether the room holds nothing, or there is none.
bool room_is_empty() {
    std::error_code missing;
    return std::filesystem::is_empty(".bildfang-raum", missing) || missing;
}

FileFacts facts_here(const std::string& name) {
    // A name of the current directory, which no held directory takes.
    const FolderState here;
    const std::optional<FileFacts> facts = site_safety::facts_of(here, name);
    EXPECT_TRUE(facts.has_value()) << name;
    return facts.value_or(FileFacts{});
}

// While it lives, a write beyond `bytes` of any file fails with EFBIG, as for want of room.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &before_);
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit { bytes, before_.rlim_max };
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, previous_handler_);
    }

  private:
    struct rlimit before_ {};
    void (*previous_handler_)(int) = nullptr;
};

// The run holds the page's bytes partly in memory, the rest in its copy of the page; the file
// checked is read in pieces of 64 KiB, which need not end where the bytes in memory do.
TEST(HoldsBytes, EveryByteAndNoneMoreWhereverThePiecesAndTheBytesInMemoryEnd) {
    TestDirectory directory;
    std::string large(150'000, 'x');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 23);
    auto changed_at = [&](std::size_t at) {
        std::string bytes = large;
        bytes[at] = '#';
        return bytes;
    };
    const struct {
        const char* what;
        std::string page;       // the bytes the run took
        std::size_t in_memory;  // how many of them it holds in memory
        std::string file;       // the file checked
        bool holds;
    } cases[] = {
        {"the same, all in memory", "<p>Seite</p>", 12, "<p>Seite</p>", true},
        {"the same, none in memory", large, 0, large, true},
        {"the same, memory ending inside a piece", large, 1000, large, true},
        {"the same, memory ending where a piece does", large, 65536, large, true},
        {"no bytes at all", "", 0, "", true},
        {"one byte changed in memory's part", large, 1000, changed_at(999), false},
        {"one byte changed right after memory's part", large, 1000, changed_at(1000), false},
        {"one byte changed in the last piece", large, 65536, changed_at(large.size() - 1), false},
        {"one byte more", large, 65536, large + "!", false},
        {"one byte more than a page of a whole piece", large.substr(0, 65536), 65536,
         large.substr(0, 65537), false},
        {"one byte fewer", large, 1000, large.substr(0, large.size() - 1), false},
        {"anything where there were no bytes", "", 0, "x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file("seite.htm", c.page);
        write_file("geprueft.htm", c.file);
        const FileDescriptor copy = open_file(directory.folder(), "seite.htm", O_RDONLY);
        const FileDescriptor checked = open_file(directory.folder(), "geprueft.htm", O_RDONLY);
        ASSERT_TRUE(copy.is_open() && checked.is_open());
        const PageBytes bytes{copy.get(), c.page.size(),
                              std::string_view(c.page).substr(0, c.in_memory)};
        EXPECT_EQ(holds_bytes(checked.get(), bytes), c.holds);
    }
}

// What stands at a target, and what the copy is to replace, decide before anything is written:
// a directory or a file the running user may not replace is refused; a copy that is to replace
// one very file, or nothing, finds any other file there changed.
TEST(MayPutInPlace, DecidesFromWhatStandsAtTheTarget) {
    FileFacts page;
    page.mode = S_IFREG | 0644;
    page.owner = ::geteuid();
    page.group = ::getegid();
    page.links = 1;
    page.device = 7;
    page.inode = 42;
    page.size_bytes = 5;
    page.changed_seconds = 1000;
    auto with = [&](auto change) {
        FileFacts facts = page;
        change(facts);
        return facts;
    };
    // No write bit at all: read-only for root as well.
    const FileFacts read_only = with([](FileFacts& f) { f.mode = S_IFREG | 0444; });
    const FileFacts immutable = with([](FileFacts& f) { f.immutable_or_append_only = true; });
    const FileFacts directory = with([](FileFacts& f) { f.mode = S_IFDIR | 0755; });
    const FileFacts link = with([](FileFacts& f) { f.mode = S_IFLNK | 0777; });
    const FileFacts saved_since = with([](FileFacts& f) { f.changed_seconds = 1001; });
    const FileFacts another = with([](FileFacts& f) { f.inode = 43; });
    const PlacedFileRights this_page{page, site_safety::kPagePermissions, page};
    PlacedFileRights nothing;
    nothing.replaces_nothing = true;
    const struct {
        const char* what;
        std::optional<FileFacts> target;
        const PlacedFileRights* rights;
        Placing expected;
    } cases[] = {
        {"nothing there", std::nullopt, nullptr, Placing::kPlaced},
        {"a page", page, nullptr, Placing::kPlaced},
        {"a symbolic link, replaced itself", link, nullptr, Placing::kPlaced},
        {"a directory", directory, nullptr, Placing::kRefused},
        {"a read-only page", read_only, nullptr, Placing::kRefused},
        {"an immutable page", immutable, nullptr, Placing::kRefused},
        {"the very page to replace", page, &this_page, Placing::kPlaced},
        {"that page saved since", saved_since, &this_page, Placing::kTargetChanged},
        {"another file in its place", another, &this_page, Placing::kTargetChanged},
        {"that page gone", std::nullopt, &this_page, Placing::kTargetChanged},
        {"nothing, where nothing was", std::nullopt, &nothing, Placing::kPlaced},
        {"a file, where nothing was", page, &nothing, Placing::kTargetChanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(may_put_in_place(c.target, c.rights), c.expected);
    }
}

// A new file is made with its final bits only where nobody else could write it or read more of
// it, before it takes its name, than of the page it replaces; otherwise it stays private until
// its rights are given.
TEST(CreationMode, FinalBitsOnlyWhereOthersMayAtMostReadWhatThePageLetsThemRead) {
    const uid_t user = 1000;
    const struct {
        const char* what;
        uid_t owner;
        mode_t mode;
        mode_t permissions;
        mode_t expected;
    } cases[] = {
        {"own page 0644", user, 0644, site_safety::kPagePermissions, 0644},
        {"own page 0600", user, 0600, site_safety::kPagePermissions, 0600},
        {"own page 0640 (the group reads, of a group told only later)", user, 0640,
         site_safety::kPagePermissions, 0600},
        {"own page 0604 (others read, the group not)", user, 0604, site_safety::kPagePermissions,
         0604},
        {"own page 0664 (the group writes)", user, 0664, site_safety::kPagePermissions, 0600},
        {"own page 0646 (others write)", user, 0646, site_safety::kPagePermissions, 0600},
        {"own page 0460 (the group reads what the owner cannot)", user, 0460,
         site_safety::kPagePermissions, 0600},
        {"own page 0444 (no write for the owner)", user, 0444, site_safety::kPagePermissions, 0600},
        {"own program page 0755 as image page", user, 0755, site_safety::kImagePagePermissions,
         0644},
        {"another user's page 0644", user + 1, 0644, site_safety::kPagePermissions, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileFacts model;
        model.mode = S_IFREG | c.mode;
        model.owner = c.owner;
        EXPECT_EQ(creation_mode_for(model, c.permissions, user), c.expected);
    }
}

TEST(CanChangeItsName, OnlyAPlainFileOfTheUsersOwnWithOneNameOnTheTargetsFileSystem) {
    FileFacts work_file;
    work_file.mode = S_IFREG | 0600;
    work_file.owner = 1000;
    work_file.links = 1;
    work_file.device = 7;
    FileFacts target = work_file;
    target.owner = 65534;
    FileFacts elsewhere = target;
    elsewhere.device = 8;
    FileFacts linked = work_file;
    linked.links = 2;
    FileFacts fifo = work_file;
    fifo.mode = S_IFIFO | 0600;
    const struct {
        const char* what;
        FileFacts source;
        std::optional<FileFacts> target;
        uid_t user;
        bool can;
    } cases[] = {
        {"over a page of another's", work_file, target, 1000, true},
        {"to a new name", work_file, std::nullopt, 1000, true},
        {"of another user", work_file, target, 1001, false},
        {"with a second name", linked, target, 1000, false},
        {"not a plain file", fifo, std::nullopt, 1000, false},
        {"over a page on another file system", work_file, elsewhere, 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(can_change_its_name(c.source, c.target, c.user), c.can);
    }
}

// How a copy over a page ends, in a directory of the user's own (by name) and in one that others
// may change (through the room): with any outcome but kPlaced the page is as it was and nothing
// of the copy is left.
TEST(ReplaceFileContents, TellsHowItEndedAndLeavesThePageWhereItDidNotPlaceIt) {
    enum class Setup { kPage, kNewTarget, kReadOnlyPage, kSavedSince, kNoRoom };
    const struct {
        const char* what;
        Setup setup;
        Placing expected;
    } cases[] = {
        {"over a page", Setup::kPage, Placing::kPlaced},
        {"to a new name", Setup::kNewTarget, Placing::kPlaced},
        {"over a read-only page", Setup::kReadOnlyPage, Placing::kRefused},
        // Saved after the last look before the copy: the look before the commit sees it.
        {"over a page saved since it was taken", Setup::kSavedSince, Placing::kTargetChanged},
        {"without room for the bytes", Setup::kNoRoom, Placing::kNoRoom},
    };
    const std::string copy(5000, 'n');
    for (const mode_t directory_mode : {0700, 0777}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (directory_mode == 0777 ? ", shared" : ", own"));
            TestDirectory directory;
            ASSERT_EQ(::chmod(".", directory_mode), 0);
            write_file("quelle.htm", copy);
            if (c.setup != Setup::kNewTarget) write_file("index.htm", "alt");
            if (c.setup == Setup::kReadOnlyPage) {
                ASSERT_EQ(::chmod("index.htm", 0444), 0);
            }
            const std::optional<FileFacts> taken =
                site_safety::facts_of(directory.folder(), "index.htm");
            PlacedFileRights rights{taken.value_or(facts_here("quelle.htm")),
                                    site_safety::kPagePermissions, taken};
            rights.replaces_nothing = !taken;
            if (c.setup == Setup::kSavedSince) write_file("index.htm", "vom Editor");
            const std::string before = read_file("index.htm");
            FileFacts source;
            const FileDescriptor in(
                site_safety::open_regular_for_reading(directory.folder(), "quelle.htm", &source));
            ASSERT_TRUE(in.is_open());

            Placement placed;
            {
                const FileSizeLimit limit(c.setup == Setup::kNoRoom ? 1000 : RLIM_INFINITY);
                placed = replace_file_contents(directory.folder(), in.get(), source, "index.htm",
                                               taken, &rights);
            }

            EXPECT_EQ(placed.outcome, c.expected);
            EXPECT_EQ(names_here(), (std::set<std::string>{"index.htm", "quelle.htm"}));
            if (c.expected == Placing::kPlaced) {
                EXPECT_EQ(read_file("index.htm"), copy);
                EXPECT_TRUE(placed.written.is(facts_here("index.htm")));
                EXPECT_EQ(placed.written.path, "index.htm");
                continue;
            }
            EXPECT_EQ(read_file("index.htm"), before);
            EXPECT_TRUE(room_is_empty());
            if (c.expected == Placing::kNoRoom) {
                EXPECT_EQ(placed.error, EFBIG);
            }
        }
    }
}

// A work file put in place by renaming it, or, where it cannot simply change its name, left for
// the caller to copy; one that is not put in place stays under its name, as it was.
TEST(HandOverScratchFile, RenamesTheWorkFileOrTellsWhyNot) {
    enum class Setup { kPage, kNewTarget, kSecondName, kSavedSince, kOtherFileUnderItsName };
    const struct {
        const char* what;
        Setup setup;
        Placing own, shared;  // in a directory of the user's own, and in one others may change
    } cases[] = {
        {"over a page", Setup::kPage, Placing::kPlaced, Placing::kPlaced},
        {"to a new name", Setup::kNewTarget, Placing::kPlaced, Placing::kPlaced},
        {"with a second name", Setup::kSecondName, Placing::kMustCopy, Placing::kMustCopy},
        {"over a page saved since", Setup::kSavedSince, Placing::kTargetChanged,
         Placing::kTargetChanged},
        // Only the very file written is renamed, or waits in the room; from the room another
        // goes back, and the bytes are to be copied from the open file.
        {"another file under its name since", Setup::kOtherFileUnderItsName, Placing::kFailed,
         Placing::kMustCopy},
    };
    for (const mode_t directory_mode : {0700, 0777}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (directory_mode == 0777 ? ", shared" : ", own"));
            TestDirectory directory;
            ASSERT_EQ(::chmod(".", directory_mode), 0);
            write_file("bildfang.out", "annotiert");
            ASSERT_EQ(::chmod("bildfang.out", 0600), 0);
            if (c.setup != Setup::kNewTarget) write_file("index.htm", "alt");
            if (c.setup == Setup::kSecondName) {
                ASSERT_EQ(::link("bildfang.out", "zweit.out"), 0);
            }
            const std::optional<FileFacts> taken =
                site_safety::facts_of(directory.folder(), "index.htm");
            FileFacts work_file;
            const FileDescriptor in(site_safety::open_regular_for_reading(
                directory.folder(), "bildfang.out", &work_file));
            ASSERT_TRUE(in.is_open());
            if (c.setup == Setup::kSavedSince) write_file("index.htm", "vom Editor");
            if (c.setup == Setup::kOtherFileUnderItsName) {
                write_file("fremd.out", "fremd");
                ASSERT_EQ(::rename("fremd.out", "bildfang.out"), 0);
            }
            const std::string page_before = read_file("index.htm");
            const std::string work_file_before = read_file("bildfang.out");
            const HandedOverFiles& handed_over = directory.folder().handed_over;

            const Placement placed = hand_over_scratch_file(directory.folder(), in.get(), work_file,
                                                            "bildfang.out", "index.htm", taken);

            EXPECT_EQ(placed.outcome, directory_mode == 0777 ? c.shared : c.own);
            if (placed.placed()) {
                EXPECT_EQ(read_file("index.htm"), "annotiert");
                EXPECT_FALSE(testing::exists("bildfang.out"));
                EXPECT_TRUE(placed.written.is(facts_here("index.htm")));
                EXPECT_FALSE(handed_over.empty());
                continue;
            }
            EXPECT_EQ(read_file("index.htm"), page_before);
            EXPECT_EQ(read_file("bildfang.out"), work_file_before);
            EXPECT_TRUE(handed_over.empty());
            EXPECT_TRUE(room_is_empty());
        }
    }
}

// A run that ends early gives each work file that was renamed into place its name back: a
// private copy of what it became, where that still stands at its target unchanged, else an empty
// file; a name taken since stays the new file's.
TEST(HandedOverFiles, RestoreGivesEachWorkFileItsNameBackAsACopyWouldHaveLeftIt) {
    enum class Since { kNothing, kPageSaved, kNameTaken };
    const struct {
        const char* what;
        Since since;
        std::string work_file;  // after the restore
    } cases[] = {
        {"nothing changed", Since::kNothing, "annotiert"},
        {"the page saved since", Since::kPageSaved, ""},
        {"the work file's name taken since", Since::kNameTaken, "naechste Seite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestDirectory directory;
        write_file("index.htm", "annotiert");
        const FileFacts put = facts_here("index.htm");
        HandedOverFiles handed_over;
        handed_over.note("bildfang.out",
                         WrittenFile{put.device, put.inode, put.size_bytes, "index.htm"});
        if (c.since == Since::kPageSaved) write_file("index.htm", "vom Editor!");
        if (c.since == Since::kNameTaken) write_file("bildfang.out", "naechste Seite");

        handed_over.restore(directory.folder());

        EXPECT_EQ(read_file("bildfang.out"), c.work_file);
        EXPECT_TRUE(handed_over.empty());
        if (c.since != Since::kNameTaken) {
            struct stat status;
            ASSERT_EQ(::stat("bildfang.out", &status), 0);
            EXPECT_EQ(status.st_mode & 0777, 0600u);
        }
    }
}

}  // namespace
}  // namespace bildfang::site
