#include "platform/interpreter/command_line.h"

#include <gtest/gtest.h>

namespace bildfang::interpreter {
namespace {

using Strings = std::vector<std::string>;
using Name = std::optional<std::string>;

struct ParseCase {
    std::string_view line;
    CommandLine expected;
};

TEST(ParseCommandLine, SplitsWordArgumentsAndRedirections) {
    const ParseCase cases[] = {
        // The command lines the program hands over.
        {R"(dir "*.htm" >bildfang.dir)", {"dir", Strings{"*.htm"}, {}, Name("bildfang.dir")}},
        {R"(copy "sub\\meine seite.htm" bildfang.inp >nul)",
         {"copy", Strings{R"(sub\\meine seite.htm)", "bildfang.inp"}, {}, Name("nul")}},
        {"sort <bildfang.lnk >bildfang.lns",
         {"sort", Strings{}, Name("bildfang.lnk"), Name("bildfang.lns")}},
        {R"(copy bildfang.img "!!index.htm" >nul)",
         {"copy", Strings{"bildfang.img", "!!index.htm"}, {}, Name("nul")}},
        {"del bildfang.dir >nul", {"del", Strings{"bildfang.dir"}, {}, Name("nul")}},
        // The command word in any case; blanks after a sign; no blank before it.
        {"DiR x", {"dir", Strings{"x"}, {}, {}}},
        {"sort < in > out", {"sort", Strings{}, Name("in"), Name("out")}},
        {"dir x>out", {"dir", Strings{"x"}, {}, Name("out")}},
        {">out dir x", {"dir", Strings{"x"}, {}, Name("out")}},
        {"dir x >>log", {"dir", Strings{"x"}, {}, Name("log"), OutputMode::append}},
        {"dir x >a >b", {"dir", Strings{"x"}, {}, Name("b")}},
        // Quotes group blanks and signs, are not part of the argument, may stand mid-word.
        {R"(copy "a > b" c)", {"copy", Strings{"a > b", "c"}, {}, {}}},
        {R"(copy a"b c"d e)", {"copy", Strings{"ab cd", "e"}, {}, {}}},
        {R"(copy "" x)", {"copy", Strings{"", "x"}, {}, {}}},
        {R"(copy >"out file" a)", {"copy", Strings{"a"}, {}, Name("out file")}},
        // Only the blank separates: a tab stays in the word; bytes above 7Fh pass unchanged.
        {"del a\tb", {"del", Strings{"a\tb"}, {}, {}}},
        {"del \x84\xff.htm", {"del", Strings{"\x84\xff.htm"}, {}, {}}},
        // Broken lines still parse.
        {"", {"", Strings{}, {}, {}}},
        {"    ", {"", Strings{}, {}, {}}},
        {R"(copy "a b)", {"copy", Strings{"a b"}, {}, {}}},
        {"dir >", {"dir", Strings{}, {}, Name("")}},
        {"sort <", {"sort", Strings{}, Name(""), {}}},
        {">", {"", Strings{}, {}, Name("")}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        const CommandLine parsed = parse_command_line(c.line);
        EXPECT_EQ(parsed.command, c.expected.command);
        EXPECT_EQ(parsed.arguments, c.expected.arguments);
        EXPECT_EQ(parsed.input, c.expected.input);
        EXPECT_EQ(parsed.output, c.expected.output);
        EXPECT_EQ(parsed.output_mode, c.expected.output_mode);
    }
}

TEST(ParseCommandLine, NullDeviceInAnyCaseOnly) {
    EXPECT_TRUE(names_null_device("nul"));
    EXPECT_TRUE(names_null_device("NuL"));
    EXPECT_FALSE(names_null_device("null"));
    EXPECT_FALSE(names_null_device("nul.txt"));
    EXPECT_FALSE(names_null_device(""));
}

}  // namespace
}  // namespace bildfang::interpreter
