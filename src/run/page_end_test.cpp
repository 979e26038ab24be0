#include "run/page_end.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "scan/scan_test_support.h"

namespace bildfang {
namespace {

const std::string kFooter =
    "<br><small>Alle 2 Bilderlinks in Originalgr&ouml;&szlig;e finden Sie "
    "<a href=\"!!seite.htm\" target=\"_blank\">hier</a> (dauert!), hergestellt mit "
    "<a href=\"https://bildfang.example/\" target=\"_blank\">BILDFANG</a> 1.11</small>";
// The line this run writes, with its closing tag, and what it is made of.
const std::string kFooterLine = kFooter + "</html>";
const FooterValues kFooterValues{2, "seite.htm", false, "1.11", "https://bildfang.example/"};

std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

TEST(PageEnd, ScanLengthAndCutByClosingTagAndEarlierFooters) {
    const std::string page = "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a>\r\n";
    const std::string big(70000, 'x');  // past the first chunk the finder reads
    constexpr auto kNone = std::string::npos;
    const struct {
        const char* description;
        std::string bytes;
        std::size_t scan_length;  // npos: the whole page
        std::size_t kept;
        std::size_t rest;  // npos: no closing tag
    } cases[] = {
        {"no closing tag", page, kNone, page.size(), kNone},
        {"closing tag, no footer", page + "</html>\r\n", kNone, page.size(), page.size() + 7},
        {"footer, tag, CR LF, text", page + kFooter + "</html>\r\n<!-- x -->", page.size(),
         page.size(), page.size() + kFooter.size() + 9},
        {"footer, tag, LF", page + kFooter + "</html>\n", page.size(), page.size(),
         page.size() + kFooter.size() + 8},
        {"footer, tag, nothing after it", page + kFooter + "</html>", page.size(), page.size(),
         page.size() + kFooter.size() + 7},
        {"footer, tag, a lone CR", page + kFooter + "</html>\rx", page.size(), page.size(),
         page.size() + kFooter.size() + 7},
        {"footer, tag in capitals", page + kFooter + "</HTML>\r\n", page.size(), page.size(),
         page.size() + kFooter.size() + 9},
        {"footer before a later tag only", page + "<!-- </Html> -->" + kFooter + "</html>\r\n",
         kNone, page.size() + 5, page.size() + 12},
        {"footer a line before the tag", page + kFooter + "\r\n</html>\r\n", kNone,
         page.size() + kFooter.size() + 2, page.size() + kFooter.size() + 9},
        {"three hundred stacked footers", page + repeated(kFooter, 300) + "</html>\r\n",
         page.size(), page.size(), page.size() + 300 * kFooter.size() + 9},
        {"tag across the first chunk's end", std::string(65530, 'y') + "</html>", kNone, 65530,
         65537},
        {"footer across the first chunk's end", big.substr(0, 65436) + kFooter + "</html>", 65436,
         65436, 65436 + kFooter.size() + 7},
        {"footer far into a long page", page + big + kFooter + "</html>\r\n",
         page.size() + big.size(), page.size() + big.size(),
         page.size() + big.size() + kFooter.size() + 9},
        {"only a footer and its tag", kFooter + "</html>\r\n", 0, 0, kFooter.size() + 9},
        {"no closing tag, footers at the end", page + kFooter + kFooter, page.size(), page.size(),
         kNone},
        {"no closing tag, a line end after the footer", page + kFooter + "\r\n", kNone,
         page.size() + kFooter.size() + 2, kNone},
        {"empty page", "", kNone, 0, kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        testing::MemoryPage source(c.bytes);
        FirstClosingTag closing_tags;
        const PageEnd end = find_page_end(source, c.bytes.size(), closing_tags, kFooterLine);
        EXPECT_EQ(end.scan_length, c.scan_length == kNone ? c.bytes.size() : c.scan_length);
        EXPECT_EQ(end.cut.kept_bytes, c.kept);
        EXPECT_EQ(end.cut.rest_offset,
                  c.rest == kNone ? std::nullopt : std::optional<std::uint64_t>(c.rest));
    }
}

// A way of reading that sees no closing tag at all, as --html5 does where the page's "</html>"
// stands inside a script that never closes.
class NoClosingTag final : public ClosingTagFinder {
  public:
    std::optional<ClosingTag> find(ByteSource&, std::uint64_t) override { return std::nullopt; }
};

TEST(PageEnd, FootersAfterThePagesLastByteWhereNoClosingTagIsSeen) {
    const std::string page = "<a href=\"a.jpg\">A</a><script src=\"x.js\"/></body></html>\r\n";
    constexpr auto kWhole = std::string::npos;
    const struct {
        const char* description;
        std::string bytes;
        std::size_t kept;  // npos: every byte
    } cases[] = {
        {"a footer, its tag and CR LF end the page", page + kFooter + "</html>\r\n", page.size()},
        {"stacked, with LF", page + kFooter + kFooter + "</html>\n", page.size()},
        {"without a line end", page + kFooter + "</html>", page.size()},
        {"text after the tag", page + kFooter + "</html>\r\nx", kWhole},
        {"a plain closing tag at the end", page, kWhole},
        {"too short for a tag", "</a>", kWhole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        testing::MemoryPage source(c.bytes);
        NoClosingTag closing_tags;
        const PageEnd end = find_page_end(source, c.bytes.size(), closing_tags, kFooterLine);
        const std::size_t kept = c.kept == kWhole ? c.bytes.size() : c.kept;
        EXPECT_EQ(end.scan_length, kept);
        EXPECT_EQ(end.cut.kept_bytes, kept);
        EXPECT_EQ(end.cut.rest_offset, std::nullopt);
    }
}

// Footers are dropped where the line this run writes in their place ends the page for the next
// run: in the default reading wherever they stand, with --html5 only where the tokenizer would
// take that line's last bytes for the closing tag. An older footer whose own bytes close the
// quoted value or the comment it stands in stays, and so does each one above it that the line
// would not close either.
TEST(PageEnd, FootersGoWhereTheLineInTheirPlaceEndsThePage) {
    const std::string page = "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a>\r\n";
    const auto footer_with = [](std::string_view address) {
        std::string footer = kFooter;
        return footer.replace(footer.find("https://bildfang.example/"), 25, address);
    };
    const std::string apostrophe = footer_with("http://x/it's/");
    const std::string comment_end = footer_with("a-->b");
    const struct {
        const char* description;
        std::string before;      // the bytes before the footers
        std::string footers;     // then these, then the closing tag
        std::size_t html5_kept;  // of the footers, how many bytes --html5 keeps
    } cases[] = {
        {"in the page's text", page, kFooter + kFooter, 0},
        {"in a double-quoted value the line closes as well", page + "<p title=\"", kFooter, 0},
        {"in a single-quoted value only its apostrophe closes", page + "<p title='", apostrophe,
         apostrophe.size()},
        {"ours above such a one", page + "<p title='", apostrophe + kFooter, apostrophe.size()},
        {"in a comment only its address closes", page + "<!-- ", comment_end + kFooter,
         comment_end.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const std::string bytes = c.before + c.footers + "</html>\r\n<p>danach</p>";
        for (const ScanMode mode : {ScanMode::kByteWindows, ScanMode::kHtml5}) {
            const std::size_t kept =
                c.before.size() + (mode == ScanMode::kHtml5 ? c.html5_kept : 0);
            testing::MemoryPage source(bytes);
            const std::unique_ptr<PageScanner> scanner = make_page_scanner(mode);
            const PageEnd end = find_page_end(source, bytes.size(), *scanner, kFooterLine);
            EXPECT_EQ(end.cut.kept_bytes, kept);
            const std::size_t tag = c.before.size() + c.footers.size();
            EXPECT_EQ(end.cut.rest_offset, kept == tag ? tag + 7 : tag + 9);
        }
    }
}

// A page without any footer text is scanned once, its end found by the scan itself; the cut and
// the scan's output are those of finding the closing tag first, in both ways of reading.
TEST(PageEnd, OneScanWhereNoFooterTextStandsGivesTheSameCutAndOutput) {
    const std::string page = "<a href=\"a.jpg\"><img alt=\"A\"></a><a href=\"b.jpg\">B</a>\r\n";
    const std::string big(70000, 'x');
    const std::string pages[] = {
        page,
        page + "</html>\r\n",
        page + "<!-- </html> -->" + page + "</HTML>\r\nnach dem Ende",
        big + page + "</html>",
        page + "<script>x = \"</html>\";</script></html>\n",
        "",
    };
    for (const ScanMode mode : {ScanMode::kByteWindows, ScanMode::kHtml5}) {
        for (const std::string& bytes : pages) {
            SCOPED_TRACE(bytes.substr(0, 60));
            std::unique_ptr<PageScanner> once = make_page_scanner(mode);
            std::unique_ptr<PageScanner> twice = make_page_scanner(mode);
            testing::MemoryPage source(bytes);
            testing::RecordingOutput once_output;
            testing::RecordingOutput twice_output;
            once->start_of_page();
            const PageEnd one =
                scan_to_page_end(source, bytes.size(), *once, once_output, kFooterValues);
            twice->start_of_page();
            const PageEnd found = find_page_end(source, bytes.size(), *twice, kFooterLine);
            twice->scan_page(source, found.scan_length, twice_output);
            EXPECT_EQ(one.cut.kept_bytes, found.cut.kept_bytes);
            EXPECT_EQ(one.cut.rest_offset, found.cut.rest_offset);
            EXPECT_EQ(once_output.marks, twice_output.marks);
            EXPECT_EQ(once_output.link_lines, twice_output.link_lines);
            EXPECT_EQ(once_output.blocks, twice_output.blocks);
            EXPECT_EQ(once->register_count(), twice->register_count());
        }
    }
}

// Holds its bytes for a look without a copy, as the work copy holds its first chunk.
class HeldPage final : public ByteSource {
  public:
    // Keeps a reference, so the string must outlive this object.
    explicit HeldPage(const std::string& bytes) : bytes_(bytes) {}
    std::size_t read(std::uint64_t offset, char* data, std::size_t count) override {
        if (offset >= bytes_.size()) return 0;
        const std::size_t n = std::min<std::size_t>(count, bytes_.size() - offset);
        std::memcpy(data, bytes_.data() + offset, n);
        return n;
    }
    std::string_view held(std::uint64_t offset, std::size_t count) override {
        // An offset equal to the size passes and gives an empty view; a greater one would make
        // substr throw. A count beyond the end is shortened by substr.
        if (offset > bytes_.size()) return {};
        return std::string_view(bytes_).substr(offset, count);
    }

  private:
    const std::string& bytes_;
};

// The earlier footer is found wherever its text stands: at the very start, after bytes full of
// the capital O the look skips to, after a text that begins like it, and across the border of
// the chunks a page that is not held is read in; held or read, the cut drops it.
TEST(PageEnd, EarlierFooterFoundWhereverItsTextStands) {
    const std::string page = "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a>";
    const std::string near_miss = " Bilderlinks in Originalgr&ouml;&szlig;e finden Sie?";
    const std::string before[] = {
        "",
        page,
        std::string(5000, 'O') + page,
        repeated("O x", 3000) + page,
        repeated(near_miss, 50) + page,
        std::string(65536 - 40, 'x'),
        std::string(65536 - 40, 'O'),
        std::string(200000, 'O') + page,
    };
    for (const std::string& bytes : before) {
        const std::string whole = bytes + kFooter + "</html>\r\n";
        SCOPED_TRACE(bytes.substr(0, 40) + "... (" + std::to_string(bytes.size()) + " bytes)");
        testing::MemoryPage read(whole);
        HeldPage held(whole);
        for (ByteSource* source :
             {static_cast<ByteSource*>(&read), static_cast<ByteSource*>(&held)}) {
            std::unique_ptr<PageScanner> scanner = make_page_scanner(ScanMode::kByteWindows);
            testing::RecordingOutput output;
            scanner->start_of_page();
            const PageEnd end =
                scan_to_page_end(*source, whole.size(), *scanner, output, kFooterValues);
            EXPECT_EQ(end.cut.kept_bytes, bytes.size());
            EXPECT_EQ(end.cut.rest_offset, whole.size());
        }
    }
}

}  // namespace
}  // namespace bildfang
