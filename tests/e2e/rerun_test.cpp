// A run over pages that an earlier run annotated: their footer lines, right before the first
// closing tag, are dropped with the tag, so each page comes out as if they had never been there.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "expected.h"
#include "harness.h"

namespace bildfang::e2e {
namespace {

using Files = std::map<std::string, std::string>;

Files files_in(const fs::path& directory) {
    Files files;
    for (const std::string& name : entry_names(directory))
        files[name] = read_bytes(directory / name);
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
    const Result result = run({std::move(arguments), site.path()});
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
    ASSERT_EQ(read_bytes(site / "ende.htm"), kLinks + "</body>" + expected::footer(2, "ende.htm"));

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

// A footer line of seite.htm, without its closing tag, as another build wrote it: a run on DOS
// may have written another home-page address and version.
std::string footer_of_a_build(std::string_view address = "http://www.example.invalid/bf/",
                              std::string_view version = "1.10") {
    return "<br><small>Alle 2 Bilderlinks in Originalgr&ouml;&szlig;e finden Sie "
           "<a href=\"!!seite.htm\">hier</a> (dauert!), hergestellt mit <a href=\"" +
           std::string(address) + "\" target=\"_blank\">BILDFANG</a> " + std::string(version) +
           "</small>";
}

// Older builds annotated an annotated page once more: the new footer went before the closing tag
// the first one ended with.
TEST(Rerun, StackedFootersOfOlderRunsAreRepaired) {
    const std::string older = footer_of_a_build();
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
    EXPECT_EQ(
        read_bytes(site / "!!seite.htm"),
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

// Pages on which a second run once changed what the first had left, each alone or with the page
// after it; the first run's annotated page where it shows what became of earlier footers.
TEST(Rerun, SecondRunChangesNothingWhereItOnceDid) {
    const std::vector<std::string> kDefault = {"*.htm"};
    const std::vector<std::string> kHtml5 = {"--html5", "*.htm"};
    const std::string kUnclosedScript = "<script>var s = \"</html>\";\r\n";
    const struct {
        const char* description;
        std::vector<std::string> arguments;
        Files pages;
        std::string annotated;  // seite.htm after the first run; empty: not looked at
    } cases[] = {
        {"no closing tag, footer lines at the end",
         kDefault,
         {{"seite.htm", kLinks + footer_of_a_build() + footer_of_a_build("", "1.11")}},
         kLinks + expected::footer(2, "seite.htm")},
        {"footer lines at the end of a script that never closes",
         kHtml5,
         {{"seite.htm", kLinks + kUnclosedScript + footer_of_a_build()}},
         kLinks + kUnclosedScript + expected::footer(2, "seite.htm")},
        {"versions with blanks and none",
         kDefault,
         {{"seite.htm", kLinks + "</body>" + footer_of_a_build("", "1.11 beta") +
                            footer_of_a_build("x", "") + "</html>\r\n"}},
         kLinks + "</body>" + expected::footer(2, "seite.htm")},
        // The caption of the link left open goes on to the next page's first link without one.
        {"a page ending inside a link with a caption, then another page",
         kDefault,
         {{"a.htm", kLinks + "<a href=\"c.jpg\"><img alt=Offen></body></html>\r\n"},
          {"b.htm", "<a href=\"x.jpg\">X</a><a href=\"y.jpg\">Y</a></html>\r\n"}},
         ""},
        // The older footer's apostrophe closes the quoted value before it, so that the closing
        // tag after it is one; the line put in its place would close nothing, so it stays.
        {"a footer that closes a quoted value, text after the tag",
         kHtml5,
         {{"seite.htm", kLinks + "<p title='" + footer_of_a_build("http://x/it's/") +
                            "</html>\r\n<!-- nach dem Ende -->\r\n"}},
         kLinks + "<p title='" + footer_of_a_build("http://x/it's/") +
             expected::footer(2, "seite.htm") + "\r\n<!-- nach dem Ende -->\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        TempDir site;
        write_files(site.path(), c.pages);
        const Result first = run({c.arguments, site.path()});
        const Files after_first = files_in(site.path());
        if (!c.annotated.empty()) {
            EXPECT_EQ(read_bytes(site / "seite.htm"), c.annotated);
        }

        const Result second = run({c.arguments, site.path()});

        EXPECT_EQ(second.output, first.output);
        expect_same_files(files_in(site.path()), after_first);
    }
}

// Pages of every kind mixed, from a fixed seed: links written either way (image links among
// them, some never closed), comments and scripts that hold links and closing tags, closing tags in
// any letter case and place, footer lines as builds of the tool wrote them (home-page addresses
// and versions that close a quote, a comment or a script among them) and broken ones, comments,
// scripts and quoted values that never close, text after the closing tag, CR LF or LF lines, and
// pages without a closing tag.
//
// In the default reading a caption still being collected where the scan of a page ends goes on
// to the next page, with the closing tag's bytes as the page spells them. Once annotated, a page
// ends with the footer's lower-case tag, whether it had a closing tag in capitals or none at all,
// so a second run can hand the next page the same caption only where the first scan ended at a
// lower-case tag. A page that may collect such a caption up to its end is made that way.
class PageMaker {
  public:
    explicit PageMaker(unsigned seed) : random_(seed) {}

    std::string page(const std::vector<std::string>& names, std::size_t own) {
        names_ = &names;
        own_ = own;
        line_end_ = below(3) == 0 ? "\n" : "\r\n";
        open_caption_ = below(3) == 0;
        std::string page = below(4) == 0 ? "" : "<html><body>" + line_end_;
        for (unsigned i = 0, pieces = 3 + below(14); i < pieces; ++i) page += piece();
        if (open_caption_) {
            page += caption_left_open(image());
        } else if (below(4) == 0) {
            page += open_link(image());
        }
        switch (open_caption_ ? 2 : below(6)) {
            case 0:  // no closing tag
                break;
            case 1:  // footer lines and no closing tag after them
                page += footers(1 + below(3), false);
                break;
            default:
                if (below(3) == 0) page += footers(1 + below(3), below(4) == 0);
                page += closing_tag();
                if (below(2) == 0) page += line_end_;
                for (unsigned i = 0, after = below(3) == 0 ? 1 + below(3) : 0; i < after; ++i) {
                    page += piece();
                }
        }
        return page;
    }

  private:
    unsigned below(unsigned bound) { return static_cast<unsigned>(random_() % bound); }
    template <std::size_t N>
    const char* one_of(const char* const (&texts)[N]) {
        return texts[below(N)];
    }

    std::string image() {
        static const char* const kExtensions[] = {".jpg", ".gif", ".png", ".jpeg", ".JPG", ".webp"};
        return "b" + std::to_string(below(6)) + one_of(kExtensions);
    }

    std::string link() {
        const std::string address =
            below(6) == 0 ? "seite" + std::to_string(below(3)) + ".htm" : image();
        switch (below(7)) {
            case 0:
                return "<a href=\"" + address + "\"><img src=\"k.jpg\" alt=\"Bild " + address +
                       "\"></a>";
            case 1:
                return "<a href=" + address + "><img alt=Haus></a>";
            case 2:
                return "<A HREF=\"" + address + "\">" + address + "</A>";
            case 3:
                return "<a class=\"x\" href='" + address + "'>x</a>";
            case 4:
                return open_link(address);
            case 5:
                return "<a\nhref=\"" + address + "\">zeile</a>";
            default:
                return "<a href=\"" + address + "\">" + address + "</a>";
        }
    }

    // A link that is never closed: without a caption, with a quoted one, or with one that goes on
    // up to the next blank.
    std::string open_link(const std::string& address) {
        switch (below(open_caption_ ? 3 : 2)) {
            case 0:
                return "<a href=\"" + address + "\">offen";
            case 1:
                return "<a href=\"" + address + "\"><img alt=\"offen\">";
            default:
                return caption_left_open(address);
        }
    }
    std::string caption_left_open(const std::string& address) {
        return "<a href=\"" + address + "\"><img alt=Offen>" + (below(2) == 0 ? line_end_ : "");
    }

    std::string closing_tag() {
        static const char* const kTags[] = {"</html>", "</body></html>", "</HTML>", "</Html>"};
        return kTags[below(open_caption_ ? 2 : 4)];
    }

    std::string piece() {
        std::string text;
        switch (below(32)) {
            case 0:
                text = "<p>Text mit <b>fett</b> & mehr</p>";
                break;
            case 1:
                text = "<!-- " + link() + " -->";
                break;
            case 2:
                text = "<!-- " + closing_tag() + " -->";
                break;
            case 3:
                text = "<script>var s = \"" + closing_tag() + "\";</script>";
                break;
            case 4:
                text = "<script>document.write('" + link() + "');</script>";
                break;
            case 5:
                text = "<style>a { color: red }</style>";
                break;
            case 6:
                text = footers(1, below(2) == 0);
                break;
            case 7:
                text = broken_footer();
                break;
            case 8:
                text = "<script>";
                break;
            case 9:
                text = "<!-- ";
                break;
            case 10:
                text = "<p title='";
                break;
            case 11:
                text = "<p title=\"";
                break;
            default:
                text = link();
        }
        return below(5) == 0 ? text : text + line_end_;
    }

    // A footer line without its closing tag, as some build wrote it for this page or another.
    std::string footer_line() {
        static const char* const kAddresses[] = {"https://bildfang.example/",
                                                 "http://www.example.invalid/bf/", "",
                                                 "http://x/it's/", "a-->b</script>"};
        static const char* const kVersions[] = {"1.11", "1.10",      "1.11 beta",
                                                "",     "2.0 (DOS)", "1.11 'x' -->"};
        const std::string& name = (*names_)[below(3) == 0 ? below(names_->size()) : own_];
        return "<br><small>Alle " + std::to_string(2 + below(30)) +
               " Bilderlinks in Originalgr&ouml;&szlig;e finden Sie <a href=\"!!" + name + "\"" +
               (below(2) == 0 ? " target=\"_blank\"" : "") +
               ">hier</a> (dauert!), hergestellt mit <a href=\"" + one_of(kAddresses) +
               "\" target=\"_blank\">BILDFANG</a> " + one_of(kVersions) + "</small>";
    }

    // Footer lines one right after the other, each with its closing tag when asked for.
    std::string footers(unsigned count, bool with_tags) {
        std::string lines;
        for (unsigned i = 0; i < count; ++i) lines += footer_line() + (with_tags ? "</html>" : "");
        return lines;
    }

    // A footer line that no build wrote: cut short, its image page link without "!!", a count
    // that is no number, markup in its version, a line end inside it.
    std::string broken_footer() {
        std::string line = footer_line();
        switch (below(5)) {
            case 0:
                return line.substr(0, below(static_cast<unsigned>(line.size())));
            case 1:
                line.erase(line.find("!!"), 2);
                break;
            case 2:
                line.replace(line.find("Alle ") + 5, 1, "x");
                break;
            case 3:
                line.insert(line.rfind("</small>"), "<b>");
                break;
            default:
                line.insert(line.find(" Bilderlinks"), line_end_);
        }
        return line;
    }

    std::mt19937 random_;
    const std::vector<std::string>* names_ = nullptr;
    std::size_t own_ = 0;
    std::string line_end_;
    bool open_caption_ = false;  // the page may end inside a link whose caption runs on
};

// Whatever a page holds, a second run over what the first left changes no byte of any file and
// says the same on the console, in both readings.
TEST(Rerun, GeneratedPagesComeOutOfASecondRunUnchangedInBothReadings) {
    std::vector<std::string> names;
    for (int i = 0; i < 400; ++i) {
        const char* const prefix = i % 16 == 0 ? "seite " : i % 16 == 1 ? "d'\xc3\xa9t&" : "s";
        names.push_back(prefix + std::to_string(100 + i) + ".htm");
    }
    Files pages;
    PageMaker maker(20070410);
    for (std::size_t i = 0; i < names.size(); ++i) pages[names[i]] = maker.page(names, i);

    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"*.htm"}, {"--html5", "*.htm"}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        TempDir site;
        write_files(site.path(), pages);
        const Result first = run({arguments, site.path()});
        const Files after_first = files_in(site.path());
        // The mix is one in which many pages are annotated.
        std::size_t published = 0;
        for (const auto& [name, bytes] : after_first) published += name.starts_with("!!");
        ASSERT_GE(published, names.size() / 4);

        const Result second = run({arguments, site.path()});

        // Each page the first run annotated, the second one takes as the same page again.
        EXPECT_EQ(second.output, first.output);
        const Files after_second = files_in(site.path());
        EXPECT_EQ(after_second.size(), after_first.size());
        for (const auto& [name, bytes] : after_first) {
            if (after_second.contains(name) && after_second.at(name) == bytes) continue;
            const std::string page = name.starts_with("!!") ? name.substr(2) : name;
            ADD_FAILURE() << name << " changed; the page as made: "
                          << testing::PrintToString(pages.contains(page) ? pages.at(page) : "");
        }
    }
}

}  // namespace
}  // namespace bildfang::e2e
