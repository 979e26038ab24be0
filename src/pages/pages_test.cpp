/*
 * Exercises the page-writing code from the outside, comparing results character by character with
 * text spelled out in the test. Image blocks are written through a TextWriter into a temporary
 * folder, then read back once the writer is closed. The footer, send-line and target checks work
 * on strings alone. Footer lines are built in two ways, by hand from literals and by footer_line
 * itself, and both go to the recogniser, so writer and recogniser are held to the same wording.
 * Tables of cases carry a trace text that names the failing row.
 */
#include <gtest/gtest.h>

#include "pages/annotated_page.h"
#include "pages/earlier_footers.h"
#include "pages/image_page.h"
#include "pages/publish.h"
#include "temp_dir.h"

namespace bildfang {
namespace {

using testing::TempDir;

// The register count alone decides about "<html>": the block with count 1 gets it, those with 2, 3
// and 4 do not. With no quote mode given, the double quote in the third link goes out raw, even
// inside the src attribute.
TEST(ImagePage, BlocksWithAndWithoutCaption) {
    TempDir dir(true);
    TextWriter page;
    page.open(dir.folder(), "bildfang.img", OpenMode::kWritingEmptied);
    add_image_block(page, "bilder/haus.jpg", "Unser Haus", 1);
    add_image_block(page, "bilder/garten.gif", "", 2);
    // Three blanks count as no caption, just like the empty one before, so the block starts
    // directly with the image row.
    add_image_block(page, "a&b<\".png", "   ", 3);
    // A tab is not the blank that caption_is_blank looks for, so this caption gets its own row.
    add_image_block(page, "t.png", "\t", 4);
    page.close();
    EXPECT_EQ(dir.read("bildfang.img"),
              "<html>\r\n"
              "<table border=2><tr><td align=center><big><b>Unser Haus</b></big></td></tr>\r\n"
              "<tr><td align=center><img src=\"bilder/haus.jpg\"></td></tr>\r\n"
              "<tr><td align=center><small>Link \"bilder/haus.jpg\"</small></td>\r\n"
              "</tr></table><br><br>\r\n"
              "<table border=2><tr><td align=center><img src=\"bilder/garten.gif\"></td></tr>\r\n"
              "<tr><td align=center><small>Link \"bilder/garten.gif\"</small></td>\r\n"
              "</tr></table><br><br>\r\n"
              "<table border=2><tr><td align=center><img src=\"a&b<\".png\"></td></tr>\r\n"
              "<tr><td align=center><small>Link \"a&b<\".png\"</small></td>\r\n"
              "</tr></table><br><br>\r\n"
              "<table border=2><tr><td align=center><big><b>\t</b></big></td></tr>\r\n"
              "<tr><td align=center><img src=\"t.png\"></td></tr>\r\n"
              "<tr><td align=center><small>Link \"t.png\"</small></td>\r\n"
              "</tr></table><br><br>\r\n");
}

TEST(ImagePage, QuotesAsEntityInLinksAndCaptions) {
    TempDir dir(true);
    TextWriter page;
    page.open(dir.folder(), "bildfang.img", OpenMode::kWritingEmptied);
    // Quotes at the start, side by side and at the end make write_text handle empty pieces between
    // them: the link becomes &quot;a&quot;&quot;b.png&quot;. The quotes that belong to the markup
    // itself stay as they are.
    add_image_block(page, "\"a\"\"b.png\"", "Er sagte \"ja\"", 1, QuoteWriting::kAsEntity);
    page.close();
    EXPECT_EQ(dir.read("bildfang.img"),
              "<html>\r\n"
              "<table border=2><tr><td align=center><big><b>Er sagte &quot;ja&quot;</b></big>"
              "</td></tr>\r\n"
              "<tr><td align=center><img src=\"&quot;a&quot;&quot;b.png&quot;\"></td></tr>\r\n"
              "<tr><td align=center><small>Link \"&quot;a&quot;&quot;b.png&quot;\"</small></td>\r\n"
              "</tr></table><br><br>\r\n");
}

TEST(AnnotatedPage, FooterLine) {
    const std::string address = "http://www.example.invalid/bf/";
    EXPECT_EQ(footer_line({2, "galerie.htm", false, "1.11", address}),
              "<br><small>Alle 2 Bilderlinks in Originalgr&ouml;&szlig;e finden Sie "
              "<a href=\"!!galerie.htm\" target=\"_blank\">hier</a> (dauert!), hergestellt mit "
              "<a href=\"http://www.example.invalid/bf/\" target=\"_blank\">BILDFANG</a> "
              "1.11</small></html>");
    // With no_open set, only the image link loses its target; the home-page link opens a new
    // window in both cases.
    EXPECT_EQ(footer_line({600, "x y.htm", true, "1.11", address}),
              "<br><small>Alle 600 Bilderlinks in Originalgr&ouml;&szlig;e finden Sie "
              "<a href=\"!!x y.htm\">hier</a> (dauert!), hergestellt mit "
              "<a href=\"http://www.example.invalid/bf/\" target=\"_blank\">BILDFANG</a> "
              "1.11</small></html>");
}

// A footer line as some build of the tool wrote it, without its closing "</html>".
std::string written_footer(std::string_view count, std::string_view name, bool new_window,
                           std::string_view address, std::string_view version) {
    // The fixed wording is repeated here instead of taken from footer_text, so a changed constant
    // there makes the recogniser tests fail. The count is text, which lets a case pass none at all
    // or "2a".
    return "<br><small>Alle " + std::string(count) +
           " Bilderlinks in Originalgr&ouml;&szlig;e finden Sie <a href=\"!!" + std::string(name) +
           "\"" + (new_window ? " target=\"_blank\"" : "") +
           ">hier</a> (dauert!), hergestellt mit <a href=\"" + std::string(address) +
           "\" target=\"_blank\">BILDFANG</a> " + std::string(version) + "</small>";
}

// The text with the first occurrence of `from` replaced.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    // The text must contain `from`: otherwise find gives npos and replace throws
    // std::out_of_range.
    text.replace(text.find(from), from.size(), to);
    return text;
}

TEST(EarlierFooters, WhereTheFooterLinesBeforeTheClosingTagBegin) {
    const std::string page = "<p>Bilder</p>\r\n</body>";
    const std::string ours =
        written_footer("2", "galerie.htm", true, "https://bildfang.example/", "1.11");
    const std::string dos =
        written_footer("14", "index.htm", true, "http://www.example.invalid/bf/", "1.10");
    const std::string same_window =
        written_footer("3", "galerie.htm", false, "https://bildfang.example/", "1.11");
    const std::string other = written_footer("600", "meine seite!.htm", false, "", "2.0b");
    // Shares the opening and "</small>" with a real footer. Read from the end, the bytes before
    // "</small>" are "/a>", without the blank that the home link's end has after it, so it is
    // rejected.
    const std::string hand_written =
        "<br><small>Alle Bilder finden Sie <a href=\"galerie.htm\">hier</a></small>";
    // The address alone fills the limit, so the fixed text around it pushes the line over.
    const std::string long_address(kFooterLineLimitBytes, 'x');
    // Rows with a start stand for the place where the backward reading must stop. In the stacked
    // row it takes same_window, ours and dos in turn, then fails on the page and gives
    // page.size(). An over-long line stops it too, though the footer after that line still counts.
    // The version "1.11<b>" fails because the run back to the last "<" is "b>", not the "/a> "
    // that ends the home link.
    const struct {
        const char* description;
        std::string text;
        std::size_t start;  // npos: none, the text ends with no footer
    } cases[] = {
        {"one footer", page + ours, page.size()},
        {"nothing before it", ours, 0},
        {"image page in the same window", page + same_window, page.size()},
        {"another count, name, address and version", page + other, page.size()},
        {"stacked: an older build's and a DOS run's", page + dos + ours + same_window, page.size()},
        {"a hand-written line before a footer", page + hand_written + ours,
         page.size() + hand_written.size()},
        {"only a hand-written line", page + hand_written, std::string::npos},
        {"a footer, then a line end", page + ours + "\r\n", std::string::npos},
        {"a footer, then more markup", page + ours + "<p>x</p>", std::string::npos},
        {"no page name", page + written_footer("2", "", true, "a", "1.11"), std::string::npos},
        {"image link without !!", page + replaced(ours, "\"!!", "\""), std::string::npos},
        {"no count", page + written_footer("", "g.htm", true, "a", "1.11"), std::string::npos},
        {"a count that is no number", page + written_footer("2a", "g.htm", true, "a", "1.11"),
         std::string::npos},
        {"no version", page + written_footer("2", "g.htm", true, "a", ""), page.size()},
        {"a version with blanks, quotes and a >",
         page + written_footer("2", "g.htm", true, "a", " 1.11 \"beta\" > 'x' "), page.size()},
        {"a version with markup", page + written_footer("2", "g.htm", true, "a", "1.11<b>"),
         std::string::npos},
        {"a version with a line end", page + written_footer("2", "g.htm", true, "a", "1.11\r\n"),
         std::string::npos},
        {"a name with a double quote", page + written_footer("2", "g\".htm", true, "a", "1.11"),
         std::string::npos},
        {"closing in capitals", page + replaced(ours, "</small>", "</SMALL>"), std::string::npos},
        {"home page link without its target",
         page + replaced(ours, "/\" target=\"_blank\">BILDFANG", "/\">BILDFANG"),
         std::string::npos},
        {"longer than any footer line",
         page + written_footer("2", "g.htm", true, long_address, "1.11"), std::string::npos},
        {"an over-long one before a footer",
         page + written_footer("2", "g.htm", true, long_address, "1.11") + ours,
         page.size() + written_footer("2", "g.htm", true, long_address, "1.11").size()},
        {"empty text", "", std::string::npos},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(earlier_footers_start(c.text),
                  c.start == std::string::npos ? c.text.size() : c.start);
        // Rows without a footer have no start to read from; npos would also fail the comparison
        // after the loop.
        if (c.start == std::string::npos) continue;
        // Read from its start, the stack is the same lines, one after the other to the end.
        std::size_t at = c.start;
        while (at < c.text.size()) {
            const std::size_t line = footer_line_length(std::string_view(c.text).substr(at));
            // A length of 0 would leave `at` where it is and the loop would never end, so this has
            // to be an ASSERT, which leaves the test at once.
            ASSERT_NE(line, 0u) << "at " << at;
            at += line;
        }
        EXPECT_EQ(at, c.text.size());
    }
}

TEST(EarlierFooters, TheFooterLineThisBuildWritesIsRecognised) {
    for (const bool no_open : {false, true}) {
        const std::string line = footer_line({37, "x y.htm", no_open, "1.11", "http://a.invalid/"});
        // The 7 bytes cut off are "</html>", which footer_line appends but the recogniser expects
        // to be gone.
        const std::string without_tag = line.substr(0, line.size() - 7);
        // Two copies after "abc" need two rounds of stripping; the third finds no footer and
        // leaves 3, the length of "abc".
        EXPECT_EQ(earlier_footers_start("abc" + without_tag + without_tag), 3u);
    }
}

// The copy target keeps the listing directory as given and adds a backslash, even after "sub/".
// The send line prefers the name on disk when there is one, turns backslashes into "/", and drops
// trailing separators except from a lone "/", which then gets no second one. A blank anywhere in
// the path, folder or page name, puts the whole path in quotes.
TEST(Publish, TargetsAndSendLines) {
    const struct {
        std::string directory;
        std::string on_disk;
        std::string page;
        std::string image_target;
        std::string send;
    } cases[] = {
        {"", "", "index.htm", "!!index.htm", "send !!index.htm"},
        {"", "", "meine seite.htm", "!!meine seite.htm", "send \"!!meine seite.htm\""},
        {"sub", "", "index.htm", "sub\\!!index.htm", "send sub/!!index.htm"},
        {"sub", "Sub", "index.htm", "sub\\!!index.htm", "send Sub/!!index.htm"},
        {"a\\b c", "", "x.htm", "a\\b c\\!!x.htm", "send \"a/b c/!!x.htm\""},
        {"sub/", "", "x.htm", "sub/\\!!x.htm", "send sub/!!x.htm"},
        {"\\", "/", "x.htm", "\\\\!!x.htm", "send /!!x.htm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directory + "|" + c.page);
        PublishPlace place{c.directory, c.on_disk};
        // copy_target takes the file name as it is, so the "!!" is added here, while send_line
        // puts it in front by itself.
        EXPECT_EQ(copy_target(place, "!!" + c.page), c.image_target);
        EXPECT_EQ(send_line(place, c.page), c.send);
    }
}

}  // namespace
}  // namespace bildfang
