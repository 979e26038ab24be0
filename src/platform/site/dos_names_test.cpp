#include "platform/site/dos_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/site/test_directory.h"

namespace bildfang::dos_names {
namespace {

using site::testing::TestDirectory;
using site::testing::write_file;
using Path = std::optional<std::string>;

class DosNames : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories("Sub/Deeper");
        write_file("Index.htm", "x");
        write_file("Sub/Seite.htm", "x");
        write_file("Sub/Deeper/\x84rger.htm", "x");
        write_file("twice.htm", "x");
        write_file("TWICE.htm", "x");
        write_file("Twice.htm", "x");
    }
    TestDirectory directory_;
};

TEST_F(DosNames, FindExistingMatchesEachComponentWithoutCase) {
    const struct {
        std::string_view dos_path;
        Path found;
    } cases[] = {
        {"Index.htm", Path("Index.htm")},
        {"index.htm", Path("Index.htm")},
        {"INDEX.HTM", Path("Index.htm")},
        {"sub\\seite.htm", Path("Sub/Seite.htm")},
        {"sub/SEITE.htm", Path("Sub/Seite.htm")},
        {"sub\\\\seite.htm", Path("Sub/Seite.htm")},  // a doubled separator counts as one
        {"SUB\\deeper\\\x84RGER.HTM", Path("Sub/Deeper/\x84rger.htm")},
        {"sub\\deeper\\\x8erger.htm", {}},  // only A-Z fold
        {".\\sub\\.\\seite.htm", Path("./Sub/./Seite.htm")},
        {"sub", Path("Sub")},
        {"sub\\", Path("Sub")},
        {"twice.HTM", Path("TWICE.htm")},  // of several matches the first in byte order
        {"twice.htm", Path("twice.htm")},  // an exact match first
        {"missing.htm", {}},
        {"missing\\seite.htm", {}},
        {"index.htm\\x", {}},
        {"index.htm\\", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dos_path));
        EXPECT_EQ(find_existing(directory_.folder(), c.dos_path), c.found);
    }
}

TEST_F(DosNames, FindExistingTakesAbsolutePaths) {
    const std::string root = directory_.path().string();
    EXPECT_EQ(find_existing(directory_.folder(), root + "\\SUB\\seite.htm"),
              Path(root + "/Sub/Seite.htm"));
    EXPECT_EQ(find_existing(directory_.folder(), "/"), Path("/"));
    EXPECT_EQ(find_existing(directory_.folder(), "\\"), Path("/"));
}

TEST_F(DosNames, PathForWritingKeepsTheStoredNameOrTakesTheGivenOne) {
    const struct {
        std::string_view dos_path;
        Path path;
    } cases[] = {
        {"INDEX.HTM", Path("Index.htm")},
        {"neu.htm", Path("neu.htm")},
        {"sub\\Neu Seite.htm", Path("Sub/Neu Seite.htm")},
        {"SUB\\SEITE.HTM", Path("Sub/Seite.htm")},
        {"missing\\neu.htm", {}},
        {"index.htm\\neu.htm", {}},  // the directory part is a file
        {"sub\\", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dos_path));
        EXPECT_EQ(path_for_writing(directory_.folder(), c.dos_path), c.path);
    }
}

// The image page's name: the directory found as DOS finds it, the name itself exactly as spelt,
// never an entry that has it in other letter case.
TEST_F(DosNames, PathSpeltExactlyKeepsOnlyTheDirectoryPartWithoutCase) {
    const struct {
        std::string_view dos_path;
        Path path;
    } cases[] = {
        {"index.htm", Path("index.htm")},
        {"Index.htm", Path("Index.htm")},
        {"SUB\\seite.htm", Path("Sub/seite.htm")},
        {"sub\\deeper\\!!neu.htm", Path("Sub/Deeper/!!neu.htm")},
        {"missing\\neu.htm", {}},
        {"index.htm\\neu.htm", {}},
        {"sub\\", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dos_path));
        EXPECT_EQ(path_spelt_exactly(directory_.folder(), c.dos_path), c.path);
    }
}

// One look: the first twin in byte order takes the exact name, the others are told, and what
// stands under the name is what that look saw.
TEST_F(DosNames, SpellExactlyRenamesTheFirstTwinAndTellsTheOthers) {
    const ExactName twice = spell_exactly(directory_.folder(), "", "tWICE.htm");
    EXPECT_TRUE(std::filesystem::exists("tWICE.htm"));
    EXPECT_FALSE(std::filesystem::exists("TWICE.htm"));  // the first in byte order, renamed
    ASSERT_TRUE(twice.exact.has_value());
    struct stat renamed {};
    ASSERT_EQ(::lstat("tWICE.htm", &renamed), 0);
    EXPECT_EQ(twice.exact->stx_ino, renamed.st_ino);
    // Its change time as the rename left it, so that a copy that checks it finds the same file.
    EXPECT_EQ(twice.exact->stx_ctime.tv_nsec, renamed.st_ctim.tv_nsec);
    std::vector<std::string> twins;
    for (const CaseTwin& twin : twice.twins) twins.push_back(twin.path);
    EXPECT_EQ(twins, (std::vector<std::string>{"Twice.htm", "twice.htm"}));

    const ExactName index = spell_exactly(directory_.folder(), "", "Index.htm");
    EXPECT_TRUE(index.exact.has_value());
    EXPECT_TRUE(index.twins.empty());

    const ExactName none = spell_exactly(directory_.folder(), "Sub", "!!seite.htm");
    EXPECT_FALSE(none.exact.has_value());
    EXPECT_TRUE(none.twins.empty());
    // A directory under another case is no twin and is not renamed.
    const ExactName directory = spell_exactly(directory_.folder(), "", "sub");
    EXPECT_FALSE(directory.exact.has_value());
    EXPECT_TRUE(directory.twins.empty());
    EXPECT_TRUE(std::filesystem::is_directory("Sub"));
}

// Settled as at the look at the page: the names that look found are looked at again, one put
// there since is not among them and stays as it is; a settling of its own sees it.
TEST_F(DosNames, SpellExactlyAsAtTheLookMissesOnlyNamesPutThereSince) {
    site::FolderState& folder = directory_.folder();
    ASSERT_EQ(entries_matching(folder, "Sub", "seite.htm").size(), 1u);
    write_file("Sub/!!SEITE.htm", "x");
    write_file("Sub/!!seite.htm", "y");
    const ExactName as_looked = spell_exactly(folder, "Sub", "!!Seite.htm", true);
    EXPECT_FALSE(as_looked.exact.has_value());
    EXPECT_TRUE(as_looked.twins.empty());
    EXPECT_TRUE(std::filesystem::exists("Sub/!!SEITE.htm"));
    EXPECT_TRUE(std::filesystem::exists("Sub/!!seite.htm"));
    // The name as spelt is always looked at.
    write_file("Sub/!!Seite.htm", "z");
    EXPECT_TRUE(spell_exactly(folder, "Sub", "!!Seite.htm", true).exact.has_value());
    std::filesystem::remove("Sub/!!Seite.htm");

    const ExactName now = spell_exactly(folder, "Sub", "!!Seite.htm");
    EXPECT_TRUE(now.exact.has_value());  // the first twin in byte order, renamed
    EXPECT_EQ(now.twins.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists("Sub/!!SEITE.htm"));
}

TEST_F(DosNames, DirectoryExistsLooksAtTheDirectoryPartOnly) {
    EXPECT_TRUE(directory_exists(directory_.folder(), "missing.htm"));
    EXPECT_TRUE(directory_exists(directory_.folder(), "SUB\\missing.htm"));
    EXPECT_TRUE(directory_exists(directory_.folder(), "sub\\deeper\\"));
    EXPECT_FALSE(directory_exists(directory_.folder(), "nosuch\\index.htm"));
    EXPECT_FALSE(directory_exists(directory_.folder(), "index.htm\\x"));
    EXPECT_TRUE(directory_exists(directory_.folder(), directory_.path().string() + "/x"));
}

TEST_F(DosNames, NamesKeptOfADirectoryFollowEveryChange) {
    EXPECT_EQ(find_existing(directory_.folder(), "newpage.htm"), Path{});
    // Changes the program notes itself.
    site::FolderState& folder = directory_.folder();
    write_file("NewPage.htm", "x");
    folder.made_entry("NewPage.htm");
    EXPECT_EQ(find_existing(folder, "newpage.htm"), Path("NewPage.htm"));
    ASSERT_EQ(folder.remove_entry("NewPage.htm"), 0);
    EXPECT_EQ(find_existing(folder, "newpage.htm"), Path{});
    write_file("Arbeit.out", "x");
    folder.made_entry("Arbeit.out");
    std::filesystem::rename("Arbeit.out", "Ziel.htm");
    folder.moved_entry("Arbeit.out", "Ziel.htm");
    EXPECT_EQ(find_existing(directory_.folder(), "ziel.htm"), Path("Ziel.htm"));
    EXPECT_EQ(find_existing(directory_.folder(), "arbeit.out"), Path{});
    // A change by another program shows in the directory's modification time.
    write_file("Other.htm", "x");
    struct timespec later[2] = {{0, UTIME_OMIT}, {4000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, ".", later, 0), 0);
    EXPECT_EQ(find_existing(directory_.folder(), "other.htm"), Path("Other.htm"));
    EXPECT_EQ(path_for_writing(directory_.folder(), "OTHER.HTM"), Path("Other.htm"));
    // An entry removed behind the program's back is not handed out.
    std::filesystem::remove("Other.htm");
    EXPECT_EQ(find_existing(directory_.folder(), "other.htm"), Path{});
}

TEST_F(DosNames, NamesKeptOfAFullDirectoryFollowGrowthRemovalsAndTwins) {
    site::FolderState& folder = directory_.folder();
    EXPECT_EQ(find_existing(folder, "seite0.htm"), Path{});  // the directory's names are read
    const auto name = [](int i) { return "Seite" + std::to_string(i) + ".htm"; };
    const auto twin = [](int i) { return "SEITE" + std::to_string(i) + ".HTM"; };
    // Enough names that the index grows several times, with a twin in capitals for every tenth.
    for (int i = 0; i < 600; ++i) {
        write_file(name(i), "x");
        folder.made_entry(name(i));
        if (i % 10 == 0) {
            write_file(twin(i), "x");
            folder.made_entry(twin(i));
        }
    }
    // Most removed again, far more than stay, and some of them made anew.
    for (int i = 0; i < 500; ++i) ASSERT_EQ(folder.remove_entry(name(i)), 0);
    for (int i = 0; i < 50; ++i) {
        write_file(name(i), "x");
        folder.made_entry(name(i));
    }
    const struct {
        std::string dos_name;
        Path found;
    } cases[] = {
        {"seite7.htm", Path("Seite7.htm")},      // made anew
        {"Seite40.htm", Path("Seite40.htm")},    // made anew beside its twin: exactly as spelt
        {"seite77.htm", {}},                     // removed
        {"seite80.htm", Path("SEITE80.HTM")},    // removed, its twin stays
        {"seite599.htm", Path("Seite599.htm")},  // never removed
        {"seite590.htm", Path("SEITE590.HTM")},  // of two, the first in byte order
        {"seite600.htm", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dos_name);
        EXPECT_EQ(find_existing(folder, c.dos_name), c.found);
    }
    EXPECT_EQ(entries_matching(folder, "", "seite510.htm"),
              (std::vector<std::string>{"SEITE510.HTM", "Seite510.htm"}));
    EXPECT_EQ(entries_matching(folder, "", "SEITE30.htm"),
              (std::vector<std::string>{"SEITE30.HTM", "Seite30.htm"}));
}

}  // namespace
}  // namespace bildfang::dos_names
