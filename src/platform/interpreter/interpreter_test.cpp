/*
 * Runs command lines through execute in a directory made for the test and judges each command by
 * what it leaves on disk: the bytes of redirected messages, file contents, modes, inodes and the
 * names that remain. The helpers at the top cut listings into lines and entry names, so the dir
 * tests can compare them column by column. The copy tests also call replace_file_contents directly
 * for sources that a command line cannot supply, such as pipes and directory descriptors. Tests
 * use relative names throughout and therefore count on the test directory being the working
 * directory. Expected texts are German, end in CR LF and hold DOS bytes such as 0x84.
 */
#include "platform/interpreter/interpreter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/interpreter/text_sort.h"
#include "platform/site/atomic_copy.h"
#include "platform/site/site_safety.h"
#include "platform/site/test_directory.h"

namespace bildfang::interpreter {

// The interpreter stands on the site room: its descriptors, copies and names.
using namespace bildfang::site;
namespace {

using testing::exists;
using testing::read_file;
using testing::set_mtime;
using testing::TestDirectory;
using testing::write_file;

namespace fs = std::filesystem;

// " Seriennummer des Datentr\x84gers: " and two groups of four upper-case hexadecimal digits
// joined by '-'.
bool is_serial_line(std::string_view line) {
    // The byte 0x84 is the letter ä in the DOS code pages 437 and 850, so the listing is compared
    // as raw bytes, not as UTF-8. The number depends on the machine that runs the test, which is
    // why only its shape is checked.
    constexpr std::string_view kPrefix = " Seriennummer des Datentr\x84gers: ";
    if (!line.starts_with(kPrefix)) return false;
    const std::string_view serial = line.substr(kPrefix.size());
    // Nine characters are four digits, the hyphen at index 4, and four more digits. The size test
    // comes first so that reading serial[4] stays within the view.
    if (serial.size() != 9 || serial[4] != '-') return false;
    for (std::size_t i = 0; i < serial.size(); ++i) {
        const char c = serial[i];
        if (i != 4 && !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// "         1 Verzeichnis(se)", blanks, a byte count with '.' separators, " Bytes frei".
bool is_free_space_line(std::string_view line) {
    constexpr std::string_view kPrefix = "         1 Verzeichnis(se) ";
    constexpr std::string_view kSuffix = " Bytes frei";
    // The prefix ends with a blank and the suffix begins with one, so a line without any count
    // could satisfy both by sharing that blank. Asking for the sum of both lengths rules this out
    // and keeps the subtraction for the count's length from wrapping around.
    if (line.size() < kPrefix.size() + kSuffix.size() || !line.starts_with(kPrefix) ||
        !line.ends_with(kSuffix))
        return false;
    std::string_view count =
        line.substr(kPrefix.size(), line.size() - kPrefix.size() - kSuffix.size());
    // For a count made of blanks alone, find_first_not_of gives npos; the minimum turns that into
    // the whole length, as remove_prefix must not go past the end. The count is then empty and the
    // line is refused.
    count.remove_prefix(std::min(count.find_first_not_of(' '), count.size()));
    return !count.empty() && count.find_first_not_of("0123456789.") == std::string_view::npos;
}

// Both times are UTC and match the listing only because the fixture switches to UTC. The first has
// an hour of one digit, so the listing has to pad it with a blank (" 9:05"), while the second
// fills both places ("21:57").
constexpr std::time_t k2007_04_10_09_05 = 1176195900;  // 10.04.2007 09:05:00 UTC
constexpr std::time_t k2007_03_01_21_57 = 1172786220;  // 01.03.2007 21:57:00 UTC

// Splits at CR LF only; a lone CR or LF stays inside its line. A last line without its CR LF is
// marked, so "a\r\nb" gives "a" and "b<no CR LF>" and a missing line end fails the comparison
// instead of passing unseen. Empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no CR LF>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The long names of the entry lines, in listing order.
std::vector<std::string> listed_names(const std::string& listing) {
    std::vector<std::string> names;
    for (const std::string& line : lines_of(listing)) {
        // An entry line has its alias, size and date in fixed columns: the colon of the time falls
        // on index 40, the minutes on 41 and 42, a blank on 43, and the long name starts at 44.
        // Header and total lines are told apart by lacking that colon, which the first dir test
        // checks for its listing.
        if (line.size() > 44 && line[40] == ':') names.push_back(line.substr(44));
    }
    return names;
}

// The entries of `directory`, but for the room that the copies keep: it is the process's own,
// holds at most one file (the page the last copy replaced), and goes when the process ends.
std::set<std::string> names_in(const fs::path& directory) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        // Only a directory with this prefix is passed over. A plain file with the same prefix
        // still ends up in the set, and leftover_temporaries depends on that to find temporary
        // files a copy failed to remove.
        if (name.starts_with(".bildfang-") && entry.is_directory()) {
            EXPECT_LE(std::distance(fs::directory_iterator(entry.path()), fs::directory_iterator()),
                      1)
                << name;
            continue;
        }
        names.insert(name);
    }
    return names;
}

// Truncating an empty file to a larger size makes it sparse, so even the test's file of one
// tebibyte needs hardly any disk space. The time is set last because truncate changes it. A failed
// ASSERT leaves this helper but not the test that called it.
void make_sized_file(const std::string& name, off_t size, std::time_t mtime) {
    write_file(name, "");
    ASSERT_EQ(::truncate(name.c_str(), size), 0) << name;
    set_mtime(name, mtime);
}

// Each test gets its own fixture object and with it a fresh directory_, so no files carry over
// from one test to the next. directory_ is constructed before the constructor's body sets the time
// zone, and folder() hands out the state that belongs to that directory.
class Interpreter : public ::testing::Test {
  protected:
    Interpreter() { testing::use_utc(); }
    FolderState& folder() { return directory_.folder(); }
    TestDirectory directory_;
};

// ---- dir ------------------------------------------------------------------------------------

TEST_F(Interpreter, DirWritesTheGermanLongNameListing) {
    // The sizes probe the width of the size column: 999 needs no separator, 1000 becomes 1.000,
    // and 4294967295 with its separators just fills the 13 places after the extension. 2 to the
    // power 40 would need 17 characters with separators, so it is expected as bare digits,
    // 1099511627776, which keeps the date in its column.
    fs::create_directory("web");
    make_sized_file("web/a.htm", 0, k2007_04_10_09_05);
    make_sized_file("web/b.htm", 999, k2007_04_10_09_05);
    make_sized_file("web/c.htm", 1000, k2007_04_10_09_05);
    make_sized_file("web/Riesige Datei.dat", 4294967295, k2007_04_10_09_05);
    make_sized_file("web/sparse", off_t{1} << 40, k2007_04_10_09_05);
    make_sized_file("web/Sommer Reise.htm", 12345, k2007_03_01_21_57);
    fs::create_directory("web/Bilder");
    set_mtime("web/Bilder", k2007_03_01_21_57);
    // None of these can stand in a DOS listing.
    write_file("web/.hidden.htm", "x");
    fs::create_symlink("a.htm", "web/link.htm");
    fs::create_directory_symlink("Bilder", "web/linked dir");
    write_file("web/bad\x01name.htm", "x");
    write_file("web/x:y.htm", "x");
    write_file("web/back\\slash.htm", "x");
    ASSERT_EQ(::mkfifo("web/pipe.htm", 0600), 0);
    // A name holding the header phrase would move a reader to another directory.
    write_file("web/Verzeichnis von ..", "x");
    // The phrase is recognised in the middle of a name and in any case, not just at the start with
    // the header's own spelling.
    write_file("web/x verzeichnis VON etc.htm", "x");

    // The output goes beside web, not into it, so the listing does not contain its own file.
    execute(folder(), R"(dir "web\*" >bildfang.dir)");

    const std::vector<std::string> lines = lines_of(read_file("bildfang.dir"));
    const std::vector<std::string> expected = {
        // ....+....1....+....2....+....3....+....4....+....5....+....6
        "",
        " Datentr\x84ger in Laufwerk C: hat keine Bezeichnung",
        "(serial)",
        " Verzeichnis von web",
        "",
        "A        HTM             0  10.04.07   9:05 a.htm",
        "B        HTM           999  10.04.07   9:05 b.htm",
        "BILDER         <DIR>        01.03.07  21:57 Bilder",
        "C        HTM         1.000  10.04.07   9:05 c.htm",
        "RIESIG~1 DAT 4.294.967.295  10.04.07   9:05 Riesige Datei.dat",
        "SOMMER~1 HTM        12.345  01.03.07  21:57 Sommer Reise.htm",
        "SPARSE       1099511627776  10.04.07   9:05 sparse",
        "         6 Datei(en)     1.103.806.609.415 Bytes",
        "(free)",
    };
    // The count is asserted first because the loop indexes both vectors with the same i; with a
    // shorter listing or expectation it would read past an end.
    ASSERT_EQ(lines.size(), expected.size()) << read_file("bildfang.dir");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1));
        if (expected[i] == "(serial)") {
            EXPECT_TRUE(is_serial_line(lines[i])) << lines[i];
        } else if (expected[i] == "(free)") {
            EXPECT_TRUE(is_free_space_line(lines[i])) << lines[i];
        } else {
            EXPECT_EQ(lines[i], expected[i]);
        }
        // Indices 5 to 11 are the seven entries. The other lines must have no colon at index 40,
        // since listed_names, like other readers of fixed columns, would take such a line for an
        // entry.
        if (i < 5 || i >= 12) {
            EXPECT_TRUE(lines[i].size() <= 40 || lines[i][40] != ':');
        }
    }
}

TEST_F(Interpreter, DirSerialNumberStaysTheSameForOneFileSystem) {
    fs::create_directory("sub");
    execute(folder(), R"(dir "*" >first.dir)");
    execute(folder(), R"(dir "sub" >second.dir)");
    // Index 2 is the serial line, after the empty line and the label line. The two listings cover
    // different directories of one file system, so the number must not depend on the directory or
    // on the specification.
    EXPECT_EQ(lines_of(read_file("first.dir")).at(2), lines_of(read_file("second.dir")).at(2));
}

// The redirection empties bildfang.dir before dir looks at the directory. The old text's length
// must therefore show neither in the entry, which says 0, nor in the total, which is the 5 bytes
// of index.htm alone.
TEST_F(Interpreter, DirListsItsOwnOutputFileEmpty) {
    write_file("index.htm", "12345");
    write_file("bildfang.dir", "the listing of an earlier run");
    execute(folder(), R"(dir "*.*" >bildfang.dir)");
    const std::vector<std::string> lines = lines_of(read_file("bildfang.dir"));
    // Nine lines are five of header, two entries, the file total and the free space.
    ASSERT_EQ(lines.size(), 9u) << read_file("bildfang.dir");
    EXPECT_EQ(lines[5].substr(0, 28), "BILDFANG DIR             0  ");
    EXPECT_EQ(lines[5].substr(44), "bildfang.dir");
    EXPECT_EQ(lines[6].substr(0, 28), "INDEX    HTM             5  ");
    EXPECT_EQ(lines[7], "         2 Datei(en)                     5 Bytes");
}

// A DOS alias cuts the extension to three letters, so "Sommer Reise.html" gets the alias extension
// HTM. Were aliases matched too, "*.htm" would also list the .html files; the long name alone
// decides. Aliases are still numbered over the whole directory, so a file keeps its alias whatever
// the pattern selects.
TEST_F(Interpreter, DirMatchesLongNamesOnlyButAliasesTheWholeDirectory) {
    for (const char* name : {"Sommer Reise.htm", "Sommer Reise.html", "index.htm", "index.htm~",
                             "INDEX.HTML", "indx.htm", "Indox.HTM"}) {
        make_sized_file(name, 1, k2007_04_10_09_05);
    }
    execute(folder(), R"(dir "*.htm" >htm.dir)");
    EXPECT_EQ(listed_names(read_file("htm.dir")),
              (std::vector<std::string>{"index.htm", "Indox.HTM", "indx.htm", "Sommer Reise.htm"}));

    execute(folder(), R"(dir "*.html" >html.dir)");
    const std::vector<std::string> lines = lines_of(read_file("html.dir"));
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[5], "INDEX~1  HTM             1  10.04.07   9:05 INDEX.HTML");
    // The tail the name has in the whole directory, not ~1 of this listing.
    EXPECT_EQ(lines[6], "SOMMER~2 HTM             1  10.04.07   9:05 Sommer Reise.html");

    // The question mark stands for exactly one character here: index.htm and Indox.HTM fit, while
    // indx.htm, which has no character to spare between d and x, does not.
    execute(folder(), R"(dir "IND?X.htm" >one.dir)");
    EXPECT_EQ(listed_names(read_file("one.dir")),
              (std::vector<std::string>{"index.htm", "Indox.HTM"}));
}

// The underscore (0x5F) lies between the upper-case and the lower-case letters in ASCII. Expecting
// it after Z.htm fixes that names are compared as if in upper case; folding to lower case would
// move it ahead of the letters. A.htm before a.htm shows the order of names that differ in case
// alone, and 0x84 must count as an unsigned byte to come last.
TEST_F(Interpreter, DirSortsByLongNameWithoutRegardToCase) {
    for (const char* name : {"b.htm", "_x.htm", "a.htm", "A.htm", "Z.htm", "0.htm", "\x84.htm"}) {
        write_file(name, "");
    }
    execute(folder(), R"(dir "*" >bildfang.dir)");
    EXPECT_EQ(listed_names(read_file("bildfang.dir")),
              (std::vector<std::string>{"0.htm", "A.htm", "a.htm", "b.htm", "bildfang.dir", "Z.htm",
                                        "_x.htm", "\x84.htm"}));
}

// A bare directory name means all its entries, with or without trailing separators of either kind,
// single or doubled. The header repeats the directory as the line spelled it, not as stored: "web"
// stays "web" although the directory is Web.
TEST_F(Interpreter, DirOfADirectoryNameListsItsEntries) {
    fs::create_directories("Web/Sub");
    write_file("Web/seite.htm", "");
    const struct {
        std::string_view line;
        std::string_view header;
    } cases[] = {
        {R"(dir "Web" >out.dir)", " Verzeichnis von Web"},
        {R"(dir "web\" >out.dir)", " Verzeichnis von web"},
        {R"(dir "web//" >out.dir)", " Verzeichnis von web"},
        {R"(dir "web\\*" >out.dir)", " Verzeichnis von web"},
        {R"(dir "WEB/*" >out.dir)", " Verzeichnis von WEB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        execute(folder(), c.line);
        const std::string listing = read_file("out.dir");
        ASSERT_GE(lines_of(listing).size(), 4u);
        EXPECT_EQ(lines_of(listing)[3], c.header);
        EXPECT_EQ(listed_names(listing), (std::vector<std::string>{"seite.htm", "Sub"}));
    }
    execute(folder(), R"(dir "." >out.dir)");
    EXPECT_EQ(lines_of(read_file("out.dir")).at(3), " Verzeichnis von .");
    EXPECT_EQ(listed_names(read_file("out.dir")), (std::vector<std::string>{"out.dir", "Web"}));
}

// The header drops the separator before the pattern, but the root has nothing else to be named by
// and keeps its "/".
TEST_F(Interpreter, DirHeaderNamesAnAbsoluteDirectoryAsGiven) {
    write_file("seite.htm", "");
    const std::string root = directory_.path().string();
    execute(folder(), "dir \"" + root + "/*.htm\" >" + root + "/out.dir");
    EXPECT_EQ(lines_of(read_file("out.dir")).at(3), " Verzeichnis von " + root);
    EXPECT_EQ(listed_names(read_file("out.dir")), (std::vector<std::string>{"seite.htm"}));
    execute(folder(), R"(dir "/" >root.dir)");
    EXPECT_EQ(lines_of(read_file("root.dir")).at(3), " Verzeichnis von /");
}

TEST_F(Interpreter, DirDropsBlanksAroundTheSpecification) {
    // "bildfang noopen *.htm" lists "  *.htm".
    fs::create_directory("sub");
    write_file("sub/index.htm", "");
    write_file("sub/bild.gif", "");
    for (const std::string_view line :
         {R"(dir "  sub\*.htm" >out.dir)", R"(dir "sub\*.htm  " >out.dir)"}) {
        SCOPED_TRACE(std::string(line));
        execute(folder(), line);
        EXPECT_EQ(lines_of(read_file("out.dir")).at(3), " Verzeichnis von sub");
        EXPECT_EQ(listed_names(read_file("out.dir")), (std::vector<std::string>{"index.htm"}));
    }
    // A specification of blanks alone finds nothing, unlike a missing one, which lists the current
    // directory.
    execute(folder(), R"(dir " " >out.dir)");
    EXPECT_EQ(lines_of(read_file("out.dir")).at(5), "Datei nicht gefunden");
    execute(folder(), "dir >out.dir");
    EXPECT_EQ(listed_names(read_file("out.dir")), (std::vector<std::string>{"out.dir", "sub"}));
    // "bildfang noopen/*.htm" hands over " /*.htm": dropping its blank would list the root.
    for (const std::string_view line : {R"(dir " /*.*" >out.dir)", R"(dir "  \*" >out.dir)"}) {
        SCOPED_TRACE(std::string(line));
        execute(folder(), line);
        EXPECT_TRUE(listed_names(read_file("out.dir")).empty());
    }
}

// A pattern without a match, a missing directory and a file used as a directory all give the same
// answer: the usual five header lines, then the message in place of entries and totals. That makes
// six lines, and the output file is written even though nothing was found.
TEST_F(Interpreter, DirWithoutMatchSaysFileNotFound) {
    write_file("index.htm", "");
    for (const std::string_view line : {R"(dir "*.gif" >out.dir)", R"(dir "nosuch\*.htm" >out.dir)",
                                        R"(dir "index.htm\x" >out.dir)"}) {
        SCOPED_TRACE(std::string(line));
        execute(folder(), line);
        const std::vector<std::string> lines = lines_of(read_file("out.dir"));
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_EQ(lines[0], "");
        EXPECT_EQ(lines[4], "");
        EXPECT_EQ(lines[5], "Datei nicht gefunden");
    }
    // out.dir still holds the listing of the loop's last line, whose directory part is the file
    // index.htm. The header names it as given, without regard to whether it is a directory.
    EXPECT_EQ(lines_of(read_file("out.dir"))[3], " Verzeichnis von index.htm");
}

// ---- copy -----------------------------------------------------------------------------------

// The copy's hidden files left in `directory` (names_in leaves out the room, which holds at most
// the page a copy replaced until the next copy, and goes with the process).
std::set<std::string> leftover_temporaries(const fs::path& directory) {
    std::set<std::string> found;
    for (const std::string& name : names_in(directory)) {
        if (name.starts_with(".bildfang-")) found.insert(name);
    }
    return found;
}

TEST_F(Interpreter, CopyReplacesTheTargetAndKeepsItsMode) {
    // The length 8 is passed explicitly because the text holds a zero byte, at which a plain
    // literal would end. The copy must also carry on past 0x1a, which ends the input for sort, and
    // must leave CR LF and 0xff unchanged.
    write_file("bildfang.out", std::string("neu\0\x1a\r\n\xff", 8));
    write_file("index.htm", "alt und lang");
    ::chmod("index.htm", 0640);
    execute(folder(), R"(copy bildfang.out "index.htm" >bericht.txt)");
    EXPECT_EQ(read_file("index.htm"), std::string("neu\0\x1a\r\n\xff", 8));
    struct stat status;
    ASSERT_EQ(::stat("index.htm", &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file("bericht.txt"), "        1 Datei(en) kopiert\r\n");
    EXPECT_EQ(read_file("bildfang.out"), std::string("neu\0\x1a\r\n\xff", 8));
    EXPECT_TRUE(leftover_temporaries(".").empty());
}

// Looks at the name itself without following a symbolic link. Equal numbers before and after a
// copy show that the file was renamed into place or written over, not made anew. 0 stands for a
// name that cannot be looked up.
ino_t inode_of(const char* path) {
    struct stat status;
    return ::lstat(path, &status) == 0 ? status.st_ino : 0;
}

// For the page run in this process, a copy from the annotated or image page work file puts that
// file itself in place, as a copy would stand there; every case where that could not be the same
// as a copy copies, or leaves everything as it was.
TEST_F(Interpreter, CopyOfAPageWorkFileForThePageRunPutsTheFileItselfInPlace) {
    const bool root = ::geteuid() == 0;
    write_file("bildfang.out", std::string("neu\0\r\n", 6));
    ASSERT_EQ(::chmod("bildfang.out", 0600), 0);
    write_file("Index.htm", "alt und lang");
    ASSERT_EQ(::chmod("Index.htm", 06750), 0);
    if (root) {
        ASSERT_EQ(::chown("Index.htm", 65534, 65534), 0);
    }
    // Taken before the copy, since bildfang.out no longer exists afterwards and its inode is the
    // evidence that the file itself moved.
    const ino_t work_file = inode_of("bildfang.out");
    // The answer is kept in a variable because the descriptor it carries is open only as long as
    // the answer lives, and the checks below look at it.
    const CommandAnswer handed_over =
        execute(folder(), R"(copy bildfang.out "index.htm" >nul)", WorkFileCopies::kMayHandOver);
    EXPECT_EQ(read_file("Index.htm"), std::string("neu\0\r\n", 6));
    EXPECT_EQ(inode_of("Index.htm"), work_file);
    EXPECT_FALSE(exists("bildfang.out"));
    struct stat status;
    ASSERT_EQ(::stat("Index.htm", &status), 0);
    // The page had 0750 permissions and the work file 0600. The moved file must take over those of
    // the page it replaces, or a page its group could read would become private.
    EXPECT_EQ(status.st_mode & 07777, 0750u);
    if (root) {
        EXPECT_EQ(status.st_uid, 65534u);
    }
    EXPECT_TRUE(handed_over.done);
    ASSERT_TRUE(handed_over.put_in_place.has_value());
    EXPECT_EQ(handed_over.put_in_place->inode, work_file);
    EXPECT_EQ(handed_over.put_in_place->size_bytes, 6u);
    EXPECT_TRUE(handed_over.put_in_place_descriptor.is_open());

    // A new target takes the work file with its private bits.
    write_file("bildfang.img", "bild");
    ASSERT_EQ(::chmod("bildfang.img", 0600), 0);
    execute(folder(), R"(copy bildfang.img "!!index.htm" >nul)", WorkFileCopies::kMayHandOver);
    EXPECT_EQ(read_file("!!index.htm"), "bild");
    EXPECT_FALSE(exists("bildfang.img"));
    ASSERT_EQ(::stat("!!index.htm", &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    // A read-only target stays, and so does the work file, private.
    write_file("bildfang.out", "neu");
    ASSERT_EQ(::chmod("bildfang.out", 0600), 0);
    ASSERT_EQ(::chmod("Index.htm", root ? 0444 : 0440), 0);
    const CommandAnswer refused =
        execute(folder(), R"(copy bildfang.out "index.htm" >nul)", WorkFileCopies::kMayHandOver);
    EXPECT_EQ(read_file("Index.htm"), std::string("neu\0\r\n", 6));
    EXPECT_EQ(read_file("bildfang.out"), "neu");
    ASSERT_EQ(::stat("bildfang.out", &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_FALSE(refused.done);
    EXPECT_FALSE(refused.put_in_place.has_value());

    // A work file with another name elsewhere is copied: that name must not become the page.
    write_file("bildfang.img", "bild 2");
    // With a second name, a rename would leave sicherung.img and the page sharing one inode, and a
    // later write to either in place would change both. That is why the copy is expected here
    // although the caller allows the hand-over.
    ASSERT_EQ(::link("bildfang.img", "sicherung.img"), 0);
    execute(folder(), R"(copy bildfang.img "!!index.htm" >nul)", WorkFileCopies::kMayHandOver);
    EXPECT_EQ(read_file("!!index.htm"), "bild 2");
    EXPECT_EQ(read_file("bildfang.img"), "bild 2");
    EXPECT_NE(inode_of("!!index.htm"), inode_of("sicherung.img"));

    // Any other caller gets a copy and keeps the work file.
    write_file("bildfang.img", "bild 3");
    // Without the third argument the copies parameter is kCopied, so the same command line leaves
    // bildfang.img where it is.
    execute(folder(), R"(copy bildfang.img "!!index.htm" >nul)");
    EXPECT_EQ(read_file("!!index.htm"), "bild 3");
    EXPECT_EQ(read_file("bildfang.img"), "bild 3");
    EXPECT_TRUE(leftover_temporaries(".").empty());
}

TEST_F(Interpreter, CopyToANewFileTakesTheUmask) {
    // The umask belongs to the whole process, so it is put back before the first check that could
    // leave the test early. A file created with 0666 under 027 gets 0640, the mode expected below.
    const mode_t previous = ::umask(027);
    write_file("bildfang.img", "bild");
    execute(folder(), R"(copy bildfang.img "!!meine seite.htm" >nul)");
    ::umask(previous);
    EXPECT_EQ(read_file("!!meine seite.htm"), "bild");
    struct stat status;
    ASSERT_EQ(::stat("!!meine seite.htm", &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_FALSE(exists("nul"));
    EXPECT_EQ(names_in("."), (std::set<std::string>{"bildfang.img", "!!meine seite.htm"}));
}

TEST_F(Interpreter, CopyKeepsOwnerAndGroupAndNeverASetIdBit) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file another owner needs root";
    write_file("bildfang.out", "neu");
    write_file("index.htm", "alt");
    ASSERT_EQ(::chown("index.htm", 65534, 65534), 0);
    // The mode is set after the owner, because a change of owner can clear the set-id bits. The
    // target then starts with 06755 and must end with 0755: the permissions are kept, the
    // set-user-ID and set-group-ID bits are not.
    ASSERT_EQ(::chmod("index.htm", 06755), 0);
    execute(folder(), R"(copy bildfang.out "index.htm" >nul)");
    EXPECT_EQ(read_file("index.htm"), "neu");
    struct stat status;
    ASSERT_EQ(::stat("index.htm", &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_gid, 65534u);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
}

// Replacing a file by renaming needs write permission for the directory, not for the file, so the
// kernel alone would let this copy through. The target's own mode has to be looked at, and this
// also holds for root, for whom the test is not skipped.
TEST_F(Interpreter, CopyLeavesAReadOnlyTargetAsItIs) {
    write_file("bildfang.out", "neu");
    write_file("index.htm", "alt");
    ASSERT_EQ(::chmod("index.htm", 0444), 0);
    execute(folder(), R"(copy bildfang.out "index.htm" >bericht.txt)");
    EXPECT_EQ(read_file("index.htm"), "alt");
    EXPECT_EQ(read_file("bericht.txt"), "        0 Datei(en) kopiert\r\n");
    EXPECT_TRUE(leftover_temporaries(".").empty());
}

TEST_F(Interpreter, CopyOntoAWorkFileWritesItInPlaceAndNeverThroughALink) {
    write_file("seite.htm", "seite");
    write_file("sicherung.inp", "gesichert und lang");
    // bildfang.inp starts as a second name of the saved file. Writing over it in place would
    // change sicherung.inp as well, so the first copy has to give the name a new file, which is
    // private (0600).
    ASSERT_EQ(::link("sicherung.inp", "bildfang.inp"), 0);
    execute(folder(), R"(copy "seite.htm" bildfang.inp >nul)");
    EXPECT_EQ(read_file("bildfang.inp"), "seite");
    EXPECT_EQ(read_file("sicherung.inp"), "gesichert und lang");
    struct stat status;
    ASSERT_EQ(::stat("bildfang.inp", &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    const ino_t inode = status.st_ino;
    // Written over in place from now on, and cut to the new length.
    write_file("kurz.htm", "k");
    // Going from five bytes to one shows that the rest of the old contents is cut off. The
    // unchanged inode shows that a work file with a single name is written over, not replaced.
    execute(folder(), R"(copy "kurz.htm" bildfang.inp >nul)");
    EXPECT_EQ(read_file("bildfang.inp"), "k");
    ASSERT_EQ(::stat("bildfang.inp", &status), 0);
    EXPECT_EQ(status.st_ino, inode);
    // A FIFO in its place stays and is not waited on.
    ASSERT_EQ(::unlink("bildfang.inp"), 0);
    ASSERT_EQ(::mkfifo("bildfang.inp", 0600), 0);
    // Opening a FIFO for writing normally waits until someone reads from it, and nobody does here,
    // so a plain open would hang the test.
    execute(folder(), R"(copy "seite.htm" bildfang.inp >nul)");
    ASSERT_EQ(::lstat("bildfang.inp", &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// The new page takes the source's 0600. With the default mode for new files, contents kept private
// in the work file could become readable by others.
TEST_F(Interpreter, CopyOfAPrivateFileToANewTargetIsPrivate) {
    write_file("bildfang.img", "bild");
    ASSERT_EQ(::chmod("bildfang.img", 0600), 0);
    execute(folder(), R"(copy bildfang.img "!!index.htm" >nul)");
    struct stat status;
    ASSERT_EQ(::stat("!!index.htm", &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// Both names are found regardless of case. Creating index.htm beside Index.HTM would leave two
// pages where DOS sees one, so the stored spelling stays and just the contents change.
TEST_F(Interpreter, CopyOntoANameInOtherCaseKeepsTheStoredName) {
    write_file("bildfang.out", "neu");
    write_file("Index.HTM", "alt");
    execute(folder(), R"(copy BILDFANG.OUT "index.htm" >nul)");
    EXPECT_EQ(names_in("."), (std::set<std::string>{"bildfang.out", "Index.HTM"}));
    EXPECT_EQ(read_file("Index.HTM"), "neu");
}

TEST_F(Interpreter, CopyInFindsTheSourceThroughAnyCaseAndDoubledSeparators) {
    fs::create_directory("Sub");
    write_file("Sub/Meine \x84rger Seite.htm", "seite");
    // Not a raw string, because the name needs the escape for byte 0x84. The four backslashes are
    // therefore two in the command line, the doubled separator that this test is about.
    execute(folder(), "copy \"sub\\\\meine \x84rger seite.htm\" bildfang.inp >nul");
    EXPECT_EQ(read_file("bildfang.inp"), "seite");
    write_file("leer.htm", "");
    execute(folder(), R"(copy "./leer.htm" bildfang.inp >nul)");
    // An empty page gives an empty work copy, not none.
    ASSERT_TRUE(exists("bildfang.inp"));
    EXPECT_EQ(read_file("bildfang.inp"), "");
}

TEST_F(Interpreter, CopyWithoutUsableSourceLeavesTheTargetAsItWas) {
    write_file("bildfang.inp", "alt");
    fs::create_directory("verzeichnis");
    // Each line rewrites bericht.txt, so it holds exactly one message, and each refusal counts 0
    // files. The lines cover a missing source, a directory as source, a file copied onto itself, a
    // missing directory on either side, and a copy without a target. None may touch bildfang.inp
    // or leave another file behind.
    const std::string_view lines[] = {
        R"(copy "fehlt.htm" bildfang.inp >bericht.txt)",
        R"(copy "verzeichnis" bildfang.inp >bericht.txt)",
        R"(copy "bildfang.inp" BILDFANG.INP >bericht.txt)",  // onto itself
        R"(copy "fehlt\x.htm" bildfang.inp >bericht.txt)",
        R"(copy bildfang.inp "fehlt\x.htm" >bericht.txt)",
        R"(copy bildfang.inp >bericht.txt)",
    };
    for (const std::string_view line : lines) {
        SCOPED_TRACE(std::string(line));
        execute(folder(), line);
        EXPECT_EQ(read_file("bildfang.inp"), "alt");
        EXPECT_EQ(read_file("bericht.txt"), "        0 Datei(en) kopiert\r\n");
    }
    EXPECT_EQ(names_in("."), (std::set<std::string>{"bildfang.inp", "bericht.txt", "verzeichnis"}));
}

TEST_F(Interpreter, CopyIntoADirectoryKeepsTheSourceName) {
    fs::create_directories("Ziel");
    write_file("Seite.htm", "seite");
    // The new file is named as the source is stored, "Seite.htm", not as the line spells it. The
    // second copy, with a separator after the directory, must replace that same file and not add
    // one beside it.
    execute(folder(), R"(copy "seite.htm" "ziel" >nul)");
    EXPECT_EQ(read_file("Ziel/Seite.htm"), "seite");
    write_file("Seite.htm", "zweite");
    execute(folder(), R"(copy "seite.htm" "ZIEL\" >nul)");
    EXPECT_EQ(read_file("Ziel/Seite.htm"), "zweite");
    EXPECT_EQ(names_in("Ziel"), (std::set<std::string>{"Seite.htm"}));
}

TEST_F(Interpreter, CopyReplacesASymbolicLinkItselfNotWhatItPointsTo) {
    write_file("bildfang.out", "neu");
    write_file("echt.htm", "echt");
    fs::create_symlink("echt.htm", "index.htm");
    execute(folder(), R"(copy bildfang.out "index.htm" >nul)");
    EXPECT_FALSE(fs::is_symlink("index.htm"));
    EXPECT_EQ(read_file("index.htm"), "neu");
    EXPECT_EQ(read_file("echt.htm"), "echt");
}

TEST_F(Interpreter, FailedCopyRemovesItsTemporaryFile) {
    write_file("index.htm", "alt");
    // Reading a directory fails after the temporary file exists.
    const int directory_fd = ::open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory_fd, 0);
    // Called directly because a command line naming a directory is refused as a source. The
    // descriptor opens without trouble and fails only when it is read, which is the moment when a
    // temporary file has to be cleaned up.
    EXPECT_EQ(replace_file_contents(folder(), directory_fd, "index.htm").outcome, Placing::kFailed);
    ::close(directory_fd);
    EXPECT_EQ(read_file("index.htm"), "alt");
    EXPECT_EQ(names_in("."), (std::set<std::string>{"index.htm"}));
}

TEST_F(Interpreter, CopyFallsBackWhereTheKernelCannotCopy) {
    // A pipe takes neither copy_file_range nor sendfile as a source.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // The 15 bytes fit in the pipe's buffer, so this write does not wait for a reader. The write
    // end is closed before the copy starts; otherwise the copy would wait for more bytes and not
    // see the end of its source.
    ASSERT_EQ(::write(ends[1], "aus der leitung", 15), 15);
    ::close(ends[1]);
    EXPECT_EQ(replace_file_contents(folder(), ends[0], "pipe.txt").outcome, Placing::kPlaced);
    ::close(ends[0]);
    EXPECT_EQ(read_file("pipe.txt"), "aus der leitung");

    // A file of /proc reports size 0 yet has bytes.
    const std::string version = read_file("/proc/version");
    // Without a readable /proc this part is left out. Where it exists, a copy that trusted the
    // reported size of 0 would stop at once and leave version.txt empty.
    if (!version.empty()) {
        const int proc_fd = ::open("/proc/version", O_RDONLY);
        ASSERT_GE(proc_fd, 0);
        EXPECT_EQ(replace_file_contents(folder(), proc_fd, "version.txt").outcome,
                  Placing::kPlaced);
        ::close(proc_fd);
        EXPECT_EQ(read_file("version.txt"), version);
    }
    EXPECT_TRUE(leftover_temporaries(".").empty());
}

TEST_F(Interpreter, TargetSavedWhileTheCopyIsWrittenKeepsTheSave) {
    // The copy reads from a pipe; the other end saves the target in place, or renames a new file
    // over it, before it lets the copy finish.
    const std::vector<std::function<void()>> saves = {
        [] { write_file("index.htm", "vom Editor, in place"); },
        [] {
            write_file("editor.tmp", "vom Editor, umbenannt");
            ASSERT_EQ(::rename("editor.tmp", "index.htm"), 0);
        },
    };
    for (const auto& save : saves) {
        write_file("index.htm", "alt");
        // The old time lies in 2001, so that either save moves the time stamp visibly however
        // coarse the file system's clock is. The page edited within its time stamps has its own
        // test further on.
        set_mtime("index.htm", 1'000'000'000);
        const std::string saved_before = read_file("index.htm");
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        // The thread fixes the order of events: first part written, copy reading, target saved,
        // rest written, pipe closed. FIONREAD gives the bytes still unread in the pipe, and 0
        // means the copy has taken the first 17. It cannot finish before the save, because the
        // source does not end until the write end is closed.
        std::thread writer([&] {
            ASSERT_EQ(::write(ends[1], "neu, erster Teil ", 17), 17);
            // The copy has begun once it has taken the first part from the pipe.
            int pending = 1;
            while (::ioctl(ends[1], FIONREAD, &pending) == 0 && pending > 0) ::usleep(1000);
            save();
            ASSERT_EQ(::write(ends[1], "und Rest", 8), 8);
            ::close(ends[1]);
        });
        const Placing copied = replace_file_contents(folder(), ends[0], "index.htm").outcome;
        // Joined before the read end is closed, as a write to a pipe without a reader raises
        // SIGPIPE and would end the test program.
        writer.join();
        ::close(ends[0]);
        EXPECT_EQ(copied, Placing::kTargetChanged);
        EXPECT_NE(read_file("index.htm"), saved_before);
        EXPECT_TRUE(read_file("index.htm").starts_with("vom Editor"));
        EXPECT_TRUE(leftover_temporaries(".").empty());
    }
}

// A page saved in place with the same size within its time stamps' resolution (a second on ext4
// with small inodes) differs from the page the run took in its bytes alone: here the page's facts
// are taken after the save, as such a clock would show them. The copy that replaces the page for
// the page run compares the page's bytes with the run's copy of them, in a directory that is the
// user's alone (its last look) and in a shared one (its look before the exchange), for the work
// file put in place itself and for a copy of it, and beyond the bytes the run holds in memory.
TEST_F(Interpreter, CopyForThePageRunLeavesAPageEditedWithinItsTimeStamps) {
    const struct {
        const char* description;
        mode_t directory_mode;  // 0777: others may change it, so the copy uses its room
        WorkFileCopies copies;
        std::size_t page_bytes;
    } cases[] = {
        {"own directory, put in place", 0700, WorkFileCopies::kMayHandOver, 40},
        {"own directory, copied", 0700, WorkFileCopies::kCopied, 40},
        {"shared directory, put in place", 0777, WorkFileCopies::kMayHandOver, 40},
        {"shared directory, copied", 0777, WorkFileCopies::kCopied, 40},
        {"own directory, edited past the bytes held", 0700, WorkFileCopies::kMayHandOver, 100000},
        {"shared directory, edited past the bytes held", 0777, WorkFileCopies::kCopied, 100000},
    };
    // 64 KiB are 65536 bytes. In a page of 100000 bytes the edit changes the last byte, index
    // 99999, so comparing the held bytes alone would miss it and the rest has to be read from the
    // work copy. A page of 40 bytes is held whole.
    constexpr std::size_t kHeld = 64 * 1024;
    for (const auto& c : cases) {
        for (const auto& [edited, page_held] :
             {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
            SCOPED_TRACE(std::string(c.description) + (edited ? ", edited" : ", as taken") +
                         (page_held ? ", page held open" : ""));
            // Every combination gets a directory of its own, because the mode of "." and the files
            // of the round before would otherwise carry over. Commands must then go through
            // directory.folder(), not through the fixture's folder().
            TestDirectory directory;
            ASSERT_EQ(::chmod(".", c.directory_mode), 0);
            const std::string page(c.page_bytes, 'p');
            std::string saved = page;
            saved.back() = 'e';
            write_file("index.htm", page);
            write_file("bildfang.inp", page);
            // The edit comes before the facts are taken, so the facts describe the edited page and
            // match it. bildfang.inp still holds the page as it was, which leaves the differing
            // last byte as the one sign of the edit.
            if (edited) write_file("index.htm", saved);
            const std::optional<site_safety::FileFacts> facts =
                site_safety::facts_of(directory.folder(), "index.htm");
            ASSERT_TRUE(facts.has_value());
            const FileDescriptor work_copy(::open("bildfang.inp", O_RDONLY | O_CLOEXEC));
            // The page as the run took it and holds it open: the last look reads it there.
            const FileDescriptor taken(page_held ? ::open("index.htm", O_RDONLY | O_CLOEXEC) : -1);
            // Everything here is borrowed: the descriptors belong to work_copy and taken, and the
            // view points into page. These objects, and bytes itself, to which rights.holds
            // points, have to outlive the call of execute. taken.get() is the page's descriptor in
            // the rounds that hold it open.
            const PageBytes bytes{work_copy.get(), page.size(),
                                  std::string_view(page).substr(0, kHeld), taken.get()};
            PlacedFileRights rights{*facts, site_safety::kPagePermissions, *facts};
            rights.holds = &bytes;
            write_file("bildfang.out", "annotiert");
            ASSERT_EQ(::chmod("bildfang.out", 0600), 0);

            const CommandAnswer outcome = execute(
                directory.folder(), R"(copy bildfang.out "index.htm" >nul)", c.copies, &rights);

            // An unedited page is replaced and the copy reports success. An edited one keeps its
            // saved bytes and the copy reports failure, so the caller can tell that its page was
            // not written.
            EXPECT_EQ(outcome.done, !edited);
            EXPECT_EQ(read_file("index.htm"), edited ? saved : "annotiert");
            EXPECT_TRUE(leftover_temporaries(".").empty());
        }
    }
}

// The copy-in of the page run reads the page it took and holds open, not whatever its name
// leads to by the time the copy runs: a file renamed over the name since is not copied in.
TEST_F(Interpreter, CopyInReadsThePageHeldOpenWhateverStandsAtItsName) {
    write_file("index.htm", "die Seite");
    const FileDescriptor taken(::open("index.htm", O_RDONLY | O_CLOEXEC));
    const std::optional<site_safety::FileFacts> facts = site_safety::facts_of(taken.get());
    ASSERT_TRUE(facts.has_value());
    write_file("fremd.htm", "eine andere Datei");
    // The rename takes the name away from the first file, but the open descriptor keeps that file
    // readable. From here on the name and the descriptor lead to different files, and the result
    // shows which one the copy read.
    ASSERT_EQ(::rename("fremd.htm", "index.htm"), 0);
    const OpenedPage opened{taken.get(), *facts};

    const CommandAnswer answer = execute(folder(), R"(copy "index.htm" bildfang.inp >nul)",
                                         WorkFileCopies::kMayHandOver, nullptr, &opened);

    EXPECT_TRUE(answer.done);
    EXPECT_EQ(read_file("bildfang.inp"), "die Seite");
    EXPECT_EQ(read_file("index.htm"), "eine andere Datei");
}

TEST_F(Interpreter, CopyOfALargeFileIsComplete) {
    std::string bytes;
    // The pattern repeats every 251 bytes, a prime, so it does not line up with blocks whose size
    // is a power of two. A block that was lost, repeated or written at the wrong place would
    // change the contents and not go unnoticed.
    for (int i = 0; i < 300000; ++i) bytes += static_cast<char>(i * 7 % 251);
    write_file("gross.bin", bytes);
    execute(folder(), "copy gross.bin kopie.bin >nul");
    EXPECT_EQ(read_file("kopie.bin"), bytes);
}

// ---- sort -----------------------------------------------------------------------------------

TEST_F(Interpreter, SortWritesTheSortedLinesOfItsInput) {
    // Upper and lower case count as equal, and bild.jpg and Bild.JPG keep the order they came in.
    // The underscore sorts after the letters, which puts Anfang.htm before a_b.gif. The byte 0x1a
    // ends the input, so "rest" is dropped, while "aab.gif" just before it gets the CR LF it
    // lacked.
    write_file("bildfang.lnk",
               "bild.jpg\r\nAnfang.htm\r\nBild.JPG\r\na_b.gif\r\naab.gif\x1a"
               "rest");
    execute(folder(), "sort <BILDFANG.LNK >bildfang.lns");
    EXPECT_EQ(read_file("bildfang.lns"),
              "aab.gif\r\nAnfang.htm\r\na_b.gif\r\nbild.jpg\r\nBild.JPG\r\n");
}

TEST_F(Interpreter, SortOfAListLargerThanMemoryHoldsLeavesOnlyItsOutput) {
    // Several runs of the sort's memory, so that it works through temporary files.
    std::string list;
    // The list comes to more than 3 MB. The remainder by 9973 makes each name occur about fifteen
    // times, so equal lines have to be merged across runs. The result is compared with sort_text
    // on the same list, and the names left in the directory show that the temporary files are
    // gone.
    for (int i = 150000; i > 0; --i) list += "bilder/Foto_" + std::to_string(i % 9973) + ".jpg\r\n";
    write_file("bildfang.lnk", list);
    execute(folder(), "sort <bildfang.lnk >bildfang.lns");
    EXPECT_EQ(read_file("bildfang.lns"), sort_text(list));
    EXPECT_EQ(names_in("."), (std::set<std::string>{"bildfang.lnk", "bildfang.lns"}));
}

TEST_F(Interpreter, SortReplacesAnOldOutputAndRunsNotWithoutInput) {
    write_file("bildfang.lns", "alt\r\n");
    write_file("leer.lnk", "");
    // Empty input is no failure: the answer is done and the output exists with no bytes, where
    // missing input leaves no output at all.
    EXPECT_TRUE(execute(folder(), "sort <leer.lnk >bildfang.lns").done);
    EXPECT_TRUE(exists("bildfang.lns"));
    EXPECT_EQ(read_file("bildfang.lns"), "");
    // A shorter output over a longer one keeps nothing of the old bytes.
    write_file("bildfang.lns", std::string(5000, 'x') + "\r\n");
    write_file("kurz.lnk", "b\r\na\r\n");
    // Six bytes are written over 5002, so the old end shows unless the output is cut.
    EXPECT_TRUE(execute(folder(), "sort <kurz.lnk >bildfang.lns").done);
    EXPECT_EQ(read_file("bildfang.lns"), "a\r\nb\r\n");
    // Onto its own input: emptied before sorting, as on DOS.
    execute(folder(), "sort <kurz.lnk >KURZ.LNK");
    EXPECT_EQ(read_file("kurz.lnk"), "");

    // A sort that fails says so, also where it leaves an earlier output.
    EXPECT_FALSE(execute(folder(), "sort <fehlt.lnk >neu.lns").done);
    EXPECT_FALSE(exists("neu.lns"));
    ASSERT_EQ(::mkfifo("leitung", 0600), 0);  // no writer: reading it would wait for ever
    EXPECT_FALSE(execute(folder(), "sort <leitung >neu.lns").done);
    EXPECT_FALSE(exists("neu.lns"));
    ASSERT_EQ(::mkdir("ordner.lns", 0700), 0);  // an output that can be neither written nor removed
    EXPECT_FALSE(execute(folder(), "sort <kurz.lnk >ordner.lns").done);
    execute(folder(), "copy leitung neu.lns >nul");
    EXPECT_FALSE(exists("neu.lns"));
    // Without an input redirection the command does not wait for input. Its output file stays,
    // empty, unlike after the sorts above whose input could not be used.
    execute(folder(), "sort >neu.lns");  // would read the keyboard
    EXPECT_EQ(read_file("neu.lns"), "");
}

// ---- del ------------------------------------------------------------------------------------

TEST_F(Interpreter, DelRemovesTheNamedFileOnly) {
    // The file is found although its stored case differs. A directory, a missing name and a del
    // without an argument are passed over without removing anything else.
    write_file("Bildfang.Dir", "x");
    write_file("bleibt.htm", "x");
    fs::create_directory("verzeichnis");
    execute(folder(), "del bildfang.dir >nul");
    execute(folder(), "del verzeichnis >nul");
    execute(folder(), "del fehlt.htm >nul");
    execute(folder(), "del");
    EXPECT_EQ(names_in("."), (std::set<std::string>{"bleibt.htm", "verzeichnis"}));
}

// ---- the line as a whole --------------------------------------------------------------------

// Sends standard output to /dev/null while it lives, for commands that have no redirection.
class SilencedStandardOutput {
  public:
    // The descriptor is duplicated first so that the destructor can restore it. Flushing before
    // the switch sends text still in the stdio buffer to the real output, where it belongs. The
    // redirection holds for the whole process, so anything else printed meanwhile goes to
    // /dev/null too.
    SilencedStandardOutput() : saved_(::dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, STDOUT_FILENO);
        ::close(null_fd);
    }
    ~SilencedStandardOutput() {
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }

  private:
    // A second descriptor for the original standard output, owned by this object and closed once
    // it has been put back.
    int saved_;
};

TEST_F(Interpreter, AnyLineIsSafe) {
    const SilencedStandardOutput silenced;
    write_file("index.htm", "seite");
    // Lines cut off in the middle: quotes left open, redirections without a name, commands that do
    // not exist, empty targets, and bytes outside ASCII. They run one after another in the same
    // directory, so a file left by one line would also show in the checks of those after it. Even
    // the lines that name out as their output must leave no such file.
    const std::string_view lines[] = {
        "",
        "   ",
        ">",
        "<",
        ">>",
        "\"",
        "dir >",
        "dir <",
        "copy \"",
        "copy \"index.htm",
        "sort",
        "sort <",
        "sort <index.htm >",
        "del \"",
        "format c: >out",
        "echo x >out",
        "DIR\t\"*\" >out",
        "dir \"*\" >fehlt\\out",
        "copy index.htm \"\" >nul",
        "copy index.htm \"\\\" >nul",
        "dir \"\x80\xfe\xff\" >nul",
        "del \"\" >nul",
        "del \"index.htm\\\" >nul",
    };
    for (const std::string_view line : lines) {
        SCOPED_TRACE(std::string(line));
        execute(folder(), line);
        EXPECT_EQ(names_in("."), (std::set<std::string>{"index.htm"}));
        EXPECT_EQ(read_file("index.htm"), "seite");
    }
}

// Output names follow the same rules as others: BERICHT and bericht both reach the stored Bericht,
// and no second file appears. One ">" empties the file first, while ">>" adds to it, which is why
// the last check finds two messages. NUL in any case is no file, yet d.txt shows that the command
// itself still ran.
TEST_F(Interpreter, OutputRedirectionCreatesItsFileBeforeTheCommandRuns) {
    write_file("a.txt", "a");
    execute(folder(), "copy fehlt.txt b.txt >Bericht");
    EXPECT_EQ(read_file("Bericht"), "        0 Datei(en) kopiert\r\n");
    execute(folder(), "copy a.txt b.txt >BERICHT");
    EXPECT_EQ(names_in("."), (std::set<std::string>{"a.txt", "b.txt", "Bericht"}));
    EXPECT_EQ(read_file("Bericht"), "        1 Datei(en) kopiert\r\n");
    execute(folder(), "copy a.txt c.txt >>bericht");
    EXPECT_EQ(read_file("Bericht"),
              "        1 Datei(en) kopiert\r\n        1 Datei(en) kopiert\r\n");
    execute(folder(), "copy a.txt d.txt >NUL");
    EXPECT_FALSE(exists("NUL"));
    EXPECT_TRUE(exists("d.txt"));
}

}  // namespace
}  // namespace bildfang::interpreter
