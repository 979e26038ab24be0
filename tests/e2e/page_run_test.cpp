// The page run over real listings: which names become pages, the outcome of each page, the link
// list, the caption that carries across pages, and the size of the link register.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "expected.h"
#include "harness.h"

namespace bildfang::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(PageRun, OutcomesNamesAndTransferScriptOfOneRun) {
    TempDir site;
    const std::string two_plain =
        "<html>\r\n<a href=\"bilder/a.jpg\">A</a>\r\n<a href=\"bilder/b.png\">B</a>\r\n</html>\r\n";
    // The second alt is unquoted and directly followed by markup, which shows where the caption
    // ends without --html5.
    const std::string two_with_alt =
        "<a href=\"e1.jpg\"><img src=\"k1.jpg\" alt=\"Erstes\"></a>"
        "<a href=\"e2.jpg\"><img src=\"k2.jpg\" alt=Zweites></a></html>";
    // Three links to one image, the last in another letter case. They count as a single image, too
    // few for the page to be stored.
    const std::string one_thrice =
        "<a href=\"x.gif\">1</a><a href=\"x.gif\">2</a><a href=\"X.gif\">3</a></html>\r\n";
    const std::string no_image = "<a href=\"kontakt.htm\">Kontakt</a></html>\r\n";
    const std::string gross = "<A HREF=\"G1.png\">1</A><a href=\"g2.gif\">2</a></HTML>";
    write_bytes(site / "drei.htm", two_plain);
    write_bytes(site / "eins.htm", two_with_alt);
    write_bytes(site / "einzeln.htm", one_thrice);
    // The name has upper-case letters on disk, while the output, the image page and the footer are
    // expected to use gross.htm.
    write_bytes(site / "Gross.HTM", gross);
    write_bytes(site / "GR\xC3\x9CN.htm", gross);  // only A to Z are lower-cased
    write_bytes(site / "leer.htm", "");
    write_bytes(site / "ohne.htm", no_image);
    write_bytes(site / "!einmal.htm", no_image);
    write_bytes(site / "!!alt.htm", two_plain);    // an image page: never a page
    write_bytes(site / "zit\"at.htm", two_plain);  // cannot be named in a command line
    fs::create_directory(site / "ordner.htm");     // a directory: never a page

    const Result result = run({{"*.htm"}, site.path()});

    // The pages come in the order of their lower-cased names, so Gross.HTM stands between
    // einzeln.htm and ohne.htm. In eins.htm each link gives a star for its caption and a hash for
    // its image; the three links of einzeln.htm give one hash.
    EXPECT_EQ(result.output, expected::kBanner +                                   //
                                 "Datei: !einmal.htm" + expected::kNoImageLinks +  //
                                 "Datei: drei.htm##" + expected::stored(2, "drei.htm") +
                                 "Datei: eins.htm*#*#" + expected::stored(2, "eins.htm") +
                                 "Datei: einzeln.htm#" + expected::kOneImageLink +  //
                                 "Datei: gross.htm##" + expected::stored(2, "gross.htm") +
                                 "Datei: gr\xC3\x9Cn.htm##" +
                                 expected::stored(2, "gr\xC3\x9Cn.htm") + "Datei: leer.htm" +
                                 expected::kNoImageLinks +  //
                                 "Datei: ohne.htm" + expected::kNoImageLinks);
    EXPECT_EQ(result.exit_code, 0);
    // A send line appears for each page that was stored. Pages with one image or none are left
    // out, and quit closes the script.
    EXPECT_EQ(read_bytes(site / "kolibri.inp"),
              "send !!drei.htm\r\nsend !!eins.htm\r\nsend !!gross.htm\r\n"
              "send !!gr\xC3\x9Cn.htm\r\nquit\r\n");

    // The footer takes the place of </html> and the line end after it; everything before stays
    // byte for byte.
    EXPECT_EQ(read_bytes(site / "drei.htm"),
              "<html>\r\n<a href=\"bilder/a.jpg\">A</a>\r\n<a href=\"bilder/b.png\">B</a>\r\n" +
                  expected::footer(2, "drei.htm"));
    EXPECT_EQ(read_bytes(site / "!!drei.htm"),
              expected::image_page(
                  {expected::image_block("bilder/a.jpg"), expected::image_block("bilder/b.png")},
                  {"bilder/a.jpg", "bilder/b.png"}));
    // Neither the > nor the </a> ends the unquoted value, so both become part of the second
    // caption.
    EXPECT_EQ(read_bytes(site / "!!eins.htm"),
              expected::image_page({expected::image_block("e1.jpg", "Erstes"),
                                    expected::image_block("e2.jpg", "Zweites></a>")},
                                   {"e1.jpg", "e2.jpg"}));
    // The page keeps the name it has on disk; the tool's own names are lower case.
    EXPECT_EQ(read_bytes(site / "Gross.HTM"), "<A HREF=\"G1.png\">1</A><a href=\"g2.gif\">2</a>" +
                                                  expected::footer(2, "gross.htm"));
    EXPECT_EQ(
        read_bytes(site / "!!gross.htm"),
        expected::image_page({expected::image_block("G1.png"), expected::image_block("g2.gif")},
                             {"G1.png", "g2.gif"}));

    // The two bytes of the umlaut stay as they are in the generated names while the letters around
    // them are lower-cased.
    EXPECT_EQ(read_bytes(site / "GR\xC3\x9CN.htm"),
              "<A HREF=\"G1.png\">1</A><a href=\"g2.gif\">2</a>" +
                  expected::footer(2, "gr\xC3\x9Cn.htm"));
    EXPECT_TRUE(file_exists(site / "!!gr\xC3\x9Cn.htm"));
    // Pages that were not stored, or were not taken as pages at all, must keep every byte.
    EXPECT_EQ(read_bytes(site / "einzeln.htm"), one_thrice);
    EXPECT_EQ(read_bytes(site / "ohne.htm"), no_image);
    EXPECT_EQ(read_bytes(site / "!einmal.htm"), no_image);
    EXPECT_EQ(read_bytes(site / "leer.htm"), "");
    EXPECT_EQ(read_bytes(site / "!!alt.htm"), two_plain);
    EXPECT_EQ(read_bytes(site / "zit\"at.htm"), two_plain);

    // The two link lists and the transfer script remain after a completed run. bildfang.dir and
    // bildfang.img are not in the list, so they must be gone by then.
    std::vector<std::string> names = {
        "!!alt.htm", "!!drei.htm",      "!!eins.htm",        "!!gross.htm",  "!einmal.htm",
        "Gross.HTM", "GR\xC3\x9CN.htm", "!!gr\xC3\x9Cn.htm", "bildfang.lnk", "bildfang.lns",
        "drei.htm",  "eins.htm",        "einzeln.htm",       "kolibri.inp",  "leer.htm",
        "ohne.htm",  "ordner.htm",      "zit\"at.htm"};
    // entry_names sorts by bytes, so the expected names need the same order.
    std::sort(names.begin(), names.end());
    EXPECT_THAT(entry_names(site.path()), ElementsAreArray(names));
}

// Replaces the page b.htm after the listing is made, so that it is gone when its turn comes.
TEST(PageRun, PageGoneSinceTheListingIsSkippedAndTheRunGoesOn) {
    TempDir site;
    // The interpreter gets a directory of its own, so it does not show up among the files of the
    // site.
    TempDir tools;
    const fs::path interpreter = tools / "vanishing-interpreter";
    // The script hands its two arguments on to the recording interpreter first and removes b.htm
    // afterwards, and only for a command that starts with dir. The name is therefore in the
    // listing although the file is gone when the page is opened.
    write_bytes(interpreter, std::string("#!/bin/sh\n\"") + RECORD_INTERPRETER +
                                 "\" \"$1\" \"$2\"\ncase \"$2\" in dir*) rm -f b.htm ;; esac\n");
    // A file written through a stream is not executable, and the script has to be started as a
    // program.
    fs::permissions(interpreter, fs::perms::owner_all);
    const std::string two_images = "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a></html>";
    write_bytes(site / "a.htm", two_images);
    write_bytes(site / "b.htm", two_images);
    write_bytes(site / "c.htm", "<a href=\"c.jpg\">C</a>");
    Environment environment = base_environment();
    environment["COMSPEC"] = interpreter.string();

    const Result result = run({{"*.htm"}, site.path(), environment});

    // The missing page gets its own message, and c.htm after it is still read, which shows that
    // the run went on.
    EXPECT_EQ(result.output, expected::kBanner + "Datei: a.htm##" + expected::stored(2, "a.htm") +
                                 "Datei: b.htm" + expected::kUnreadable +  //
                                 "Datei: c.htm#" + expected::kOneImageLink);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(read_bytes(site / "kolibri.inp"), "send !!a.htm\r\nquit\r\n");
    EXPECT_FALSE(file_exists(site / "b.htm"));
    EXPECT_FALSE(file_exists(site / "!!b.htm"));
}

TEST(Scanner, CaptionOfALinkDroppedAtThePageEndServesTheNextPage) {
    TempDir site;
    // a.htm ends inside a link whose content has met an "alt=".
    write_bytes(site / "a.htm", "<html><a href=\"x.htm\"><img alt=\"Vom Vorgaenger\" src=k.jpg>");
    write_bytes(site / "b.htm",
                "<a href=\"b1.jpg\">eins</a>\r\n<a href=\"b2.jpg\"><img alt=Zwei src=z.jpg></a>\r\n"
                "</html>\r\n");

    const Result result = run({{"*.htm"}, site.path()});

    // The star after a.htm shows that the caption was met, although its link never closes and
    // counts no image. The first link of b.htm prints no star of its own.
    EXPECT_EQ(result.output, expected::kBanner + "Datei: a.htm*" + expected::kNoImageLinks +
                                 "Datei: b.htm#*#" + expected::stored(2, "b.htm"));
    // b1.jpg has no alt text and receives the caption left over from a.htm; b2.jpg has its own and
    // uses that one.
    EXPECT_EQ(read_bytes(site / "!!b.htm"),
              expected::image_page({expected::image_block("b1.jpg", "Vom Vorgaenger"),
                                    expected::image_block("b2.jpg", "Zwei")},
                                   {"b1.jpg", "b2.jpg"}));
}

TEST(Scanner, LinkListsHoldEveryLinkOfTheLastPage) {
    TempDir site;
    // Eight links, seven of them images. None of these names may turn up in the lists checked
    // below, which belong to b.htm alone.
    write_bytes(site / "a.htm",
                "<a href=\"alt1.jpg\">1</a><a href=\"alt2.jpg\">2</a><a href=\"alt.htm\">3</a>"
                "<a href=\"alt4.jpg\">4</a><a href=\"alt5.jpg\">5</a><a href=\"alt6.jpg\">6</a>"
                "<a href=\"alt7.jpg\">7</a><a href=\"alt8.jpg\">8</a></html>");
    // The links vary in one detail each: letter case, a further attribute, a blank after the
    // equals sign, a blank inside the name, an upper-case extension and repeats.
    write_bytes(site / "b.htm",
                "<a href=\"a.jpg\">1</a>\r\n"
                "<a href=\"kontakt.htm\" title=\"K\">2</a>\r\n"
                "<a href=\"A.jpg\">3</a>\r\n"
                "<a href= \"plan.png\">4</a>\r\n"
                "<a href=\"a.jpg\">5</a>\r\n"
                "<a href=\"mein bild.jpg\">6</a>\r\n"
                "<a href=\"x.JPG\">7</a>\r\n"
                "<a href=\"b.gif\">8</a>\r\n"
                "<a href=\"kontakt.htm\">9</a>\r\n"
                "</html>\r\n");

    const Result result = run({{"*.htm"}, site.path()});

    // Only two images count in b.htm: a.jpg, whose three spellings are one image, and b.gif. The
    // link to x.JPG gives no hash.
    EXPECT_EQ(result.output, expected::kBanner + "Datei: a.htm#######" +
                                 expected::stored(7, "a.htm") + "Datei: b.htm##" +
                                 expected::stored(2, "b.htm"));
    // Eight of the nine links are listed. The one with a blank before its quote yields no entry,
    // and "mein bild.jpg" is cut at the blank to mein.
    EXPECT_EQ(
        read_bytes(site / "bildfang.lnk"),
        "a.jpg\r\nkontakt.htm\r\nA.jpg\r\na.jpg\r\nmein\r\nx.JPG\r\nb.gif\r\nkontakt.htm\r\n");
    // Sorted with letters folded, equal keys in their order of the page.
    EXPECT_EQ(
        read_bytes(site / "bildfang.lns"),
        "a.jpg\r\nA.jpg\r\na.jpg\r\nb.gif\r\nkontakt.htm\r\nkontakt.htm\r\nmein\r\nx.JPG\r\n");
    // The image page lists seven names where the sorted list has eight: the two neighbouring
    // kontakt.htm entries become one. The three spellings of a.jpg all stay, because no two
    // neighbours among them are equal byte for byte.
    EXPECT_EQ(
        read_bytes(site / "!!b.htm"),
        expected::image_page({expected::image_block("a.jpg"), expected::image_block("b.gif")},
                             {"a.jpg", "A.jpg", "a.jpg", "b.gif", "kontakt.htm", "mein", "x.JPG"}));
}

// Padding to three digits makes the order by name the same as the order by number, so the names
// built in a loop up to 600 are already sorted.
std::string image_name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "i%03d.jpg", i);
    return name;
}

// The highest count that still works. Each link is a different image, so blocks and names grow in
// step and all 600 must appear on the image page.
TEST(Scanner, RegisterHoldsSixHundredImageLinksOfOnePage) {
    TempDir site;
    std::string links;
    std::vector<std::string> blocks;
    std::vector<std::string> names;
    for (int i = 1; i <= 600; ++i) {
        links += "<a href=\"" + image_name(i) + "\">x</a>\r\n";
        blocks.push_back(expected::image_block(image_name(i)));
        names.push_back(image_name(i));
    }
    write_bytes(site / "big.htm", links + "</html>\r\n");

    // The 614 characters fill seven rows of 80 and 54 columns of the eighth, so a line break is
    // expected before the message. The output is a pipe here, so no terminal does the wrapping.
    const Result result = run({{"*.htm"}, site.path()});

    // 14 + 600 characters leave the cursor in column 55: the message does not fit there.
    EXPECT_EQ(result.output, expected::kBanner + "Datei: big.htm" + std::string(600, '#') + "\r\n" +
                                 expected::stored(600, "big.htm"));
    EXPECT_EQ(read_bytes(site / "big.htm"), links + expected::footer(600, "big.htm"));
    EXPECT_EQ(read_bytes(site / "!!big.htm"), expected::image_page(blocks, names));
    EXPECT_EQ(read_bytes(site / "kolibri.inp"), "send !!big.htm\r\nquit\r\n");
}

TEST(Scanner, SixHundredFirstImageLinkEndsTheRun) {
    TempDir site;
    std::string links;
    std::string blocks;
    std::string list;
    for (int i = 1; i <= 601; ++i) {
        links += "<a href=\"" + image_name(i) + "\">x</a>\r\n";
        // The blocks stop at 600 but the list takes all 601 names: the last link is expected in
        // the link list although its image no longer fits the register.
        if (i <= 600) blocks += expected::image_block(image_name(i));
        list += image_name(i) + "\r\n";
    }
    const std::string page = links + "</html>\r\n";
    write_bytes(site / "big.htm", page);

    const Result result = run({{"*.htm"}, site.path()});

    // The address in the report is masked, since its digits are not part of what is tested. The
    // report follows the 600th hash, and the 601st link prints none.
    EXPECT_EQ(mask_failure_places(result.output), expected::kBanner + "Datei: big.htm" +
                                                      std::string(600, '#') +
                                                      expected::report(expected::kIndexOutOfRange));
    // The run ends with exit code 0 even after this error, so the failure has to be recognised by
    // the output.
    EXPECT_EQ(result.exit_code, 0);
    // The page must be untouched and without an image page, as the run stops before either is
    // written.
    EXPECT_EQ(read_bytes(site / "big.htm"), page);
    EXPECT_FALSE(file_exists(site / "!!big.htm"));
    // The transfer script exists but is empty; not even its quit line has been written.
    EXPECT_EQ(read_bytes(site / "kolibri.inp"), "");
    // The unfinished image file holds the opening line and the 600 finished blocks, without the
    // list of names or a closing part.
    EXPECT_EQ(read_bytes(site / "bildfang.img"), "<html>\r\n" + blocks);
    EXPECT_EQ(read_bytes(site / "bildfang.lnk"), list);
    // The listing is still there because the run ended before its working files were cleared away,
    // unlike in a completed run.
    EXPECT_TRUE(file_exists(site / "bildfang.dir"));
}

}  // namespace
}  // namespace bildfang::e2e
