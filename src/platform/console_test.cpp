#include "platform/console.h"

#include <gtest/gtest.h>

#include <tuple>

namespace bildfang {
namespace {

class StringSink final : public ConsoleSink {
  public:
    explicit StringSink(bool terminal = false) : terminal_(terminal) {}
    void write(std::string_view bytes) override { bytes_.append(bytes); }
    bool is_terminal() const override { return terminal_; }
    std::string bytes_;

  private:
    bool terminal_;
};

TEST(Console, TextThatDoesNotFitStartsOnANewLine) {
    const struct {
        int already;  // characters on the line before the item
        std::size_t item;
        bool new_line;
    } cases[] = {
        {0, 80, false},  {0, 200, false}, {79, 1, false}, {79, 2, true},
        {10, 70, false}, {10, 71, true},  {1, 80, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.already << " + " << c.item);
        StringSink sink;
        Console out(sink, false);
        if (c.already > 0) out.write_item(std::string(static_cast<std::size_t>(c.already), 'a'));
        out.write_item(std::string(c.item, 'b'));
        std::string expected(static_cast<std::size_t>(c.already), 'a');
        if (c.new_line) expected += "\r\n";
        expected += std::string(c.item, 'b');
        EXPECT_EQ(sink.bytes_, expected);
    }
}

TEST(Console, Utf8OutputCountsCharactersNotBytes) {
    const struct {
        std::string bytes;
        std::size_t characters;
    } cases[] = {
        {"abc", 3},
        {"\xC3\xA4rger.htm", 9},  // "ärger.htm"
        {"\xE2\x82\xAC", 1},      // the euro sign
        {"\xF0\x9F\x96\xBC", 1},  // a four-byte character
        {"\xE4rger.htm", 9},      // Latin-1, not UTF-8: a replacement per byte
        {"\xC3", 1},              // cut short
        {"\xE2\x82"
         "x",
         3},              // a sequence broken off
        {"\x80\xBF", 2},  // continuation bytes without a lead
        {"\xC0\xAF", 2},  // an overlong form is no character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(utf8_characters(c.bytes), c.characters);
    }

    // A line of 70 characters in 75 bytes: ten more fit in a UTF-8 terminal's line, eleven do not.
    std::string umlauts;
    for (int i = 0; i < 5; ++i) umlauts += "\xC3\xBC";
    const std::string line = std::string(65, 'a') + umlauts;
    for (const auto& [utf8, more, new_line] :
         {std::tuple{true, 10, false}, {true, 11, true}, {false, 5, false}, {false, 6, true}}) {
        SCOPED_TRACE(::testing::Message() << (utf8 ? "UTF-8 " : "bytes ") << more);
        StringSink sink;
        Console out(sink, utf8);
        out.write_item(line);
        out.write_item(std::string(static_cast<std::size_t>(more), 'b'));
        EXPECT_EQ(sink.bytes_, line + (new_line ? "\r\n" : "") + std::string(more, 'b'));
    }
}

TEST(Console, ColumnFollowsTheScreenWrapAndTheReport) {
    StringSink sink;
    Console out(sink, false);
    out.write_item(std::string(85, 'x'));  // wraps by itself: 5 on the second screen line
    EXPECT_EQ(out.column(), 5);
    out.write_report("\r\nFehler");
    EXPECT_EQ(out.column(), 6);
    out.write_item(std::string(74, 'y'));
    EXPECT_EQ(sink.bytes_.substr(sink.bytes_.size() - 76, 2), "er");
    // The line is full and the cursor stands in column 1 of the next: no line end first.
    out.write_item("z");
    EXPECT_EQ(sink.bytes_.substr(sink.bytes_.size() - 2), "yz");
}

TEST(Console, ClearingOnlyOnATerminal) {
    StringSink file_sink;
    Console redirected(file_sink, false);
    redirected.clear_screen();
    redirected.write_line("BILDFANG");
    EXPECT_EQ(file_sink.bytes_, "BILDFANG\r\n");

    StringSink terminal_sink(true);
    Console terminal(terminal_sink, false);
    terminal.clear_screen();
    EXPECT_EQ(terminal_sink.bytes_, "\x1b[H\x1b[2J");
}

TEST(Console, ReportTextInCodePage850OrUtf8) {
    StringSink cp850_sink;
    Console cp850(cp850_sink, false);
    cp850.write_report(
        "dr\x81"
        "cken \x84\x94\x9A\xE1");
    EXPECT_EQ(cp850_sink.bytes_,
              "dr\x81"
              "cken \x84\x94\x9A\xE1");

    StringSink utf8_sink;
    Console utf8(utf8_sink, true);
    utf8.write_report(
        "dr\x81"
        "cken \x84\x94\x9A\xE1");
    EXPECT_EQ(utf8_sink.bytes_,
              "dr\xC3\xBC"
              "cken \xC3\xA4\xC3\xB6\xC3\x9C\xC3\x9F");
    // Names from files go out unchanged.
    utf8.write_item("\x84.htm");
    EXPECT_EQ(utf8_sink.bytes_.substr(utf8_sink.bytes_.size() - 5), "\x84.htm");
}

}  // namespace
}  // namespace bildfang
