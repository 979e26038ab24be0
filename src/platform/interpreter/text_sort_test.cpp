#include "platform/interpreter/text_sort.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>

#include "platform/site/posix_io.h"
#include "platform/site/test_directory.h"

namespace bildfang::interpreter {

// The interpreter stands on the site room: its descriptors, copies and names.
using namespace bildfang::site;
namespace {

using namespace std::string_literals;
using testing::read_file;
using testing::TestDirectory;
using testing::write_file;

using Lines = std::vector<std::string>;

// Every line its own run, runs merged two at a time in many passes, and every line and line end
// split across buffer ends.
constexpr SortLimits kTinyLimits{.run_bytes = 1, .buffer_bytes = 1, .merge_width = 2};
// A few lines to a run, lines longer than the buffers.
constexpr SortLimits kSmallLimits{.run_bytes = 64, .buffer_bytes = 7, .merge_width = 3};

// Builds both inputs and expected outputs. The last line gets its CR LF too, and no lines at all
// give an empty text, which is just what the sort writes for empty input.
std::string joined(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// The order written out independently of the code under test: fold a-z, compare bytes unsigned.
std::string reference_sort(Lines lines) {
    // Takes its line by value, so the fold changes a copy and the sorted lines keep their own
    // letter case.
    const auto folded = [](std::string line) {
        for (char& c : line) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return line;
    };
    // Has to be the stable sort: "Bild" and "BILD" compare equal here, and only their input order
    // decides which is expected first.
    std::stable_sort(lines.begin(), lines.end(), [&](const std::string& a, const std::string& b) {
        const std::string fa = folded(a);
        const std::string fb = folded(b);
        return std::lexicographical_compare(
            fa.begin(), fa.end(), fb.begin(), fb.end(), [](char x, char y) {
                // char may be signed, and then 84h would be negative and come before 'z'. The
                // casts put it after, as the sort's order demands.
                return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
            });
    });
    return joined(lines);
}

// What one sort from file to file gave. The output stays empty when it went to a name other than
// out.txt, as that file is not read back.
struct FileSort {
    bool complete = false;
    std::string output;
    int spill_requests = 0;  // how often the sort asked where to put its runs
};

// sort_file from one file to another in a fresh directory, which afterwards must hold nothing
// else: no temporary file outlives the sort, whether it completed or not.
FileSort sort_through_files(std::string_view input, const SortLimits& limits,
                            const Lines& spill_directories = {"."},
                            const std::string& output_name = "out.txt") {
    TestDirectory directory;
    write_file("in.txt", input);
    FileSort result;
    {
        FileDescriptor in = open_file(directory.folder(), "in.txt", O_RDONLY);
        FileDescriptor out =
            open_file(directory.folder(), output_name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_TRUE(in.is_open() && out.is_open());
        result.complete = sort_file(
            directory.folder(), in.get(), out.get(),
            [&] {
                ++result.spill_requests;
                return spill_directories;
            },
            limits);
    }
    if (output_name == "out.txt") result.output = read_file("out.txt");
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
        left.insert(entry.path().filename().string());
    }
    std::set<std::string> expected{"in.txt"};
    if (output_name == "out.txt") expected.insert("out.txt");
    EXPECT_EQ(left, expected);
    return result;
}

// The whole sort command's result for `input`, in memory and through files with each of the
// limits; all must agree with `expected`.
void expect_sorted_every_way(std::string_view input, const std::string& expected) {
    EXPECT_EQ(sort_text(input), expected);
    // With the default limits a short input never leaves memory. With the tiny ones a second line
    // is enough to spill, so the same input also takes the path through runs and merges.
    for (const SortLimits& limits : {SortLimits{}, kTinyLimits, kSmallLimits}) {
        SCOPED_TRACE("run_bytes " + std::to_string(limits.run_bytes));
        const FileSort sorted = sort_through_files(input, limits);
        EXPECT_TRUE(sorted.complete);
        EXPECT_EQ(sorted.output, expected);
    }
}

// The bytes are a std::string and not a C string because some cases hold NUL bytes; their literals
// carry the s suffix, without which the text would stop at the first NUL.
struct LinesCase {
    std::string_view name;
    std::string bytes;
    Lines lines;
};

TEST(ReadTextLines, FollowsTheTextLineRules) {
    // Some Ctrl-Z literals are split in two because a hex escape takes in every hex digit after
    // it: "\x1a" followed directly by "c" would be read as one longer escape.
    const LinesCase cases[] = {
        {"empty input", "", {}},
        {"CR LF ends a line", "a\r\nb\r\n", {"a", "b"}},
        {"CR alone ends a line", "a\rb\r", {"a", "b"}},
        {"LF alone stays in the line", "a\nb\r\n", {"a\nb"}},
        {"LF after the skipped one stays", "a\r\n\nb\r\n", {"a", "\nb"}},
        {"empty lines count", "\r\n\r\n", {"", ""}},
        {"last line without CR", "a\r\nb", {"a", "b"}},
        {"NUL bytes dropped", "a\0b\r\n"s, {"ab"}},
        {"NUL between CR and LF: the LF is text", "a\r\0\nb"s, {"a", "\nb"}},
        {"a last line of NUL bytes only", "a\r\n\0"s, {"a", ""}},
        {"Ctrl-Z ends the input",
         "a\r\nb\x1a"
         "c\r\nd\r\n",
         {"a", "b"}},
        {"Ctrl-Z right after a line end", "a\r\n\x1a\r\n", {"a"}},
        {"Ctrl-Z first",
         "\x1a"
         "a\r\n",
         {}},
        {"only NUL bytes: one empty line", "\0\0"s, {""}},
    };
    for (const LinesCase& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(read_text_lines(c.bytes), c.lines);
        // The sort reads its input in pieces: the rules hold across every piece boundary.
        expect_sorted_every_way(c.bytes, reference_sort(c.lines));
    }
}

// Both lists hold lines without their ends.
struct SortCase {
    std::string_view name;
    Lines input;
    Lines sorted;
};

// The expected orders are written by hand, so these cases do not lean on the reference sort. The
// direction of the fold shows with '_' (5Fh): it comes after 'Z' (5Ah) but before 'a' (61h), so
// folding to lower case would put "a_b" first instead of last.
TEST(SortText, OrderFoldsToUpperCaseAndKeepsEqualLinesInInputOrder) {
    const SortCase cases[] = {
        {"letters without regard to case", {"b", "A", "a", "B"}, {"A", "a", "b", "B"}},
        {"case variants keep input order",
         {"bild.jpg", "Bild.JPG", "BILD.jpg"},
         {"bild.jpg", "Bild.JPG", "BILD.jpg"}},
        {"'_' after the letters", {"a_b", "aab", "azb"}, {"aab", "azb", "a_b"}},
        {"'[' to '`' after Z",
         {"`", "_", "^", "]", "\\", "[", "z"},
         {"z", "[", "\\", "]", "^", "_", "`"}},
        {"'{' after the folded letters", {"{", "Z", "a"}, {"a", "Z", "{"}},
        {"digits and '.' before letters", {"b", "1", "."}, {".", "1", "b"}},
        {"shorter first when a prefix", {"abc", "ab", "a", ""}, {"", "a", "ab", "abc"}},
        {"bytes above 7Fh by value, after ASCII",
         {"\x84", "\x81", "z", "\xff"},
         {"z", "\x81", "\x84", "\xff"}},
        {"a blank before everything printable", {"a", " a", "!"}, {" a", "!", "a"}},
    };
    for (const SortCase& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        expect_sorted_every_way(joined(c.input), joined(c.sorted));
    }
}

TEST(SortText, WritesEveryLineWithCrLf) {
    // Two lines go in: "c", ended by a lone CR, and "b\na", which keeps its LF and is ended by
    // Ctrl-Z. The "z" after that is not read, and both lines come out with CR LF.
    expect_sorted_every_way(
        "c\rb\na\x1a"
        "z\r\n",
        "b\na\r\nc\r\n");
    expect_sorted_every_way("", "");
    expect_sorted_every_way("\x1a", "");
    expect_sorted_every_way(
        "\x1a"
        "b\r\na\r\n",
        "");
}

TEST(SortText, HasNoSizeLimit) {
    // Well past the 64 KB that DOS SORT could hold, and several runs of the default size.
    std::string input;
    for (int i = 99999; i >= 0; --i) input += "line " + std::to_string(i) + "\r\n";
    const std::string sorted = sort_text(input);
    EXPECT_EQ(sorted.size(), input.size());
    EXPECT_EQ(sorted.substr(0, 25), "line 0\r\nline 1\r\nline 10\r\n");
    EXPECT_EQ(sorted.substr(sorted.size() - 12), "line 99999\r\n");

    const FileSort from_file = sort_through_files(input, SortLimits{});
    EXPECT_TRUE(from_file.complete);
    // The text without line ends is 988,890 bytes, and 100,000 index entries of 16 bytes bring the
    // cost to 2,588,890. That makes three runs of 1 MiB at most, fewer than the 16 merged at once,
    // so one temporary file is enough.
    EXPECT_EQ(from_file.spill_requests, 1);
    EXPECT_EQ(from_file.output, sorted);
}

// One input near the limit of a run, and whether it should need a temporary file.
struct BudgetCase {
    std::string_view name;
    Lines input;
    bool spills;
};

TEST(SortFile, KeepsInputUpToOneRunInMemoryAndSpillsBeyond) {
    // Lines of 8 bytes, each counting 8 + index bytes: three of them fill the run exactly.
    constexpr std::size_t kLine = 8 + kSortIndexBytesPerLine;
    const SortLimits limits{.run_bytes = 3 * kLine, .buffer_bytes = 5, .merge_width = 16};
    // The run holds 3 * 24 = 72. The cases cost 71, 72, 73, 88 and 89: a fourth line adds 16 for
    // its index entry even when it is empty. Only a cost above the limit spills, so 72 still fits.
    const BudgetCase cases[] = {
        {"one byte under", {"cccccccc", "bbbbbbbb", "aaaaaaa"}, false},
        {"exactly the run", {"cccccccc", "bbbbbbbb", "aaaaaaaa"}, false},
        {"one byte over", {"cccccccc", "bbbbbbbb", "aaaaaaaaa"}, true},
        {"over by an empty line", {"cccccccc", "bbbbbbbb", "aaaaaaaa", ""}, true},
        {"over in the last line without CR", {"cccccccc", "bbbbbbbb", "aaaaaaaa", "0"}, true},
    };
    for (const BudgetCase& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        std::string input = joined(c.input);
        // Cuts the final CR LF in the one case whose last line is "0", so that this line is ended
        // by the end of the input and is counted only when the splitter finishes.
        if (c.input.back() == "0") input.resize(input.size() - 2);
        const FileSort sorted = sort_through_files(input, limits);
        EXPECT_TRUE(sorted.complete);
        EXPECT_EQ(sorted.output, reference_sort(c.input));
        EXPECT_EQ(sorted.spill_requests, c.spills ? 1 : 0);
        // Within one run no temporary file is needed at all.
        EXPECT_EQ(sort_through_files(input, limits, {"no-such-directory"}).complete, !c.spills);
    }
}

// A number of runs, how many are merged at once, and the temporary files that should take.
struct PassesCase {
    int runs;
    std::size_t merge_width;
    int spill_files;  // a second one only for merging in passes
};

TEST(SortFile, MergesInPassesWhenThereAreMoreRunsThanItMergesAtOnce) {
    // With a width of 4, 4 runs go straight to the last merge, 5 and 16 need one pass (to 2 and 4
    // runs), and 17 needs two (17, 5, 2). By twos, 33 runs take five passes: 17, 9, 5, 3, 2. The
    // count stays at two files because the passes write to them in turn, emptying each before it
    // is used again.
    const PassesCase cases[] = {{4, 4, 1}, {5, 4, 2}, {16, 4, 2}, {17, 4, 2}, {33, 2, 2}};
    for (const PassesCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.runs) + " runs, " + std::to_string(c.merge_width) +
                     " at once");
        // Every line is a run of its own.
        Lines input;
        // Counts down from 'z', so the input is in nearly reversed order. With 33 runs the last
        // line is 'Z', equal in rank to the first, and the two must keep their order through all
        // the passes.
        for (int i = 0; i < c.runs; ++i)
            input.push_back(std::string(1, static_cast<char>('z' - i)));
        const FileSort sorted = sort_through_files(
            joined(input), {.run_bytes = 1, .buffer_bytes = 4, .merge_width = c.merge_width});
        EXPECT_TRUE(sorted.complete);
        EXPECT_EQ(sorted.output, reference_sort(input));
        EXPECT_EQ(sorted.spill_requests, c.spill_files);
    }
}

TEST(SortFile, TakesLinesLongerThanARunOrABuffer) {
    // The two lines of 3001 bytes fold to the same first 3000 bytes and differ only in the last,
    // so the later one, ending in "b", must come first. The line of 5001 bytes makes a reader that
    // starts with a one-byte buffer double it up to 8192.
    const Lines input = {"m",
                         std::string(5000, 'x') + "a",
                         "b",
                         std::string(3000, 'A') + "z",
                         std::string(3000, 'a') + "b",
                         ""};
    for (const SortLimits& limits : {kTinyLimits, kSmallLimits}) {
        const FileSort sorted = sort_through_files(joined(input), limits);
        EXPECT_TRUE(sorted.complete);
        EXPECT_EQ(sorted.output, reference_sort(input));
    }
}

TEST(SortFile, KeepsEqualLinesInInputOrderAcrossRuns) {
    // 300 lines of three words, each line in a letter case of its own, the words interleaved, so
    // that lines of equal rank lie in many runs.
    const std::string words[] = {"galerien", "bildfang", "anfangen"};
    Lines by_word[3];
    std::string input;
    for (int i = 0; i < 300; ++i) {
        std::string line = words[i % 3];
        for (std::size_t bit = 0; bit < line.size(); ++bit) {
            // The bits of i / 3 choose the letters to raise. For i = 15 that is 5, binary 101, so
            // letters 0 and 2 change and "galerien" becomes "GaLerien". The values 0 to 99 give
            // each word 100 different spellings.
            if (((i / 3) >> bit) & 1) line[bit] = static_cast<char>(line[bit] - 'a' + 'A');
        }
        input += line + "\r\n";
        by_word[i % 3].push_back(line);
    }
    // All spellings of a word rank equal, so the result is the three groups in word order,
    // "anfangen", "bildfang", "galerien", each in the order its lines were added.
    const std::string expected = joined(by_word[2]) + joined(by_word[1]) + joined(by_word[0]);
    for (const SortLimits& limits :
         {kTinyLimits, kSmallLimits, SortLimits{.run_bytes = 200, .buffer_bytes = 64}}) {
        SCOPED_TRACE("run_bytes " + std::to_string(limits.run_bytes));
        const FileSort sorted = sort_through_files(input, limits);
        EXPECT_TRUE(sorted.complete);
        EXPECT_EQ(sorted.output, expected);
    }
}

TEST(SortFile, MatchesAnInMemorySortOfGeneratedText) {
    // A fixed seed gives the same text on each run, so a failure can be repeated.
    std::mt19937 random(20070410);
    // Holds bytes on both sides of the letters and above 7Fh, and LF, which is text within a line.
    // CR, NUL and Ctrl-Z are left out because reading would split, shorten or end the lines.
    const std::string alphabet = "aAbBzZ_[`{ 09.\n\x84\xff";
    Lines lines;
    for (int i = 0; i < 4000; ++i) {
        std::string line;
        if (random() % 4 == 0 && !lines.empty()) {
            // Many lines of equal rank, which must keep their input order.
            line = lines[random() % lines.size()];
            for (char& c : line) {
                if (c >= 'a' && c <= 'z' && random() % 2 == 0) c = static_cast<char>(c - 'a' + 'A');
            }
        } else {
            const std::size_t length = random() % 31;
            for (std::size_t k = 0; k < length; ++k) line += alphabet[random() % alphabet.size()];
        }
        lines.push_back(line);
    }
    std::string input;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        for (const char c : lines[i]) {
            if (random() % 50 == 0) input += '\0';  // dropped on reading
            input += c;
        }
        // A CR alone would take a next line's leading LF as part of the line end.
        const bool next_starts_with_lf = i + 1 < lines.size() && lines[i + 1].starts_with('\n');
        const std::string line_ends[] = {"\r\n", "\r"};
        // The remainder by 1 is 0, so a line before one that starts with LF gets CR LF; otherwise
        // either line end may be picked.
        input += line_ends[random() % (next_starts_with_lf ? 1 : 2)];
    }
    // Stops here if the built text does not read back as the lines it was made from, since the
    // reference result below would then belong to another input.
    ASSERT_EQ(read_text_lines(input), lines);
    const std::string expected = reference_sort(lines);
    const SortLimits limits[] = {
        {},                                                            // one run
        {.run_bytes = 64, .buffer_bytes = 7, .merge_width = 2},        // thousands of runs, by twos
        {.run_bytes = 64, .buffer_bytes = 64, .merge_width = 16},      // passes of 16
        {.run_bytes = 1000, .buffer_bytes = 1, .merge_width = 3},      // one-byte buffers
        {.run_bytes = 4096, .buffer_bytes = 4096, .merge_width = 16},  // runs of many lines
    };
    for (const SortLimits& limit : limits) {
        SCOPED_TRACE("run_bytes " + std::to_string(limit.run_bytes) + ", merge_width " +
                     std::to_string(limit.merge_width));
        const FileSort sorted = sort_through_files(input, limit);
        EXPECT_TRUE(sorted.complete);
        EXPECT_EQ(sorted.output, expected);
    }
}

// ---- failures -----------------------------------------------------------------------------

std::string many_lines() {
    // Lines in falling number order, 20,890 bytes in all. Under the small limits each line costs
    // at least 33 of the 64 bytes, so each becomes a run of its own; under the default limits
    // everything stays in memory.
    std::string input;
    for (int i = 999; i >= 0; --i) input += "bilder/foto_" + std::to_string(i) + ".jpg\r\n";
    return input;
}

TEST(SortFile, TriesTheNextDirectoryForItsRunsAndFailsWhenNoneTakesThem) {
    const std::string input = many_lines();
    const FileSort fallen_back =
        sort_through_files(input, kSmallLimits, {"no-such-directory", "."});
    EXPECT_TRUE(fallen_back.complete);
    EXPECT_EQ(fallen_back.output, sort_text(input));

    // A missing directory, and a file where a directory should be.
    const FileSort failed =
        sort_through_files(input, kSmallLimits, {"no-such-directory", "in.txt"});
    EXPECT_FALSE(failed.complete);
    // Spilling fails while the input is still being read, before anything is written to the
    // output.
    EXPECT_EQ(failed.output, "");
}

TEST(SortFile, FailsWhenItsRunsCannotBeWritten) {
    // A file size limit stands in for a full disk: writes past it fail (with SIGXFSZ ignored).
    const std::string input = many_lines();
    TestDirectory directory;
    write_file("in.txt", input);
    FileDescriptor in = open_file(directory.folder(), "in.txt", O_RDONLY);
    FileDescriptor out =
        open_file(directory.folder(), "out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_TRUE(in.is_open() && out.is_open());

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = input.size() / 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    int write_error = 0;
    const bool complete = sort_file(
        directory.folder(), in.get(), out.get(), [] { return Lines{"."}; },
        SortLimits{.run_bytes = 256}, &write_error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous_handler);

    EXPECT_FALSE(complete);
    // The write that failed says why, so that the command can tell a full disk.
    EXPECT_EQ(write_error, EFBIG);
    EXPECT_EQ(read_file("out.txt"), "");  // the runs fail before the output is begun
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
        left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left, (std::set<std::string>{"in.txt", "out.txt"}));
}

// A failed write names its errno (the full disk that /dev/full plays); a failed read names none.
TEST(SortFile, FailsWhenItsInputOrOutputFails) {
    const std::string input = many_lines();
    for (const SortLimits& limits : {SortLimits{}, kSmallLimits}) {
        SCOPED_TRACE("run_bytes " + std::to_string(limits.run_bytes));
        TestDirectory directory;
        write_file("in.txt", input);
        FileDescriptor in = open_file(directory.folder(), "in.txt", O_RDONLY);
        FileDescriptor full = open_file(directory.folder(), "/dev/full", O_WRONLY);
        ASSERT_TRUE(in.is_open() && full.is_open());
        int write_error = 0;
        EXPECT_FALSE(sort_file(
            directory.folder(), in.get(), full.get(), [] { return Lines{"."}; }, limits,
            &write_error));
        EXPECT_EQ(write_error, ENOSPC);

        FileDescriptor not_readable = open_file(directory.folder(), ".", O_RDONLY | O_DIRECTORY);
        FileDescriptor out =
            open_file(directory.folder(), "out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        write_error = 0;
        EXPECT_FALSE(sort_file(
            directory.folder(), not_readable.get(), out.get(), [] { return Lines{"."}; }, limits,
            &write_error));
        EXPECT_EQ(write_error, 0);
    }
}

TEST(SpillDirectories, BesideTheOutputThenTheTemporaryDirectories) {
    const char* saved = std::getenv("TMPDIR");
    // Copied before the variable is changed, because setenv may make the pointer from getenv
    // invalid. After that the pointer is only compared with null.
    const std::string saved_value = saved != nullptr ? saved : "";
    ::setenv("TMPDIR", "/var/tmp/eigen", 1);
    EXPECT_EQ(spill_directories_for("bildfang.lns"), (Lines{".", "/var/tmp/eigen", "/tmp"}));
    EXPECT_EQ(spill_directories_for("site/sub/bildfang.lns"),
              (Lines{"site/sub", "/var/tmp/eigen", "/tmp"}));
    // The only slash is at position 0, so cutting there would leave an empty name; at least one
    // character is kept, which gives the root directory.
    EXPECT_EQ(spill_directories_for("/bildfang.lns"), (Lines{"/", "/var/tmp/eigen", "/tmp"}));
    ::unsetenv("TMPDIR");
    // No output file and no TMPDIR leave only the last resort.
    EXPECT_EQ(spill_directories_for(""), (Lines{"/tmp"}));
    // Nothing to do if TMPDIR was not set before, as it has just been removed. The checks above
    // are EXPECT and not ASSERT, so a failed one does not skip this.
    if (saved != nullptr) ::setenv("TMPDIR", saved_value.c_str(), 1);
}

}  // namespace
}  // namespace bildfang::interpreter
