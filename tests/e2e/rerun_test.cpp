// A run over pages that an earlier run annotated: their footer lines, right before the first
// closing tag, are dropped with the tag, so each page comes out as if they had never been there.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "expected.h"
#include "harness.h"

namespace bildfang::e2e {
namespace {

using Files = std::map<std::string, std::string>;

Files files_in(const fs::path& directory) {
    Files files;
    for (const std::string& name : entry_names(directory)) files[name] = read_bytes(directory / name);
    return files;
}

void write_files(const fs::path& directory, const Files& files) {
    for (const auto& [name, bytes] : files) write_bytes(directory / name, bytes);
}

// What a run over a fresh copy of these pages leaves, and what it writes to standard output.
struct Outcome {
    Files files;
    std::string output;
};

Outcome fresh_run(const Files& pages, std::vector<std::string> arguments = {"*.htm"}) {
    TempDir site;
    write_files(site.path(), pages);
    const Result result = run({arguments, site.path()});
    return {files_in(site.path()), result.output};
}

void expect_same_files(const Files& actual, const Files& expected) {
    for (const auto& [name, bytes] : expected) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(actual.contains(name));
        EXPECT_EQ(actual.at(name), bytes);
    }
    EXPECT_EQ(actual.size(), expected.size());
}

const std::string kLinks =
    "<html>\r\n<a href=\"a.jpg\"><img alt=\"A\" src=\"k.jpg\"></a>\r\n<a href=\"b.gif\">B</a>\r\n";

// Pages of every ending: as usual, with and without a line end, in LF lines, without a closing
// tag, with text kept after it, and pages that are not published.
const Files kSite = {
    {"ende.htm", kLinks + "</body></html>\r\n"},
    {"knapp.htm", kLinks + "</html>"},
    {"lf.htm", "<html>\n<a href=\"a.jpg\">A</a>\n<a href=\"c.png\">C</a>\n</html>\n"},
    {"offen.htm", kLinks + "<p>ohne Ende"},
    {"nachsatz.htm", kLinks + "</html>\r\n<!-- gespeichert 2024 -->\r\n"},
    {"nachsatz lf.htm", kLinks + "</html>\n<!-- x -->"},
    {"kommentar.htm", kLinks + "<!-- </html> -->\r\n<p>Rest</p>\r\n</html>\r\n"},
    {"eins.htm", "<a href=\"a.jpg\">A</a></html>\r\n"},
    {"keins.htm", "<p>nichts</p></html>\r\n"},
};

TEST(Rerun, SecondRunOverUnchangedPagesChangesNothing) {
    TempDir site;
    write_files(site.path(), kSite);
    const Result first = run({{"*.htm"}, site.path()});
    const Files after_first = files_in(site.path());
    ASSERT_EQ(read_bytes(site / "ende.htm"),
              kLinks + "</body>" + expected::footer(2, "ende.htm"));

    const Result second = run({{"*.htm"}, site.path()});

    EXPECT_EQ(second.output, first.output);
    expect_same_files(files_in(site.path()), after_first);
}

TEST(Rerun, SecondRunWithNoopenTooChangesNothing) {
    TempDir site;
    write_files(site.path(), kSite);
    run({{"noopen", "*.htm"}, site.path()});
    const Files after_first = files_in(site.path());
    run({{"noopen", "*.htm"}, site.path()});
    expect_same_files(files_in(site.path()), after_first);
}

// An interrupted run left some pages annotated and others not; the next run finishes the job as
// a single run over the original pages would have done it.
TEST(Rerun, RunAfterAnInterruptedOneFinishesWithoutASecondFooter) {
    const Outcome single = fresh_run(kSite);
    Files interrupted = kSite;
    for (const std::string name : {"ende.htm", "nachsatz.htm", "offen.htm"}) {
        interrupted[name] = single.files.at(name);
        interrupted["!!" + name] = single.files.at("!!" + name);
    }
    const Outcome finished = fresh_run(interrupted);
    EXPECT_EQ(finished.output, single.output);
    expect_same_files(finished.files, single.files);
}

TEST(Rerun, PageWithImagesAddedSinceGetsTheNewCount) {
    TempDir site;
    write_bytes(site / "seite.htm", kLinks + "</body></html>\r\n");
    run({{"*.htm"}, site.path()});
    // The author adds an image link at the end of the page, before the footer.
    std::string page = read_bytes(site / "seite.htm");
    page.insert(page.find("</body>"), "<a href=\"neu.png\">Neu</a>\r\n");
    write_bytes(site / "seite.htm", page);

    const Result result = run({{"*.htm"}, site.path()});

    EXPECT_EQ(result.output,
              expected::kBanner + "Datei: seite.htm*###" + expected::stored(3, "seite.htm"));
    const std::string edited = kLinks + "<a href=\"neu.png\">Neu</a>\r\n</body>";
    EXPECT_EQ(read_bytes(site / "seite.htm"), edited + expected::footer(3, "seite.htm"));
    expect_same_files(files_in(site.path()),
                      fresh_run({{"seite.htm", edited + "</html>\r\n"}}).files);
}

// Older builds annotated an annotated page once more: the new footer went before the closing tag
// the first one ended with. A run on DOS may have written another home-page address and version.
TEST(Rerun, StackedFootersOfOlderRunsAreRepaired) {
    const std::string older =
        "<br><small>Alle 2 Bilderlinks in Originalgr&ouml;&szlig;e finden Sie "
        "<a href=\"!!seite.htm\">hier</a> (dauert!), hergestellt mit "
        "<a href=\"http://www.example.invalid/bf/\" target=\"_blank\">BILDFANG</a> 1.10</small>";
    const std::string page = kLinks + "</body>";
    TempDir site;
    write_bytes(site / "seite.htm", page + older + older + expected::footer(2, "seite.htm") +
                                        "\r\n<!-- nach dem Ende -->\r\n");

    const Result result = run({{"*.htm"}, site.path()});

    EXPECT_EQ(result.output,
              expected::kBanner + "Datei: seite.htm*##" + expected::stored(2, "seite.htm"));
    EXPECT_EQ(read_bytes(site / "seite.htm"),
              page + expected::footer(2, "seite.htm") + "\r\n<!-- nach dem Ende -->\r\n");
    // The footers' own links are in no link list.
    EXPECT_EQ(read_bytes(site / "!!seite.htm"),
              expected::image_page({expected::image_block("a.jpg", "A"), expected::image_block("b.gif")},
                                   {"a.jpg", "b.gif"}));
}

TEST(Rerun, NoopenThenWithoutSwapsTheTarget) {
    TempDir site;
    write_files(site.path(), kSite);
    run({{"noopen", "*.htm"}, site.path()});
    ASSERT_EQ(read_bytes(site / "ende.htm"),
              kLinks + "</body>" + expected::footer(2, "ende.htm", true));

    run({{"*.htm"}, site.path()});

    expect_same_files(files_in(site.path()), fresh_run(kSite).files);
}

// Footers stacked further back than one look at the page's end reaches, in a page longer than
// one read.
TEST(Rerun, ManyStackedFootersInALongPageAreAllDropped) {
    const std::string page = kLinks + std::string(100000, 'x') + "\r\n";
    std::string stacked = page;
    for (int i = 0; i < 200; ++i) {
        const std::string footer = expected::footer(2 + i, "lang.htm", i % 2 == 0);
        stacked += footer.substr(0, footer.size() - 9);
    }
    const Outcome healed = fresh_run({{"lang.htm", stacked + "</html>\r\n"}});
    const Outcome single = fresh_run({{"lang.htm", page + "</html>\r\n"}});
    EXPECT_EQ(healed.output, single.output);
    expect_same_files(healed.files, single.files);
}

}  // namespace
}  // namespace bildfang::e2e
