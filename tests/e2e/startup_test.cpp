// Start-up: usage text, help and version, the option word, the listing command line and its
// length limit, the command lines of a whole run, and a run that finds no page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected.h"
#include "harness.h"

namespace bildfang::e2e {
namespace {

using ::testing::ElementsAre;

const std::string kTwoImages = "<html><a href=\"a.jpg\">A</a> <a href=\"b.gif\">B</a></html>\r\n";

// A command line of blanks only, or of one help or version word, is answered on the console
// alone. The commands are recorded, not carried out, so that a "/?" taken for a file
// specification would show as a listing command of the root directory without listing it.
TEST(StartUp, CommandLineAskingForInformationRunsNothingAndWritesNoFile) {
    struct Row {
        std::vector<std::string> arguments;
        std::string output;
    };
    const std::string usage = expected::kBanner + expected::kUsage;
    const std::vector<Row> rows = {
        {{}, usage},     {{"   "}, usage}, {{" ", " "}, usage},  {{"--help"}, usage},
        {{"-h"}, usage}, {{"/?"}, usage},  {{"--HELP "}, usage}, {{"--version"}, expected::kBanner},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.arguments));
        TempDir site;
        TempDir records;
        const Result result =
            run({row.arguments, site.path(), recording_environment(records / "commands", true)});
        EXPECT_EQ(result.output, row.output);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_TRUE(entry_names(site.path()).empty());
        EXPECT_TRUE(recorded_commands(records / "commands").empty());
    }
}

// A mistyped option is told on standard error with the usage text; nothing is run or written,
// the transfer script of an earlier run least of all.
TEST(StartUp, UnknownOptionGetsTheUsageTextAndWritesNothing) {
    const struct {
        std::vector<std::string> arguments;
        std::string unknown;
    } rows[] = {
        {{"--htm5", "*.htm"}, "--htm5"},
        {{"*.htm", "--HTML"}, "--HTML"},
        {{"noopen", "--recursiv", "*.htm"}, "--recursiv"},
        {{"--"}, "--"},
        {{"--html5", "--dryrun"}, "--dryrun"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.arguments));
        TempDir site;
        TempDir records;
        write_bytes(site / "index.htm", kTwoImages);
        write_bytes(site / "kolibri.inp", "send !!alt.htm\r\nquit\r\n");
        const Result result =
            run({row.arguments, site.path(), recording_environment(records / "commands", true)});
        EXPECT_EQ(result.output, expected::kBanner + expected::kUsage);
        EXPECT_EQ(result.errors, "bildfang: unbekannte Option \"" + row.unknown + "\"\n");
        EXPECT_THAT(entry_names(site.path()), ElementsAre("index.htm", "kolibri.inp"));
        EXPECT_EQ(read_bytes(site / "kolibri.inp"), "send !!alt.htm\r\nquit\r\n");
        EXPECT_EQ(read_bytes(site / "index.htm"), kTwoImages);
        EXPECT_TRUE(recorded_commands(records / "commands").empty());
    }
}

// A specification naming a folder reads every file in it as a page, as specified: the run goes
// on, and standard error says what was probably meant.
TEST(StartUp, FolderNamedAsTheSpecificationIsToldAndRunsAsSpecified) {
    for (const std::string& spec :
         {std::string("Unter"), std::string("unter/"), std::string(".")}) {
        SCOPED_TRACE(spec);
        TempDir site;
        fs::create_directories(site / "Unter");
        write_bytes(site / "Unter" / "seite.htm", kTwoImages);
        const Result result = run({{spec}, site.path()});
        const std::string folder = spec == "unter/" ? "unter" : spec;
        EXPECT_EQ(result.errors, "bildfang: \"" + folder +
                                     "\" ist ein Ordner: jede Datei darin wird als Seite gelesen; "
                                     "gemeint war wohl '" +
                                     (folder == "." ? "" : folder + "/") + "*.html'\n");
        if (spec != ".") {
            EXPECT_NE(result.output.find("Datei: seite.htm"), std::string::npos) << result.output;
        }
    }
}

// The run's own files are never its pages, whatever the pattern lists.
TEST(StartUp, OwnFilesAreNeverPages) {
    TempDir site;
    write_bytes(site / "seite.htm", kTwoImages);
    write_bytes(site / "kolibri.inp", "send !!alt.htm\r\nquit\r\n");
    write_bytes(site / "BILDFANG.LNK", "alt\r\n");
    const Result result = run({{"*"}, site.path()});
    EXPECT_EQ(result.output.find("Datei: kolibri.inp"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("Datei: bildfang."), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Datei: seite.htm"), std::string::npos) << result.output;
}

TEST(StartUp, HelpAndVersionOnATerminalClearTheScreenFirst) {
    if (const auto why = why_no_terminal()) GTEST_SKIP() << *why;
    struct Row {
        std::string word;
        std::string output;
    };
    for (const Row& row :
         {Row{"--help", expected::kClearScreen + expected::kBanner + expected::kUsage},
          Row{"--version", expected::kClearScreen + expected::kBanner}}) {
        SCOPED_TRACE(row.word);
        TempDir site;
        Process process({{row.word}, site.path()}, Stdio::kTerminalOutput);
        const Result result = process.finish();
        EXPECT_EQ(result.output, row.output);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_TRUE(entry_names(site.path()).empty());
    }
}

TEST(StartUp, OptionWordIsTakenOutOfTheFileSpecification) {
    struct Row {
        std::vector<std::string> arguments;
        bool option;
        std::string listing_command;
    };
    const std::vector<Row> rows = {
        {{"noopen", "*.htm"}, true, "dir \"  *.htm\" >bildfang.dir"},
        {{"noopener.htm"}, true, "dir \" er.htm\" >bildfang.dir"},
        {{"NOOPEN", "noopen.htm"}, true, "dir \"  noopen.htm\" >bildfang.dir"},
        {{"noopen"}, true, "dir \" \" >bildfang.dir"},
        {{"x.htm", "noopen"}, true, "dir \"x.htm  \" >bildfang.dir"},
        {{"*.htm  "}, false, "dir \"*.htm  \" >bildfang.dir"},
        {{"  Seiten/*.HTM"}, false, "dir \"seiten/*.htm\" >bildfang.dir"},
        {{"meine", "seite.htm"}, false, "dir \"meine seite.htm\" >bildfang.dir"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.arguments));
        TempDir site;
        TempDir records;
        const Result result =
            run({row.arguments, site.path(), recording_environment(records / "commands")});
        EXPECT_EQ(result.output, expected::kBanner + (row.option ? expected::kOptionLine : ""));
        EXPECT_EQ(result.exit_code, 0);
        const std::vector<std::string> commands = recorded_commands(records / "commands");
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.front(), row.listing_command);
    }
}

// The listing command line is "dir \"" + file spec + "\" >bildfang.dir": 20 characters besides it,
// so a spec of 104 characters makes the longest line that is still run. A spec that cannot be
// quoted is refused the same way, before any command runs.
TEST(StartUp, ListingCommandBeyondItsLimitFailsBeforeAnythingIsRun) {
    const std::string spec_104 = std::string(100, 'x') + ".htm";
    const std::string spec_105 = std::string(101, 'x') + ".htm";
    const std::string earlier_script = "send !!alt.htm\r\nquit\r\n";
    struct Row {
        std::string spec;
        bool runs;
    };
    const std::vector<Row> rows = {
        {spec_104, true},
        {spec_105, false},
        {"zitat\"x.htm", false},
        {std::string("steuer\x01.htm"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.spec);
        TempDir site;
        TempDir records;
        write_bytes(site / "kolibri.inp", earlier_script);
        const Result result =
            run({{row.spec}, site.path(), recording_environment(records / "commands")});
        EXPECT_EQ(result.exit_code, 0);
        const std::vector<std::string> commands = recorded_commands(records / "commands");
        if (row.runs) {
            EXPECT_EQ(result.output, expected::kBanner);
            ASSERT_FALSE(commands.empty());
            EXPECT_EQ(commands.front(), "dir \"" + row.spec + "\" >bildfang.dir");
            EXPECT_EQ(commands.front().size(), 124u);
            EXPECT_EQ(read_bytes(site / "kolibri.inp"), "quit\r\n");
        } else {
            EXPECT_EQ(mask_failure_places(result.output),
                      expected::kBanner + expected::report(expected::kIllegalCall));
            EXPECT_TRUE(commands.empty());
            EXPECT_EQ(read_bytes(site / "kolibri.inp"), earlier_script);
            EXPECT_THAT(entry_names(site.path()), ElementsAre("kolibri.inp"));
        }
    }
}

TEST(StartUp, RunHandsOverCommandLinesInOrder) {
    TempDir site;
    TempDir records;
    write_bytes(site / "a.htm", kTwoImages);
    write_bytes(site / "b.htm", "<html>nichts</html>\r\n");
    const Result result =
        run({{"*.htm"}, site.path(), recording_environment(records / "commands")});
    EXPECT_EQ(result.output, expected::kBanner + "Datei: a.htm##" + expected::stored(2, "a.htm") +
                                 "Datei: b.htm" + expected::kNoImageLinks);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_THAT(
        recorded_commands(records / "commands"),
        ElementsAre("dir \"*.htm\" >bildfang.dir", "copy \".\\a.htm\" bildfang.inp >nul",
                    "sort <bildfang.lnk >bildfang.lns", "copy bildfang.out \"a.htm\" >nul",
                    "copy bildfang.img \"!!a.htm\" >nul", "copy \".\\b.htm\" bildfang.inp >nul",
                    "del bildfang.dir >nul", "del bildfang.img >nul", "del bildfang.out >nul",
                    "del bildfang.inp >nul"));
    EXPECT_EQ(read_bytes(site / "kolibri.inp"), "send !!a.htm\r\nquit\r\n");
}

TEST(StartUp, SpecificationMatchingNothingLeavesAScriptOfQuitOnly) {
    TempDir site;
    write_bytes(site / "liesmich.txt", kTwoImages);
    const Result result = run({{"*.htm"}, site.path()});
    EXPECT_EQ(result.output, expected::kBanner);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(read_bytes(site / "kolibri.inp"), "quit\r\n");
    // The four work files are made and removed; the link lists are never opened.
    EXPECT_THAT(entry_names(site.path()), ElementsAre("kolibri.inp", "liesmich.txt"));
}

// A run whose listing names no page says so on standard error, and when the shell seems to have
// expanded an unquoted pattern into several names, how to call it; standard output stays the
// banner alone.
TEST(StartUp, NoPageListedIsToldOnStandardError) {
    const std::string kQuote =
        " - das Muster gehoert in Anfuehrungszeichen, etwa: bildfang '*.html'";
    const struct {
        std::vector<std::string> arguments;
        std::string output;  // after the banner
        std::string errors;
    } cases[] = {
        {{"*.xhtml"}, "", "bildfang: keine Datei passt zu \"*.xhtml\"\n"},
        {{"galerie.html", "index.html"},
         "",
         "bildfang: keine Datei passt zu \"galerie.html index.html\"" + kQuote + "\n"},
        {{"NOOPEN", "*.XHTML"},
         expected::kOptionLine,
         "bildfang: keine Datei passt zu \"*.xhtml\"\n"},
        {{"noopen", "galerie.html", "index.html"},
         expected::kOptionLine,
         "bildfang: keine Datei passt zu \"galerie.html index.html\"" + kQuote + "\n"},
        {{"seite.htm"}, "Datei: seite.htm" + expected::kNoImageLinks, ""},
        {{"seite.htm", "x"}, "", "bildfang: keine Datei passt zu \"seite.htm x\"" + kQuote + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " ... (" + std::to_string(c.arguments.size()) + ")");
        TempDir site;
        write_bytes(site / "galerie.html", kTwoImages);
        write_bytes(site / "index.html", kTwoImages);
        write_bytes(site / "seite.htm", "<p>ohne Bilder</p></html>\r\n");

        const Result result = run({c.arguments, site.path()});

        EXPECT_EQ(result.output, expected::kBanner + c.output);
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(read_bytes(site / "galerie.html"), kTwoImages);
    }
}

}  // namespace
}  // namespace bildfang::e2e
