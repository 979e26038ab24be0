// What an annotated page keeps of the bytes after its first closing tag: text there (a closing
// tag inside a comment or a script string before the page's real end, a comment after it) is
// kept unchanged after the footer line; a page that ends as usual gets exactly the bytes before
// the tag and the footer line.
#include <gtest/gtest.h>

#include <string>

#include "expected.h"
#include "harness.h"

namespace bildfang::e2e {
namespace {

const std::string kLinks = "<html>\r\n<a href=\"a.jpg\">A</a>\r\n<a href=\"b.jpg\">B</a>\r\n";

TEST(ClosingTag, TextAfterTheFirstClosingTagIsKeptAndBlanksAreNot) {
    const struct {
        const char* description;
        std::string before;  // the bytes before the first closing tag
        std::string tag;
        std::string after;  // the bytes after it
        bool kept;          // whether they stay after the footer line
    } cases[] = {
        {"closing tag in a comment before the article", kLinks + "<!-- ", "</html>",
         " -->\r\n<h1>Artikel</h1>\r\n<p>Der eigentliche Text.</p>\r\n</body></html>\r\n", true},
        {"closing tag in a script string", kLinks + "<script>var ende = \"", "</html>",
         "\";</script>\r\n<p>Weiter</p>\r\n</html>\r\n", true},
        {"comment after the page's end", kLinks, "</html>", "\r\n<!-- gespeichert 2024 -->\r\n",
         true},
        {"upper-case tag, one letter after it", kLinks, "</HTML>", "x", true},
        {"Ctrl-Z, then text", kLinks, "</html>", "\x1a<p>", true},
        {"CR LF after the tag", kLinks, "</html>", "\r\n", false},
        {"blanks, tabs, CR, LF and Ctrl-Z after the tag", kLinks, "</html>", " \t\r\n\r\n\t \x1a",
         false},
        {"nothing after the tag", kLinks, "</html>", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        TempDir site;
        write_bytes(site / "seite.htm", c.before + c.tag + c.after);

        const Result result = run({{"*.htm"}, site.path()});

        EXPECT_EQ(result.output,
                  expected::kBanner + "Datei: seite.htm##" + expected::stored(2, "seite.htm"));
        EXPECT_EQ(read_bytes(site / "seite.htm"),
                  c.before + expected::footer(2, "seite.htm") + (c.kept ? c.after : ""));
        EXPECT_EQ(read_bytes(site / "kolibri.inp"), "send !!seite.htm\r\nquit\r\n");
    }
}

}  // namespace
}  // namespace bildfang::e2e
