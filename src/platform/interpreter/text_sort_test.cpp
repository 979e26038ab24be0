#include "platform/interpreter/text_sort.h"

#include <gtest/gtest.h>

namespace bildfang::interpreter {
namespace {

using Lines = std::vector<std::string>;

struct LinesCase {
    std::string_view name;
    std::string bytes;
    Lines lines;
};

TEST(ReadTextLines, FollowsTheTextLineRules) {
    using namespace std::string_literals;
    const LinesCase cases[] = {
        {"empty input", "", {}},
        {"CR LF ends a line", "a\r\nb\r\n", {"a", "b"}},
        {"CR alone ends a line", "a\rb\r", {"a", "b"}},
        {"LF alone stays in the line", "a\nb\r\n", {"a\nb"}},
        {"LF after the skipped one stays", "a\r\n\nb\r\n", {"a", "\nb"}},
        {"empty lines count", "\r\n\r\n", {"", ""}},
        {"last line without CR", "a\r\nb", {"a", "b"}},
        {"NUL bytes dropped", "a\0b\r\n"s, {"ab"}},
        {"NUL between CR and LF", "a\r\0\nb"s, {"a", "b"}},
        {"Ctrl-Z ends the input",
         "a\r\nb\x1a"
         "c\r\nd\r\n",
         {"a", "b"}},
        {"Ctrl-Z right after a line end", "a\r\n\x1a\r\n", {"a"}},
        {"Ctrl-Z first",
         "\x1a"
         "a\r\n",
         {}},
    };
    for (const LinesCase& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(read_text_lines(c.bytes), c.lines);
    }
}

struct SortCase {
    std::string_view name;
    Lines input;
    Lines sorted;
};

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
        std::string input;
        for (const std::string& line : c.input) input += line + "\r\n";
        std::string expected;
        for (const std::string& line : c.sorted) expected += line + "\r\n";
        EXPECT_EQ(sort_text(input), expected);
    }
}

TEST(SortText, WritesEveryLineWithCrLf) {
    EXPECT_EQ(sort_text("c\rb\na\x1a"
                        "z\r\n"),
              "b\na\r\nc\r\n");
    EXPECT_EQ(sort_text(""), "");
}

TEST(SortText, HasNoSizeLimit) {
    // Well past the 64 KB that DOS SORT could hold.
    std::string input;
    for (int i = 99999; i >= 0; --i) input += "line " + std::to_string(i) + "\r\n";
    const std::string sorted = sort_text(input);
    EXPECT_EQ(sorted.size(), input.size());
    EXPECT_EQ(sorted.substr(0, 25), "line 0\r\nline 1\r\nline 10\r\n");
    EXPECT_EQ(sorted.substr(sorted.size() - 12), "line 99999\r\n");
}

}  // namespace
}  // namespace bildfang::interpreter
