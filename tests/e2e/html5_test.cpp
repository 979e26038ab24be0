// The option --html5: taken out of the arguments wherever it stands, links read as a browser
// reads them, double quotes written safely into the image page, and on pages in the plain style
// exactly the results of a run without it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "expected.h"
#include "harness.h"

namespace bildfang::e2e {
namespace {

// Three image links count here: one with upper-case HREF on a second line of its tag, one without
// quotes and with a query string, one in single quotes that holds a double quote. The links in the
// comment and in the script text must not count, nor may the </html> inside the script pass for
// the end of the page.
const std::string kBrowserStylePage =
    "<html>\n<!-- <a href=\"alt.jpg\">alt</a> -->\n"
    "<a class=\"bild\"\n   HREF='Fotos/IMG_0001.JPG'><img src=k1.jpg alt=\" Erstes \"></a>\n"
    "<a href=bild.png?v=2>Zweites</a>\n"
    "<a href='zitat\"x.gif'><img alt='Er sagte \"ja\"'></a>\n"
    "<script>var s = '<a href=\"skript.jpg\"></a></html>';</script>\n"
    "</html>\n";

TEST(Html5Option, TakenOutAnywhereInAnyCaseAndReadsLinksAsABrowser) {
    struct Row {
        std::vector<std::string> arguments;
        bool no_open;
    };
    // The option stands first, last, and between noopen and the file specification; in the last
    // row noopen must still take effect once --html5 is taken out.
    for (const Row& row : {Row{{"--html5", "*.htm"}, false}, Row{{"*.htm", "--HTML5"}, false},
                           Row{{"noopen", "--Html5", "*.htm"}, true}}) {
        SCOPED_TRACE(testing::PrintToString(row.arguments));
        // Each row needs its own directory, because a run rewrites seite.htm with its footer.
        TempDir site;
        write_bytes(site / "seite.htm", kBrowserStylePage);

        const Result result = run({row.arguments, site.path()});

        // In the progress marks each image link gives a #, preceded by a * when it has an alt
        // caption, so the three links read *#, # and *#.
        EXPECT_EQ(result.output, expected::kBanner +
                                     (row.no_open ? expected::kOptionLine : std::string()) +
                                     "Datei: seite.htm*##*#" + expected::stored(3, "seite.htm"));
        // Captions come from alt only, with outer blanks trimmed: " Erstes " becomes "Erstes",
        // while the link text "Zweites" gives none.
        EXPECT_EQ(read_bytes(site / "!!seite.htm"),
                  expected::image_page(
                      {expected::image_block("Fotos/IMG_0001.JPG", "Erstes"),
                       expected::image_block("bild.png?v=2"),
                       expected::image_block("zitat&quot;x.gif", "Er sagte &quot;ja&quot;")},
                      // sorted without regard to letter case
                      {"bild.png?v=2", "Fotos/IMG_0001.JPG", "zitat&quot;x.gif"}));
        // The search runs from the back because the first </html> is in the script; a forward
        // search would cut the expected page off there.
        const std::string kept = kBrowserStylePage.substr(0, kBrowserStylePage.rfind("</html>"));
        EXPECT_EQ(read_bytes(site / "seite.htm"),
                  kept + expected::footer(3, "seite.htm", row.no_open));
        EXPECT_EQ(read_bytes(site / "kolibri.inp"), "send !!seite.htm\r\nquit\r\n");
    }
}

TEST(Html5Option, AloneOrWithAHelpWordGivesTheUsage) {
    // The first list names its type so that the loop's element type can be deduced; the others
    // then convert to it.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--html5"}, {"--HTML5", "--help"}, {" ", "--html5"}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        TempDir site;
        const Result result = run({arguments, site.path()});
        EXPECT_EQ(result.output, expected::kBanner + expected::kUsage);
        // The usage must come before any work file is made, so the directory stays empty.
        EXPECT_TRUE(entry_names(site.path()).empty());
    }
}

// Pages that write their links as <a href="..."> with lower-case extensions and their captions as
// alt="..." of one image per link, always closed.
std::string plain_style_page(std::mt19937& random, int number) {
    static const char* const kExtensions[] = {".jpg", ".gif", ".png", ".jpeg"};
    std::string page = "<html><head><title>Seite " + std::to_string(number) + "</title></head>";
    page += random() % 2 ? "\r\n" : "\n";
    // From 0 to 11 links, so pages with too few image links to be published can occur as well.
    const int links = static_cast<int>(random() % 12);
    for (int i = 0; i < links; ++i) {
        const unsigned kind = random() % 5;
        // Only eight names are drawn from, so the same image is likely to be linked more than once
        // on a page.
        const std::string name = "bilder/b" + std::to_string(random() % 8);
        if (kind == 0) {
            page += "<a href=\"seite" + std::to_string(random() % 4) + ".htm\">weiter</a>";
        } else {
            std::string link = name + kExtensions[random() % 4];
            // For example, bilder/b3.jpg becomes Bilder/b3.jpg.
            if (kind == 1) link[0] = 'B';  // the same image in another letter case
            page += "<a href=\"" + link + "\">";
            if (kind == 2 || kind == 3) {
                page += "<img src=\"" + name + "_k.jpg\" alt=\"Bild " + std::to_string(i) + "\">";
            } else {
                page += "Bild";
            }
            page += "</a>";
        }
        page += random() % 3 ? " Text <b>fett</b> <p>\r\n" : "\r\n";
    }
    page += "</html>";
    // About a quarter of the pages carry text after the closing tag, which has to survive behind
    // the footer.
    if (random() % 4 == 0) page += "\r\n<!-- nach dem Ende -->";
    page += "\r\n";
    return page;
}

void write_plain_style_site(const fs::path& site) {
    // The copy creates the site directory itself, so callers pass a path that does not exist yet.
    fs::copy(EXAMPLES_DIR, site, fs::copy_options::recursive);
    // The example site's one unquoted alt gives a caption with the markup after it without the
    // option; quoted it is plain style.
    std::string galerie = read_bytes(site / "galerie.htm");
    const std::size_t unquoted = galerie.find("alt=Haus>");
    // A failed ASSERT leaves only this function, which must therefore return void; the calling
    // test goes on.
    ASSERT_NE(unquoted, std::string::npos);
    // 9 is the length of alt=Haus> with its closing bracket.
    galerie.replace(unquoted, 9, "alt=\"Haus\">");
    write_bytes(site / "galerie.htm", galerie);
    // The fixed seed gives both sites the same pages. The generator's sequence is set by the
    // standard, and plain remainders are used instead of library distributions, whose results may
    // differ between implementations.
    std::mt19937 random(20070410);
    for (int i = 0; i < 12; ++i) {
        // The generator is passed by reference, so each page continues the sequence and differs
        // from the one before.
        write_bytes(site / ("gen" + std::to_string(i) + ".htm"), plain_style_page(random, i));
    }
}

TEST(Html5Option, PlainStylePagesGiveTheSameResultsAsWithoutIt) {
    TempDir without;
    TempDir with;
    write_plain_style_site(without.path() / "site");
    write_plain_style_site(with.path() / "site");

    const Result plain = run({{"*.htm"}, without.path() / "site"});
    const Result html5 = run({{"*.htm", "--html5"}, with.path() / "site"});

    EXPECT_EQ(html5.output, plain.output);
    // Guards against an empty comparison: at least one page must really have been published.
    EXPECT_NE(plain.output.find("abgespeichert"), std::string::npos);
    const std::vector<std::string> names = entry_names(without.path() / "site");
    // Equal names first, so that a file made by only one of the runs is noticed; the loop below
    // then compares the contents.
    EXPECT_EQ(entry_names(with.path() / "site"), names);
    for (const std::string& name : names) {
        if (fs::is_directory(without.path() / "site" / name)) continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(read_bytes(with.path() / "site" / name),
                  read_bytes(without.path() / "site" / name));
    }
}

// A default run tells at its end how many pages that it found fewer than two image links in
// --html5 would publish; looking costs the run nothing it would otherwise do, and never ends it.
TEST(Html5Option, DefaultRunTellsOfPagesThatHtml5WouldPublish) {
    // The class before href and the upper-case extension are outside the plain style, so the
    // default run finds fewer than two image links here.
    const std::string kBrowserGallery =
        "<a class=\"bild\" href=\"a.png\">A</a><a href=\"B.JPG\">B</a></html>\r\n";
    const std::string kDefaultGallery = "<a href=\"a.jpg\">A</a><a href=\"b.gif\">B</a></html>\r\n";
    // The first link is 40004 characters long with its extension. The look for browser-style links
    // must pass over such a page without a hint and without a failure.
    const std::string kLongLink = "<a class=\"x\" href=\"" + std::string(40000, 'x') +
                                  ".png\">A</a><a class=\"x\" href=\"b.png\">B</a></html>\r\n";
    const struct {
        const char* state;
        std::vector<std::pair<std::string, std::string>> pages;
        std::vector<std::string> arguments;
        // The expected standard error in full. In the first row drei.htm already has two links by
        // the default reading, so the hint counts 2 pages, not 3.
        std::string errors;
    } rows[] = {
        {"two pages a browser reads galleries in",
         {{"eins.htm", kBrowserGallery},
          {"zwei.htm", kBrowserGallery},
          {"drei.htm", kDefaultGallery}},
         {"*.htm"},
         "bildfang: 2 Seiten haben weniger als zwei Bilderlinks, mit --html5 (Links, wie ein "
         "Browser sie liest) zwei oder mehr: bildfang --html5 '*.htm'\n"},
        {"with --html5 nothing to tell", {{"eins.htm", kBrowserGallery}}, {"--html5", "*.htm"}, ""},
        {"galleries the default finds", {{"drei.htm", kDefaultGallery}}, {"*.htm"}, ""},
        {"a link text over the limit as a browser reads it",
         {{"lang.htm", kLongLink}},
         {"*.htm"},
         ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        TempDir site;
        for (const auto& [name, bytes] : row.pages) write_bytes(site / name, bytes);
        const Result result = run({row.arguments, site.path()});
        // Compared exactly, so an empty expectation means that nothing at all may be written
        // there.
        EXPECT_EQ(result.errors, row.errors);
        // This text belongs to a failure report; its absence shows that looking for the hint did
        // not end the run.
        EXPECT_EQ(result.output.find(" in Zeile Keine Zeilennummer"), std::string::npos)
            << result.output;
    }
}

}  // namespace
}  // namespace bildfang::e2e
