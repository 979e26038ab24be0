/*
 * Checks the command line helpers against tables of inputs and expected results. Rows run under a
 * trace of their input, and the checks are EXPECT ones, so a failing row is named and the rows
 * after it still run. info_request and parse_command_line are given a joined tail, while
 * take_option is given separate arguments.
 */
#include "run/command_line.h"

#include <gtest/gtest.h>

namespace bildfang {
namespace {

// The option word is found as a substring and only its first occurrence goes: "noopener.htm"
// leaves " er.htm", and "noopen noopen.htm" keeps the second word behind two blanks, one put in
// for the word and one typed.
TEST(CommandLine, OptionWordAndFileSpecification) {
    const struct {
        std::string tail;
        bool empty;
        bool no_open;
        // Blanks are part of the expected value: leading ones are dropped before the word is cut
        // out, trailing ones stay.
        std::string file_spec;
    } cases[] = {
        {"", true, false, ""},
        {"   ", true, false, ""},
        {"*.htm", false, false, "*.htm"},
        {"  *.HTM  ", false, false, "*.htm  "},
        {"noopen *.htm", false, true, "  *.htm"},
        {"NOOPEN *.htm", false, true, "  *.htm"},
        {"noopener.htm", false, true, " er.htm"},
        {"noopen noopen.htm", false, true, "  noopen.htm"},
        {"noopen", false, true, " "},
        {"*.htm noopen", false, true, "*.htm  "},
        // A path set apart from the word keeps its leading separator; one right against it
        // does not.
        {"noopen /srv/www/*.htm", false, true, "/srv/www/*.htm"},
        {"noopen   \\web\\*.htm", false, true, "\\web\\*.htm"},
        {"noopen/*.htm", false, true, " /*.htm"},
        {"noopen\\*.htm", false, true, " \\*.htm"},
        {"x.htm noopen /a.htm", false, true, "x.htm /a.htm"},
        {"meine seite.htm", false, false, "meine seite.htm"},
        {"\tx.htm", false, false, "\tx.htm"},
        {"\x8E.HTM", false, false, "\x8E.htm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        CommandLine line = parse_command_line(c.tail);
        EXPECT_EQ(line.empty, c.empty);
        EXPECT_EQ(line.no_open, c.no_open);
        EXPECT_EQ(line.file_spec, c.file_spec);
    }
}

// The tail is trimmed of blanks only and then compared whole, so a tab in front, a further
// argument or a longer word such as "--helper" makes it an ordinary command line.
TEST(CommandLine, HelpAndVersionWordsCountOnlyAsTheWholeLine) {
    const struct {
        std::string tail;
        InfoRequest request;
    } cases[] = {
        {"--help", InfoRequest::kUsage},
        {"-h", InfoRequest::kUsage},
        {"/?", InfoRequest::kUsage},
        {"--version", InfoRequest::kVersion},
        {"--HELP", InfoRequest::kUsage},
        {"-H", InfoRequest::kUsage},
        {"  --version  ", InfoRequest::kVersion},
        {"", InfoRequest::kNone},
        {"   ", InfoRequest::kNone},
        {"*.htm", InfoRequest::kNone},
        {"--help *.htm", InfoRequest::kNone},
        {"noopen -h", InfoRequest::kNone},
        {"-h.htm", InfoRequest::kNone},
        {"--helper", InfoRequest::kNone},
        {"-v", InfoRequest::kNone},
        {"\\?", InfoRequest::kNone},
        {"\t-h", InfoRequest::kNone},
        {"-- help", InfoRequest::kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        EXPECT_EQ(info_request(c.tail), c.request);
    }
}

TEST(CommandLine, ArgumentsJoinedBySingleBlanks) {
    EXPECT_EQ(command_tail({}), "");
    EXPECT_EQ(command_tail({"noopen", "*.htm"}), "noopen *.htm");
    // An empty first argument still gets its separator, hence the leading blank.
    EXPECT_EQ(command_tail({"", "a b"}), " a b");
}

// One call removes every occurrence, and arguments are compared untrimmed, so " --html5" with its
// blank stays.
TEST(CommandLine, Html5OptionIsTakenOutOfTheArgumentsWhereverItStands) {
    struct Row {
        std::vector<std::string_view> arguments;
        bool option;
        std::vector<std::string_view> rest;
    };
    const std::vector<Row> rows = {
        {{"--html5", "*.html"}, true, {"*.html"}},
        {{"noopen", "*.html", "--HTML5"}, true, {"noopen", "*.html"}},
        {{"a", "--Html5", "b", "--html5"}, true, {"a", "b"}},
        {{"--html5"}, true, {}},
        // Only the whole argument counts: the rest is part of the file specification.
        {{"--html5x", "x--html5", "--html", "-html5", " --html5"},
         false,
         {"--html5x", "x--html5", "--html", "-html5", " --html5"}},
        {{"*.htm --html5"}, false, {"*.htm --html5"}},
    };
    // Copied from the const table, because take_option erases from the vector it is given.
    for (Row row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.arguments));
        EXPECT_EQ(take_option(row.arguments, kHtml5Option), row.option);
        EXPECT_EQ(row.arguments, row.rest);
    }
}

}  // namespace
}  // namespace bildfang
