/*
 * Runs LinkScanner over pages held in memory and compares link lines, marks, image blocks and end
 * position with what the byte rules give. Tables cover single pages; further tests cover what
 * passes from one page to the next, tags cut by a chunk's end, and the limits of the register and
 * the texts. Generated pages check that the way the reads cut a page does not change the result. A
 * scanner gets start_of_page() before a page, and what that call leaves alone, such as the caption
 * text, reaches the next page.
 */
#include "scan/link_scanner.h"

#include <gtest/gtest.h>

#include "failure_trap.h"
#include "scan/scan_test_support.h"

namespace bildfang {
namespace {

using namespace std::string_literals;
using testing::ImageBlock;
using testing::MemoryPage;
using testing::OneByteAtATime;
using testing::RecordingOutput;

// What one page produced; end_position stays nullopt when the scan met no closing tag.
struct ScanResult {
    RecordingOutput output;
    std::optional<std::uint64_t> end_position;
};

// Scans pages one after the other with one scanner, as a run does.
std::vector<ScanResult> scan_run(const std::vector<std::string>& pages) {
    // One scanner serves all the pages, so a caption left over from one page can show up in the
    // results of a later one. The outputs are separate, which shows the page a line or block came
    // from.
    LinkScanner scanner;
    std::vector<ScanResult> results(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        MemoryPage page(pages[i]);
        scanner.start_of_page();
        results[i].end_position = scanner.scan_page(page, page.length(), results[i].output);
    }
    return results;
}

// A page and everything its scan must write: the lines and blocks in order, and the marks as one
// string, "*" for an "alt=" in link content and "#" for a newly registered image.
struct LinkCase {
    std::string page;
    std::vector<std::string> link_lines;
    std::vector<ImageBlock> blocks;
    std::string marks;
};

// Several rows turn on where an address ends. In <a href=x.jpg>Bild</a> und <a href="y.gif"> the
// first address has no quote and runs past ">" and "</a>" to the blank; the next "<a href=" then
// starts a new link, so x.jpg gets no line. Starting a link clears the address but not the
// caption, which is how b.jpg comes by "Erstes Bild" from the link before it.
TEST(LinkScanner, LinksOfOnePage) {
    const std::vector<LinkCase> cases = {
        {"<a href=\"bilder/rose.jpg\"><img src=\"bilder/rose_k.jpg\" alt=\"Rote Rose\" "
         "border=0></a>",
         {"bilder/rose.jpg"},
         {{"bilder/rose.jpg", "Rote Rose", 1}},
         "*#"},
        {"<a href=fotos/haus.gif target=_blank><img src=haus_k.gif alt=Haus></a>",
         {"fotos/haus.gif"},
         {{"fotos/haus.gif", "Haus></a>", 1}},
         "*#"},
        {"<a href=\"seite2.htm\" title=\"weiter\">weiter</a>", {"seite2.htm"}, {}, ""},
        {"<a href= \"plan.png\">Plan</a>", {}, {}, ""},
        {"<a href=\"a.jpg\"><img alt=\"Erstes Bild\" src=\"a_k.jpg\"><a href=\"b.jpg\">B</a>",
         {"b.jpg"},
         {{"b.jpg", "Erstes Bild", 1}},
         "*#"},
        {"<a href=x.jpg>Bild</a> und <a href=\"y.gif\">Y</a>", {"y.gif"}, {{"y.gif", "", 1}}, "#"},
        // The fixed texts in any letter case.
        {"<A HREF=\"q.GIF\"><IMG ALT=\"Q\"></A>", {"q.GIF"}, {}, "*"},
        {"<A hReF=\"q.gif\"><IMG aLt=Q></a>", {"q.gif"}, {{"q.gif", "Q></a>", 1}}, "*#"},
        // No link without exactly "<a href=".
        {"<a  href=\"a.jpg\">A</a><a title=x href=\"b.jpg\">B</a><a\nhref=\"c.jpg\">C</a>",
         {},
         {},
         ""},
        // Empty content completes; an "alt=" in the opening tag is not seen.
        {"<a href=\"q.gif\"></a>", {"q.gif"}, {{"q.gif", "", 1}}, "#"},
        {"<a href=\"r.gif\" alt=\"Rose\">r</a>", {"r.gif"}, {{"r.gif", "", 1}}, "#"},
        // Two "alt=": two marks, the caption follows the second; visible text counts too.
        {"<a href=\"s.png\">alt=eins alt=\"zwei drei\"</a>",
         {"s.png"},
         {{"s.png", "zwei drei", 1}},
         "**#"},
        // A single-quoted address runs on to the next blank.
        {"<a href='x.jpg'>X</a> <b>y</a>", {"'x.jpg'>X</a>"}, {}, ""},
        // Duplicates and case variants: every completion gives its line, one block.
        {"<a href=\"a.jpg\">1</a><a href=\"A.jpg\">2</a><a href=\"a.jpg\">3</a>",
         {"a.jpg", "A.jpg", "a.jpg"},
         {{"a.jpg", "", 1}},
         "#"},
        {"<a href=\"x.JPG\">1</a><a href=\"b.jpeg\">2</a><a href=\"c.jpe\">3</a>",
         {"x.JPG", "b.jpeg", "c.jpe"},
         {{"b.jpeg", "", 1}},
         "#"},
        // A quoted address that spans two lines keeps its line break.
        {"<a href=\"a\r\nb.gif\">x</a>", {"a\r\nb.gif"}, {{"a\r\nb.gif", "", 1}}, "#"},
        // Binary bytes go through the rules like any other.
        {"\0\xff<a href=\"n\0.gif\">\x1a</a>"s, {"n\0.gif"s}, {{"n\0.gif"s, "", 1}}, "#"},
        // A "<" right before the one that begins a link, or one followed by anything but "a"
        // or "/", begins nothing itself.
        {"<<a href=\"d.gif\">D</a><x<a href=\"e.gif\">E</a>< a href=\"f.gif\">F</a>",
         {"d.gif", "e.gif"},
         {{"d.gif", "", 1}, {"e.gif", "", 2}},
         "##"},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.page);
        // The vector is a temporary that dies with this statement, so its element is moved into a
        // value of its own and not bound to a reference.
        ScanResult result = std::move(scan_run({c.page})[0]);
        EXPECT_EQ(result.output.link_lines, c.link_lines);
        EXPECT_EQ(result.output.blocks, c.blocks);
        EXPECT_EQ(result.output.marks, c.marks);
        // None of the pages holds "</html>", so each scan has to run to the end.
        EXPECT_EQ(result.end_position, std::nullopt);
    }
}

// Positions count from 1 and name the ">" of the tag, so "</html>" alone gives 7. In the row with
// the open link, the opening tag takes 16 bytes, the "a" one and the closing tag seven, which
// makes 24; the scan returns there, before "</a>" could complete the link.
TEST(LinkScanner, EndPositionIsTheLastByteOfTheFirstClosingTag) {
    const struct {
        std::string page;
        std::optional<std::uint64_t> end;
        std::size_t lines;
    } cases[] = {
        {"", std::nullopt, 0},
        {"</html>", 7, 0},
        {"</HTML><a href=\"a.gif\">a</a>", 7, 0},
        {"<p>x</p></Html>\r\n</html>", 15, 0},
        {"<<</</html>", 11, 0},
        {"<b></b>< /html></html>", 22, 0},
        // Inside an open link the closing tag ends the scan too; the link is dropped.
        {"<a href=\"a.gif\">a</html></a>", 24, 0},
        {"<a href=\"a.gif\">a</a></body></html>", 35, 1},
        {"<html><body>no tag", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        ScanResult result = std::move(scan_run({c.page})[0]);
        EXPECT_EQ(result.end_position, c.end);
        EXPECT_EQ(result.output.link_lines.size(), c.lines);
    }
}

TEST(LinkScanner, CaptionOfADroppedLinkCarriesToTheNextPage) {
    std::vector<ScanResult> results = scan_run({
        "<a href=\"a.jpg\"><img alt=\"Vom Vorgaenger\" src=\"a_k.jpg\"></html>",
        "<a href=\"b.gif\">B</a><a href=\"c.gif\">C</a><a href=\"d.gif\" ><img alt=Eigen></a>",
    });
    // The "*" is written as soon as "alt=" is complete, so it stands even though the link never
    // ends.
    EXPECT_EQ(results[0].output.marks, "*");
    EXPECT_TRUE(results[0].output.link_lines.empty());
    EXPECT_EQ(results[1].output.blocks,
              (std::vector<ImageBlock>{
                  {"b.gif", "Vom Vorgaenger", 1}, {"c.gif", "", 2}, {"d.gif", "Eigen></a>", 3}}));
}

TEST(LinkScanner, StartOfPageEmptiesTheWindowsAndTheRegister) {
    // "<a hr" at the end of one page and "ef=" at the start of the next make no link.
    std::vector<ScanResult> results = scan_run({
        "<a href=\"x.gif\">x</a><a href=\"y.gif\">y</a><a hr",
        "ef=\"z.gif\">z</a><a href=\"x.gif\">x</a></ht",
        "ml>",
    });
    EXPECT_EQ(results[0].output.blocks.size(), 2u);
    // z.gif has no line because its "<a href=" was split between the pages. x.gif was registered
    // on the first page too, yet it gets a block with number 1 again since the register was
    // emptied.
    EXPECT_EQ(results[1].output.link_lines, std::vector<std::string>{"x.gif"});
    EXPECT_EQ(results[1].output.blocks, (std::vector<ImageBlock>{{"x.gif", "", 1}}));
    // "</ht" and "ml>" would make a closing tag if the end window outlived the page.
    EXPECT_EQ(results[2].end_position, std::nullopt);
}

TEST(LinkScanner, LinksAcrossReadBuffers) {
    // A link that straddles the scanner's read chunks is found like any other.
    std::string page(64 * 1024 - 5, 'x');
    // With 64 * 1024 - 5 bytes ahead of it, "<a hr" ends exactly at byte 65536 and "ef=" comes
    // after it.
    page += "<a href=\"mitte.png\">m</a>";
    // The filler is longer than 64 * 1024 bytes, so the second link lies beyond a whole further
    // stretch of that length without any "<".
    page += std::string(70 * 1024, 'y');
    page += "<a href=\"ende.png\">e</a></html>";
    MemoryPage source(page);
    LinkScanner scanner;
    RecordingOutput output;
    scanner.start_of_page();
    EXPECT_EQ(scanner.scan_page(source, source.length(), output), page.size());
    EXPECT_EQ(output.link_lines, (std::vector<std::string>{"mitte.png", "ende.png"}));
    EXPECT_EQ(scanner.register_count(), 2);
}

TEST(LinkScanner, TextBetweenTagsNeverHidesATagOrMakesOne) {
    // The scanner passes over text without a "<" quickly; a tag begun just before such text, cut
    // by a read chunk's end, or with text between its parts must come out as byte by byte.
    const std::string chunk_end(64 * 1024, '.');
    // The first link begins right after byte 65536 - before. At 0 it starts just behind the 64 KiB
    // border; at 1 only its "<" lies before the border, and at 20 everything up to its "</a>"
    // does. The values between put the border after every byte of the opening tag.
    for (std::size_t before = 0; before <= 20; ++before) {
        SCOPED_TRACE(before);
        std::string page = chunk_end.substr(before);
        // The first "<" of the pair begins nothing; the second must still be seen as the start of
        // a link. The blank after zwei.png ends the unquoted address, so the ">" can open the
        // content.
        page += "<a href=\"eins.gif\">1</a>" + std::string(300, ' ') + "<<A HREF=zwei.png >z</a>";
        // At the "=" the last eight bytes are seven "f" and the "=", so no link starts, although
        // "<a href" did occur.
        page += "<a hre" + std::string(40, 'f') + "=\"nie.gif\">n</a>";
        page += "<a href=\"drei.jpg\"><img alt=\"Drei\">" + std::string(100, '-') + "</a>";
        // The run of "l" spoils the first closing tag, leaving the last one to end the scan. The
        // 10 + before blanks make up for the filler cut off at the front, so the page has the same
        // length in every round.
        page += "</htm" + std::string(20, 'l') + ">" + std::string(10 + before, ' ') + "</HTML>";
        ScanResult result = std::move(scan_run({page})[0]);
        EXPECT_EQ(result.output.link_lines,
                  (std::vector<std::string>{"eins.gif", "zwei.png", "drei.jpg"}));
        EXPECT_EQ(result.output.blocks.size(), 3u);
        EXPECT_EQ(result.output.blocks.back().caption, "Drei");
        EXPECT_EQ(result.end_position, page.size());
    }
}

// Pages made of the pieces the scanner watches for, in any order and letter case.
std::string generated_page(std::uint32_t& seed) {
    // Some pieces are whole texts, others only parts or near misses: "aLt" followed by "=" makes
    // an "alt=", "</a" followed by ">" ends a link, and "<a  href=" with two blanks starts none.
    static const char* const kPieces[] = {"<a href=",
                                          "<A HREF=",
                                          "<a  href=",
                                          "\"",
                                          " ",
                                          ">",
                                          "alt=",
                                          "ALT=",
                                          "aLt",
                                          "=",
                                          "</a>",
                                          "</A>",
                                          "</a",
                                          "</html>",
                                          "</HTML>",
                                          "</htm",
                                          "<",
                                          "<<",
                                          "<b>",
                                          "</b>",
                                          "<img src=",
                                          "bild.jpg",
                                          "Foto.GIF",
                                          "seite.htm",
                                          "x.png?a=b",
                                          "a",
                                          "l",
                                          "t",
                                          "/",
                                          "\r\n",
                                          "Text ",
                                          "mehr Text ohne Zeichen ",
                                          "<p>",
                                          "<br>",
                                          "<td align=center>"};
    std::string page;
    // A linear congruential step; the unsigned product wraps modulo 2^32. The caller's seed is
    // changed, so successive calls give different pages, yet the same sequence on every run of the
    // test. The upper 16 bits are used because the low bits of such a generator repeat after short
    // periods.
    seed = seed * 1103515245u + 12345u;
    // Gives 0 to 119 pieces, so a page may be empty, and it can never hold enough links to fill
    // the register's 600 places.
    const std::uint32_t pieces = (seed >> 16) % 120;
    for (std::uint32_t i = 0; i < pieces; ++i) {
        seed = seed * 1103515245u + 12345u;
        page += kPieces[(seed >> 16) % (sizeof kPieces / sizeof kPieces[0])];
    }
    return page;
}

// Two scanners read the same bytes from differently behaving sources and must agree after every
// page. Three pages go through the same pair, so state that outlives start_of_page(), such as a
// leftover caption, is compared as well.
TEST(LinkScanner, WholeChunksScanAsOneByteAtATime) {
    std::uint32_t seed = 7;
    for (int run = 0; run < 400; ++run) {
        LinkScanner chunked;
        LinkScanner bytewise;
        for (int page_number = 0; page_number < 3; ++page_number) {
            const std::string page = generated_page(seed);
            // The page text goes into the failure message, so a differing page can be copied into
            // a test of its own.
            SCOPED_TRACE("run " + std::to_string(run) + ", page " + std::to_string(page_number) +
                         ": " + page);
            MemoryPage whole(page);
            OneByteAtATime single(page);
            RecordingOutput chunked_output;
            RecordingOutput bytewise_output;
            chunked.start_of_page();
            bytewise.start_of_page();
            const auto chunked_end = chunked.scan_page(whole, page.size(), chunked_output);
            const auto bytewise_end = bytewise.scan_page(single, page.size(), bytewise_output);
            // ASSERT ends the test at the first difference. With EXPECT, the pages that follow
            // could fail merely because the two scanners carried different state into them.
            ASSERT_EQ(chunked_end, bytewise_end);
            ASSERT_EQ(chunked_output.marks, bytewise_output.marks);
            ASSERT_EQ(chunked_output.link_lines, bytewise_output.link_lines);
            ASSERT_EQ(chunked_output.blocks, bytewise_output.blocks);
            ASSERT_EQ(chunked.register_count(), bytewise.register_count());
        }
    }
}

// The page is scanned twice, by separate scanners: first with exactly 600 distinct images and one
// repeat, then with one more distinct image that no longer fits.
TEST(LinkScanner, RegisterHoldsSixHundredDistinctImageLinks) {
    std::string page;
    for (int i = 1; i <= 600; ++i) page += "<a href=\"b" + std::to_string(i) + ".gif\">x</a>";
    // Lower-cased this is b1.gif, which is registered already. It gets a line but needs no place,
    // so it does no harm in a full register.
    page += "<a href=\"B1.gif\">dup</a>";
    ScanResult full = std::move(scan_run({page})[0]);
    EXPECT_EQ(full.output.blocks.size(), 600u);
    EXPECT_EQ(full.output.marks, std::string(600, '#'));

    page += "<a href=\"b601.gif\">x</a>";
    RecordingOutput output;
    MemoryPage source(page);
    LinkScanner scanner;
    scanner.start_of_page();
    EXPECT_EQ(testing::error_number_of([&] { scanner.scan_page(source, source.length(), output); }),
              9);
    // 600 links, the repeated B1.gif and b601.gif make 602 lines. The line goes out before the
    // register is asked and the "#" only after it, so the marks stay at 600.
    EXPECT_EQ(output.link_lines.size(), 602u);  // the 601st line is written before the failure
    EXPECT_EQ(output.marks, std::string(600, '#'));
}

// The limit applies to the collected text with its quotes, before any trimming.
TEST(LinkScanner, TextsPastTheLimitEndTheRun) {
    // The opening quote and 32765 letters are 32766 stored bytes. The closing quote makes 32767,
    // and the ">" after it is not stored. With the extra "b" the closing quote would be byte
    // 32768, and the run ends with error 5.
    const std::string address = "<a href=\"" + std::string(32765, 'a');
    for (const auto& [tail, expected] : std::vector<std::pair<std::string, int>>{
             {"\">x</a>", 0},  // 32767 bytes: the last allowed
             {"b\">x</a>", 5},
         }) {
        SCOPED_TRACE(expected);
        MemoryPage source(address + tail);
        // A new scanner for each case starts with empty texts and an empty register, so the
        // failing case cannot affect another.
        LinkScanner scanner;
        RecordingOutput output;
        scanner.start_of_page();
        EXPECT_EQ(
            testing::error_number_of([&] { scanner.scan_page(source, source.length(), output); }),
            expected);
    }
}

}  // namespace
}  // namespace bildfang
