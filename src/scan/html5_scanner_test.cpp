/*
 * Runs the scanners over pages held in memory and compares what they report with what is expected:
 * link lines, image blocks, marks, register count and the end of the closing tag. One table of
 * cases serves two tests, a whole-page scan and a scan with one-byte reads, so a new row is tested
 * both ways. The byte window scanner is the second opinion: on generated pages in a plain style
 * both must report the same. Limits and short pages are checked by error number: 5 for a text that
 * is too long, 9 for a full register, 57 for a page shorter than its length. A page begins with
 * start_of_page, and scan_page calls after it add to one register until the next start_of_page.
 */
#include "scan/html5_scanner.h"

#include <gtest/gtest.h>

#include "failure_trap.h"
#include "scan/link_scanner.h"
#include "scan/scan_test_support.h"

namespace bildfang {
namespace {

using testing::ImageBlock;
using testing::MemoryPage;
using testing::OneByteAtATime;
using testing::RecordingOutput;

// What is left of a scan once its scanner is gone. The register count is copied out because scan()
// destroys the scanner on return.
struct Scan {
    RecordingOutput output;
    std::optional<std::uint64_t> end_position;
    int register_count = 0;
};

// Scans with a scanner of its own, so no case can depend on the one before it. Without a length
// the whole page is scanned; a smaller one makes the scanner stop there as if the page ended.
Scan scan(const std::string& page, std::optional<std::uint64_t> length = std::nullopt) {
    Html5Scanner scanner;
    MemoryPage source(page);
    Scan result;
    scanner.start_of_page();
    result.end_position = scanner.scan_page(source, length.value_or(page.size()), result.output);
    result.register_count = scanner.register_count();
    return result;
}

// One page and all that a scan of it must report. A row that leaves out end_position expects that
// no closing tag is found.
struct LinkCase {
    std::string name;
    std::string page;
    // The targets in page order, whether they are images or not and with repeats. An "a" without
    // href, or with an empty one, adds no line.
    std::vector<std::string> link_lines;
    // Target, caption and number. Only image links get a block, and only the first of those that
    // differ in nothing but letter case: IMG_0001.JPG and then img_0001.jpg give two link lines
    // but one block. Numbers run from 1 without gaps, so a link that gets no block uses up no
    // number.
    std::vector<ImageBlock> blocks;
    // The marks in the order they came: "*" when the first img in a link has an alt, even one
    // without a value, and "#" when the link ends and gets its block. A link to a.htm with a
    // captioned image therefore leaves "*" alone, and "*##" is a captioned image link followed by
    // one without caption.
    std::string marks;
    // Position of the ">" of the closing tag, counted from 1. In "<a href=a.jpg>A</HTML>" the
    // start tag takes 14 bytes, the A one and the closing tag seven, so it is 22. The tag counts
    // only when ">" follows the name directly: the row expecting 95 passes over "</html >", which
    // ends at 87, and stops at the "</html>" after it.
    std::optional<std::uint64_t> end_position = std::nullopt;
};

// The table is built at the first call and then shared by the tests that loop over it, so the
// reference stays valid until the program ends.
const std::vector<LinkCase>& link_cases() {
    // Two rows need tracing. In "<script><!--<script></script>...--></script>" the inner
    // "<script>" nests, so the first "</script>" only ends the nesting; "-->" ends the escaped
    // part, and the next "</script>" ends the element, which is why a.jpg and the "</html>" before
    // it are script text. And "<script/>" still opens a script, which swallows u.jpg, while
    // "<svg/>" opens nothing, so f.jpg right after it is a link.
    static const std::vector<LinkCase> cases = {
        {"attribute before href",
         R"(<a class="x" href="a.jpg">A</a><a id=b href="b.gif">B</a>)",
         {"a.jpg", "b.gif"},
         {{"a.jpg", "", 1}, {"b.gif", "", 2}},
         "##"},
        {"single quotes",
         "<a href='bild eins.png' title='\"'>x</a>",
         {"bild eins.png"},
         {{"bild eins.png", "", 1}},
         "#"},
        {"no quotes",
         "<a href=x.jpg target=_blank>x</a><a href=y.jpg>y</a>",
         {"x.jpg", "y.jpg"},
         {{"x.jpg", "", 1}, {"y.jpg", "", 2}},
         "##"},
        {"line breaks, tabs and white space around the value",
         "<a\r\n\thref\n=\f\" \tbilder/rose.jpg\r\n\"\n>R</a>",
         {"bilder/rose.jpg"},
         {{"bilder/rose.jpg", "", 1}},
         "#"},
        {"upper case tag and attribute",
         "<A HREF=\"Q.gif\"><IMG ALT=\"Q\"></A>",
         {"Q.gif"},
         {{"Q.gif", "Q", 1}},
         "*#"},
        {"extension in capitals",
         "<a href=\"IMG_0001.JPG\">1</a><a href=\"img_0001.jpg\">1</a>",
         {"IMG_0001.JPG", "img_0001.jpg"},
         {{"IMG_0001.JPG", "", 1}},
         "#"},
        {"query and fragment",
         "<a href=x.png?v=2>x</a><a href=x.svg#frag>s</a>"
         "<a href=x.png?v=3>x</a><a href=x.htm?a.jpg>h</a><a href=x#.gif>h</a>",
         {"x.png?v=2", "x.svg#frag", "x.png?v=3", "x.htm?a.jpg", "x#.gif"},
         {{"x.png?v=2", "", 1}, {"x.svg#frag", "", 2}, {"x.png?v=3", "", 3}},
         "###"},
        {"every image extension",
         "<a href=a.webp></a><a href=b.JPEG></a><a href=c.Gif></a>"
         "<a href=d.svg></a><a href=e.jpe></a><a href=webp></a>",
         {"a.webp", "b.JPEG", "c.Gif", "d.svg", "e.jpe", "webp"},
         {{"a.webp", "", 1}, {"b.JPEG", "", 2}, {"c.Gif", "", 3}, {"d.svg", "", 4}},
         "####"},
        {"comment",
         "<!-- <a href=\"c.jpg\">c</a> -- > </html> --><a href=d.jpg>d</a>"
         "<!--><a href=e.jpg>e</a><!---><a href=f.jpg>f</a><!-- --!><a href=g.jpg>g</a>",
         {"d.jpg", "e.jpg", "f.jpg", "g.jpg"},
         {{"d.jpg", "", 1}, {"e.jpg", "", 2}, {"f.jpg", "", 3}, {"g.jpg", "", 4}},
         "####"},
        {"script and style with fake links",
         "<script>if (a<b) document.write('<a href=\"s.jpg\"></a></html></script x>');</script>"
         "<STYLE type=text/css>a[href$=\".png\"]:after{content:\"<a href=t.png>\"}</style >"
         "<script/><a href=u.jpg></a></scripty></Script><a href=v.jpg>v</a>",
         {"v.jpg"},
         {{"v.jpg", "", 1}},
         "#"},
        {"'>' in a quoted value",
         R"(<a title="a>b" href="z.gif" alt='>'>z</a>)",
         {"z.gif"},
         {{"z.gif", "", 1}},
         "#"},
        {"unclosed link counts at the end",
         "<p><a href=\"offen.jpg\"><img alt=\"Offen\">",
         {"offen.jpg"},
         {{"offen.jpg", "Offen", 1}},
         "*#"},
        {"link closed by the next <a",
         "<a href=a.jpg><img alt=A><a href=b.jpg>B</a>",
         {"a.jpg", "b.jpg"},
         {{"a.jpg", "A", 1}, {"b.jpg", "", 2}},
         "*##"},
        {"a without href is no link but ends one",
         "<a href=a.jpg>A<a name=x><img alt=X></a><a href>leer</a><a hrefx=b.jpg>b</a>",
         {"a.jpg"},
         {{"a.jpg", "", 1}},
         "#"},
        {"the first href counts",
         "<a href=a.jpg HREF=b.jpg>A</a>",
         {"a.jpg"},
         {{"a.jpg", "", 1}},
         "#"},
        {"caption from the first img only",
         "<a href=r.jpg><b alt=no>x</b><img src=r_k.jpg alt=\"  Rote Rose \"><img alt=Zwei></a>"
         "<a href=s.jpg><img src=s_k.jpg><img alt=S></a><a href=t.jpg><img alt></a>",
         {"r.jpg", "s.jpg", "t.jpg"},
         {{"r.jpg", "Rote Rose", 1}, {"s.jpg", "", 2}, {"t.jpg", "", 3}},
         "*##*#"},
        {"no caption carries over",
         "<a href=a.htm><img alt=Vorher></a><a href=b.jpg>B</a>",
         {"a.htm", "b.jpg"},
         {{"b.jpg", "", 1}},
         "*#"},
        {"character references stay as written",
         "<a href=\"a&amp;b.jpg\"><img alt='&quot;'>",
         {"a&amp;b.jpg"},
         {{"a&amp;b.jpg", "&quot;", 1}},
         "*#"},
        {"double quote in a text",
         "<a href='a\"b.jpg'><img alt='Er sagte \"ja\"'></a>",
         {"a\"b.jpg"},
         {{"a\"b.jpg", "Er sagte \"ja\"", 1}},
         "*#"},
        {"same image in other letter case",
         "<a href=A.jpg></a><a href=a.JPG></a>",
         {"A.jpg", "a.JPG"},
         {{"A.jpg", "", 1}},
         "#"},
        {"closing tag ends the scan and the open link",
         "<a href=a.jpg>A</HTML><a href=b.jpg>",
         {"a.jpg"},
         {{"a.jpg", "", 1}},
         "#",
         22},
        {"closing tag in a comment, script, style or value does not count",
         "<!--</html>--><script></html></script><style></html></style><a title=\"</html>\">"
         "</html >x</html>",
         {},
         {},
         "",
         95},
        {"a '<' that begins no tag",
         "a < b <3 <<a href=a.jpg>a</a <a href=b.jpg>",
         {"a.jpg"},
         {{"a.jpg", "", 1}},
         "#"},
        {"tags whose names only begin like a or html",
         "<abbr href=a.jpg>a</abbr><area href=b.jpg>"
         "</htmlx></html5>",
         {},
         {},
         ""},
        {"character references read for the image test, the texts kept as written",
         "<a href='x.jpg&#35;frag'></a><a href='bild&#63;.jpg'></a><a href='M&#252;nchen.jpg'></a>"
         "<a href='a&#46;jpg'></a><a href='&num;b.jpg'></a><a href='c&period;png'></a>"
         "<a href='d.gif&quest;v=1'></a><a href='e&#x2E;JPG'></a><a href='f.jpg&Tab;'></a>"
         "<a href='g.jp&#103;'></a><a href='h&#x2ejpg'></a><a href='i&amp;#35;.jpg'></a>"
         "<a href='j.png&#x23'></a><a href='k&#;l.jpg'></a><a href='m.jpg&ampx'></a>"
         "<a href='n&#x110000;.jpg'></a><a href='o&#X3f;.jpg'></a><a href='p.jpg&#32;'></a>",
         {"x.jpg&#35;frag", "bild&#63;.jpg", "M&#252;nchen.jpg", "a&#46;jpg", "&num;b.jpg",
          "c&period;png", "d.gif&quest;v=1", "e&#x2E;JPG", "f.jpg&Tab;", "g.jp&#103;", "h&#x2ejpg",
          "i&amp;#35;.jpg", "j.png&#x23", "k&#;l.jpg", "m.jpg&ampx", "n&#x110000;.jpg",
          "o&#X3f;.jpg", "p.jpg&#32;"},
         {{"x.jpg&#35;frag", "", 1},
          {"M&#252;nchen.jpg", "", 2},
          {"a&#46;jpg", "", 3},
          {"c&period;png", "", 4},
          {"d.gif&quest;v=1", "", 5},
          {"e&#x2E;JPG", "", 6},
          {"f.jpg&Tab;", "", 7},
          {"g.jp&#103;", "", 8},
          {"h&#x2ejpg", "", 9},
          {"j.png&#x23", "", 10},
          {"n&#x110000;.jpg", "", 11},
          {"p.jpg&#32;", "", 12}},
         "############"},
        {"elements whose text holds no tags",
         "<title><a href=a.jpg></html></title><TEXTAREA><a href=b.jpg></textareax></TEXTAREA >"
         "<xmp><a href=c.jpg></xmp/><iframe><a href=d.jpg></iframe><noembed><a href=e.jpg>"
         "</noembed><noframes><a href=f.jpg></noframes><noscript><a href=g.jpg></noscript>"
         "<a href=h.jpg>",
         {"g.jpg", "h.jpg"},
         {{"g.jpg", "", 1}, {"h.jpg", "", 2}},
         "##"},
        {"plaintext to the end of the page",
         "<a href=a.jpg><plaintext></plaintext><a href=b.jpg></html>",
         {"a.jpg"},
         {{"a.jpg", "", 1}},
         "#"},
        {"script with escaped parts",
         "<script><!--<script></script><a href=a.jpg></html>--></script><a href=b.jpg></a>"
         "<script><!--<SCRIPT>--></script><a href=c.jpg></a><script><!-- </script>"
         "<a href=d.jpg></a><script><!--<scripts></script><a href=e.jpg>",
         {"b.jpg", "c.jpg", "d.jpg", "e.jpg"},
         {{"b.jpg", "", 1}, {"c.jpg", "", 2}, {"d.jpg", "", 3}, {"e.jpg", "", 4}},
         "####"},
        {"template contents",
         "<a href=a.jpg><template><a href=b.jpg><img alt=T></a></html><template></template>"
         "<svg></template><img alt=A></a><template><a href=c.jpg>",
         {"a.jpg"},
         {{"a.jpg", "A", 1}},
         "*#"},
        {"svg and math hold no links of their own",
         "<svg><a href=a.jpg></a><a xlink:href=b.jpg></a></html><svg></svg><title></title>"
         "<![CDATA[</svg><a href=c.jpg>]]></svg><a href=d.jpg></a><math><a href=e.jpg></math>"
         "<svg/><a href=f.jpg></a><svg><font><a href=g.jpg></font></svg><a href=h.jpg>",
         {"d.jpg", "f.jpg", "h.jpg"},
         {{"d.jpg", "", 1}, {"f.jpg", "", 2}, {"h.jpg", "", 3}},
         "###"},
        {"HTML tags that end svg and math",
         "<svg><g><p><a href=a.jpg></a><math><mrow><b><a href=b.jpg></a>"
         "<svg><font color=red><a href=c.jpg></a><svg></p><a href=d.jpg></a>"
         "<a href=e.jpg><svg><img alt=E>",
         {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"},
         {{"a.jpg", "", 1},
          {"b.jpg", "", 2},
          {"c.jpg", "", 3},
          {"d.jpg", "", 4},
          {"e.jpg", "E", 5}},
         "####*#"},
        {"places for HTML inside svg and math",
         "<svg><foreignObject><a href=a.jpg></a></foreignObject><a href=x.jpg></a>"
         "<desc><a href=b.jpg></a></desc><title><a href=c.jpg></a></title></svg>"
         "<math><mi><a href=d.jpg></a></mi><a href=y.jpg></a><mtext><mglyph><a href=z.jpg>"
         "</mglyph></mtext><annotation-xml><svg><foreignObject><a href=e.jpg>",
         {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"},
         {{"a.jpg", "", 1}, {"b.jpg", "", 2}, {"c.jpg", "", 3}, {"d.jpg", "", 4}, {"e.jpg", "", 5}},
         "#####"},
        {"a link left open in a place for HTML",
         // Its "a" element stays the place's innermost: the end tags of the place and of the svg
         // are ignored; the end tag of an element around the link closes it, and the place ends.
         "<math><mi><a href=a.jpg>A</mi></math><a href=b.jpg><img alt=B></a></math>"
         "<svg><foreignObject><div><a href=c.jpg><b>x</b></div></foreignObject><a href=d.jpg>"
         "</svg><a href=e.jpg></a><svg><desc><a href=f.jpg></svg></a></desc></svg>"
         "<a href=g.jpg></html>",
         {"a.jpg", "b.jpg", "c.jpg", "e.jpg", "f.jpg", "g.jpg"},
         {{"a.jpg", "", 1},
          {"b.jpg", "B", 2},
          {"c.jpg", "", 3},
          {"e.jpg", "", 4},
          {"f.jpg", "", 5},
          {"g.jpg", "", 6}},
         "#*#####",
         249},
        {"an a without href left open in a place for HTML, and in a template",
         "<svg><foreignObject><a name=x>A</foreignObject></svg><a href=a.jpg></a>"
         "<template><svg><desc><a>x</template><a href=b.jpg></a></html>",
         {"a.jpg", "b.jpg"},
         {{"a.jpg", "", 1}, {"b.jpg", "", 2}},
         "##"},
        {"CDATA outside svg and math is a bogus comment",
         "<![CDATA[<a href=a.jpg>]]><a href=b.jpg>",
         {"b.jpg"},
         {{"b.jpg", "", 1}},
         "#"},
        {"doctype and processing instruction",
         "<!DOCTYPE html><?xml a='<a href=x.jpg>'?>"
         "<a href=y.jpg>",
         {"y.jpg"},
         {{"y.jpg", "", 1}},
         "#"},
    };
    return cases;
}

TEST(Html5Scanner, LinkForms) {
    for (const LinkCase& row : link_cases()) {
        // The page is part of the trace because the name alone does not show which bytes led to a
        // failure.
        SCOPED_TRACE(row.name + ": " + row.page);
        const Scan result = scan(row.page);
        EXPECT_EQ(result.output.link_lines, row.link_lines);
        EXPECT_EQ(result.output.blocks, row.blocks);
        EXPECT_EQ(result.output.marks, row.marks);
        // Each block stands for one entry in the register, so a repeated image must add neither.
        EXPECT_EQ(result.register_count, static_cast<int>(row.blocks.size()));
        EXPECT_EQ(result.end_position, row.end_position);
        // The search for the closing tag reads the page as the scan does, without its links.
        Html5Scanner finder;
        MemoryPage source(row.page);
        // The finder is new and has had no start_of_page: the search must not need one. In rows
        // without a closing tag both sides are empty, so a search that finds a tag in a comment or
        // a script fails here too.
        EXPECT_EQ(finder.find_closing_tag(source, row.page.size()), row.end_position);
    }
}

// The read buffer's borders fall anywhere in a page: a byte at a time must scan as a whole page.
TEST(Html5Scanner, ByteByByteReadsScanAsWholePages) {
    for (const LinkCase& row : link_cases()) {
        SCOPED_TRACE(row.name);
        Html5Scanner scanner;
        // With a border after each byte, a name, a quoted value or the "</html>" itself is spread
        // over many reads. Nothing may be decided by looking ahead in the buffer; what has matched
        // so far must be kept in the tokenizer's state.
        OneByteAtATime source(row.page);
        RecordingOutput output;
        scanner.start_of_page();
        EXPECT_EQ(scanner.scan_page(source, row.page.size(), output), row.end_position);
        EXPECT_EQ(output.link_lines, row.link_lines);
        EXPECT_EQ(output.blocks, row.blocks);
        EXPECT_EQ(output.marks, row.marks);
    }
}

TEST(Html5Scanner, NothingCarriesOverToTheNextPage) {
    Html5Scanner scanner;
    // The first page stops with a link open, a caption in hand, a.jpg registered and the tokenizer
    // inside a script. If the script state stayed, the second page would be script text without
    // links; if the opening tag in the script were continued, x.jpg would become a link.
    const std::vector<std::string> pages = {"<a href=a.jpg><img alt=A><script><a href=",
                                            "x.jpg></a><a href=b.jpg>b</a><a href=a.jpg>"};
    std::vector<RecordingOutput> outputs(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        MemoryPage source(pages[i]);
        scanner.start_of_page();
        // The first page has no closing tag, so its open link is ended by the end of the page and
        // still reported.
        scanner.scan_page(source, source.length(), outputs[i]);
    }
    EXPECT_EQ(outputs[0].link_lines, std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(outputs[1].link_lines, (std::vector<std::string>{"b.jpg", "a.jpg"}));
    // a.jpg was already registered on the first page. That it gets a block here, with number 2,
    // shows that the register began empty, and the empty captions show that the "A" of the first
    // page is gone.
    EXPECT_EQ(outputs[1].blocks, (std::vector<ImageBlock>{{"b.jpg", "", 1}, {"a.jpg", "", 2}}));
    EXPECT_EQ(scanner.register_count(), 2);
}

// The page run may scan a page only up to a place it found, and look for the closing tag first.
TEST(Html5Scanner, PrefixScanAndClosingTagSearch) {
    const std::string page =
        "<!-- </html> --><a href=a.jpg>A</a><a href=b.jpg>B<a href=c.jpg>"
        "</html>\r\n<a href=d.jpg>";
    // The comment takes 16 bytes, the first link 19 and "<a href=b.jpg>B" 15, so this is offset 50
    // and the prefix below ends after "<a hr".
    const std::uint64_t b_link_end = page.find("<a href=c.jpg>");
    const Scan prefix = scan(page, b_link_end + 5);  // cut inside the next tag: no tag there
    // b.jpg is still open where the prefix ends, and the end of the prefix closes it. The started
    // tag for c.jpg is dropped.
    EXPECT_EQ(prefix.output.link_lines, (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(prefix.end_position, std::nullopt);

    Html5Scanner scanner;
    MemoryPage source(page);
    // Searching with the line break skips the "</html>" in the comment, which a space follows. The
    // tag starts at offset 64, so its last byte is the 71st.
    const std::uint64_t closing_end = page.find("</html>\r\n") + 7;
    EXPECT_EQ(scanner.find_closing_tag(source, page.size()), closing_end);
    // One byte less cuts off the ">", and a tag without it does not count.
    EXPECT_EQ(scanner.find_closing_tag(source, closing_end - 1), std::nullopt);

    // Looking for the closing tag leaves a scan begun before it untouched.
    RecordingOutput output;
    // The only start_of_page for the two scans below. The second scan therefore goes on with the
    // register of the first, and the search between them must not clear it.
    scanner.start_of_page();
    MemoryPage first("<a href=x.jpg>");
    scanner.scan_page(first, first.length(), output);
    EXPECT_EQ(scanner.find_closing_tag(source, page.size()), closing_end);
    EXPECT_EQ(scanner.scan_page(source, page.size(), output), closing_end);
    EXPECT_EQ(output.link_lines, (std::vector<std::string>{"x.jpg", "a.jpg", "b.jpg", "c.jpg"}));
    // x.jpg from the first scan, then a.jpg, b.jpg and c.jpg. The link to d.jpg stands after the
    // closing tag and is not reached.
    EXPECT_EQ(scanner.register_count(), 4);
}

TEST(ByteWindowScanner, ClosingTagSearchFindsWhatTheScanEndsAt) {
    // Near misses such as "</htm" followed by the real tag, a page with no tag, an empty one, and
    // two longer than 65536 bytes. In the last, 65533 bytes of text leave room for just "</h"
    // before a border at 65536.
    const std::vector<std::string> pages = {
        "",
        "</html>",
        "<a href=\"x.jpg\"><!-- </HTML> -->",
        "<</<//</htm</HtMl>",
        "no tag",
        std::string(70000, '<') + "</html>" + std::string(10, 'x'),
        std::string(65533, 'x') + "</html>",  // the tag across the read buffer's border
    };
    for (const std::string& page : pages) {
        // Two of the pages have more than 65000 bytes, so only their beginning goes into the
        // trace.
        SCOPED_TRACE(page.substr(0, 40));
        std::unique_ptr<PageScanner> scanner = make_page_scanner(ScanMode::kByteWindows);
        MemoryPage source(page);
        RecordingOutput output;
        // The search comes before start_of_page, on a scanner that has scanned nothing yet.
        const auto found = scanner->find_closing_tag(source, page.size());
        scanner->start_of_page();
        EXPECT_EQ(found, scanner->scan_page(source, page.size(), output));
    }
}

TEST(PageScanner, APageShorterThanItsLengthEndsTheRunWithADeviceError) {
    // A page that got shorter while it was read: each reading, and each one's closing tag search,
    // stops with the device error rather than scanning what is not there, in the first read
    // buffer or a later one.
    const struct {
        std::string page;
        // The length claimed for the page, longer than what is there: 30 for 21 bytes, 70020 for
        // 70014, and 1 for an empty page. The second row runs out only after 70000 bytes have been
        // read without trouble.
        std::uint64_t length;
    } rows[] = {
        {"<a href=\"a.jpg\">a</a>", 30},
        {std::string(70000, 'x') + "<a href=b.jpg>", 70020},
        {"", 1},
    };
    for (const ScanMode mode : {ScanMode::kByteWindows, ScanMode::kHtml5}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::to_string(row.length) + (mode == ScanMode::kHtml5 ? " html5" : ""));
            // Made anew for each row, so that a scan broken off by the error leaves nothing behind
            // for the next one.
            std::unique_ptr<PageScanner> scanner = make_page_scanner(mode);
            MemoryPage source(row.page);
            RecordingOutput output;
            scanner->start_of_page();
            EXPECT_EQ(
                testing::error_number_of([&] { scanner->scan_page(source, row.length, output); }),
                57);
            EXPECT_EQ(testing::error_number_of([&] { scanner->find(source, row.length); }), 57);
        }
    }
}

// Pages in the plain style: <a href="..."> with lower-case extensions, a quoted alt of one image
// per link, every link closed. Both scanners must read them alike.
std::string plain_style_page(std::uint32_t& seed) {
    // A linear congruential generator whose multiplication wraps at 32 bits. The upper 16 bits are
    // returned because the low bits of such a generator repeat after few steps. The seed is the
    // caller's, so each page goes on where the last one stopped and the whole series is the same
    // in each run.
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    static const char* const kExtensions[] = {".jpg", ".gif", ".png", ".jpeg"};
    // What stands between two links. None of these holds a link or a closing tag; the last has a
    // "<" that begins no tag.
    static const char* const kBetween[] = {
        "", " ", "\r\n", " <p>Text</p> ", "<br>\n", "<b>fett</b>", "<!-- Notiz -->", "< >"};
    std::string page = "<html><body>\r\n";
    // From 0 to 29 links, so pages without any occur as well.
    const std::uint32_t links = next() % 30;
    for (std::uint32_t i = 0; i < links; ++i) {
        // 0 is a link to a page, 1 an image in a folder with a capital letter, 2 one with an
        // attribute after href, 3 and 5 one with a captioned image inside, 4 one with a second
        // image after that.
        const std::uint32_t kind = next() % 6;
        // Ten numbers and four extensions make only 40 image names, so repeats are common, and the
        // register has to drop them in both scanners.
        std::string link = "b/" + std::to_string(next() % 10);
        link += kind == 0 ? ".htm" : kExtensions[next() % 4];
        // "B/3.jpg" beside "b/3.jpg" is the same image in another letter case.
        if (kind == 1) link[0] = 'B';
        page += "<a href=\"" + link + "\"" + (kind == 2 ? " target=\"_blank\">" : ">");
        if (kind >= 3) page += "<img src=\"k.jpg\" alt=\"Bild " + std::to_string(i) + "\">";
        // A second image without alt, which must leave the caption of the first as it is.
        if (kind == 4) page += "<img src=\"k.jpg\">";
        page += "Bild</a>";
        page += kBetween[next() % 8];
    }
    // About one page in four has no closing tag. The link that may follow then belongs to the
    // page; after a closing tag it must not be reported.
    if (next() % 4 != 0) page += "</html>";
    if (next() % 3 == 0) page += "\r\n<!-- danach --> <a href=\"nach.jpg\">n</a>";
    return page;
}

// Both scanners are kept for all 300 pages, so the test also depends on start_of_page clearing
// what the page before left. The fixed seed makes a failure repeatable, and the trace shows the
// page.
TEST(Html5Scanner, PlainStylePagesReadAsTheByteWindowScannerReadsThem) {
    std::uint32_t seed = 11;
    std::unique_ptr<PageScanner> windows = make_page_scanner(ScanMode::kByteWindows);
    Html5Scanner tags;
    for (int run = 0; run < 300; ++run) {
        const std::string page = plain_style_page(seed);
        SCOPED_TRACE(page);
        MemoryPage source(page);
        RecordingOutput by_windows;
        RecordingOutput by_tags;
        windows->start_of_page();
        tags.start_of_page();
        // Both scans read the same source, each from its beginning. ASSERT ends the test at the
        // first page read differently, instead of reporting all that follow.
        ASSERT_EQ(tags.scan_page(source, page.size(), by_tags),
                  windows->scan_page(source, page.size(), by_windows));
        ASSERT_EQ(by_tags.link_lines, by_windows.link_lines);
        ASSERT_EQ(by_tags.blocks, by_windows.blocks);
        ASSERT_EQ(by_tags.marks, by_windows.marks);
        ASSERT_EQ(tags.register_count(), windows->register_count());
    }
}

TEST(Html5Scanner, RegisterHoldsSixHundredDistinctImageLinks) {
    std::string page;
    for (int i = 1; i <= 600; ++i) page += "<a href='b" + std::to_string(i) + ".GIF'>x</a>";
    // b1.GIF in other letters, met when the register is full. A known link needs no new entry, so
    // it must pass without an error.
    page += "<a href=B1.gif>dup</a>";
    EXPECT_EQ(scan(page).register_count, 600);

    // The 601st distinct image finds no room and must stop the run with error 9.
    page += "<a href=b601.gif>x</a>";
    Scan result;
    EXPECT_EQ(testing::error_number_of([&] { result = scan(page); }), 9);
}

TEST(Html5Scanner, TextsPastTheLimitEndTheRun) {
    // The longest text allowed, measured after the white space at both ends is dropped.
    const std::string limit(32767, 'a');
    struct Row {
        std::string page;
        int error_number;
    };
    // Where 5 is expected, the trimmed text has 32768 bytes. In the row with " b" these are 32766
    // letters, the space and the b: white space counts once something follows it. The row with
    // 40000 spaces at the end passes, since nothing does. The href and alt limits are tested
    // separately, and the last row has 65534 bytes each in title and src, which are not collected.
    const std::vector<Row> rows = {
        {"<a href=\"  " + limit + " \t\">", 0},  // white space at the ends does not count
        {"<a href=\"" + limit + std::string(40000, ' ') + "\">", 0},
        {"<a href=\"" + limit + "b\">", 5},
        {"<a href=\"" + limit.substr(1) + " b\">", 5},
        {"<a href=x><img alt='" + limit + "'>", 0},
        {"<a href=x><img alt='" + limit + "b'>", 5},
        // Values that are not taken have no limit.
        {"<a title='" + limit + limit + "' href=x><img src='" + limit + limit + "'>", 0},
    };
    for (const Row& row : rows) {
        // The size tells the rows apart well enough; the pages themselves would fill the log.
        SCOPED_TRACE(row.page.size());
        EXPECT_EQ(testing::error_number_of([&] { scan(row.page); }), row.error_number);
    }
}

}  // namespace
}  // namespace bildfang
