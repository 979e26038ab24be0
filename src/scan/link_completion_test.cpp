/*
 * Checks the two trimming functions and the image test against tables of raw texts, then sends
 * links through the byte-window completion with one register and a recording output. The tables
 * pin down where a quote or a blank ends a text. The last test shows that a line needs only a
 * non-empty link text, while a mark and a block also need an image that is new to the register.
 */
#include "scan/link_completion.h"

#include <gtest/gtest.h>

#include "scan/scan_test_support.h"

namespace bildfang {
namespace {

// A leading blank empties the link, since the cut falls at position 0. A blank inside the quotes
// cuts as well: "mein bild.jpg" leaves mein, which is no image.
TEST(LinkCompletion, AddressTrimming) {
    const struct {
        std::string address;
        std::string link;
        bool image;
    } cases[] = {
        {"\"bilder/rose.jpg\"", "bilder/rose.jpg", true},
        {"fotos/haus.gif target=_blank", "fotos/haus.gif", true},
        {"\"seite2.htm\" title=\"weiter\"", "seite2.htm", false},
        {" \"plan.png\"", "", false},
        {"\"mein bild.jpg\"", "mein", false},
        {"\"X.JPG\"", "X.JPG", false},
        {"\"bild.jpeg\"", "bild.jpeg", true},
        {"\".gif\"", ".gif", true},
        {"gif", "gif", false},
        {"rose.jpg?x=1", "rose.jpg?x=1", false},
        {"rose.jpg#oben", "rose.jpg#oben", false},
        {"bild.JPEG", "bild.JPEG", false},
        {"\"\"", "", false},
        {"\"", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(trim_address(c.address), c.link);
        EXPECT_EQ(is_image_link(trim_address(c.address)), c.image);
    }
}

// Blanks survive only in a quoted caption. Where the ending character is absent, find() returns
// npos and substr() keeps the whole rest, as in Haus></a>.
TEST(LinkCompletion, CaptionTrimming) {
    const struct {
        std::string text;
        std::string caption;
    } cases[] = {
        {"\"Rote Rose\" border=0></a>", "Rote Rose"},
        {"Haus rechts></a>", "Haus"},
        {"Haus></a>", "Haus></a>"},
        {"\"offen></a>", "offen></a>"},
        {"\"\"></a>", ""},
        {"", ""},
        {" Haus", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trim_caption(c.text), c.caption);
    }
}

TEST(LinkCompletion, RegistersEachImageOncePerPageInItsFirstLetterCase) {
    LinkRegister link_register;
    testing::RecordingOutput output;
    complete_byte_window_link("\"a.jpg\"", "\"Erstes\"", link_register, output);
    // Equals a.jpg once lower-cased, so it adds a line but no mark, block or number.
    complete_byte_window_link("A.jpg", "", link_register, output);
    complete_byte_window_link("seite.htm", "", link_register, output);
    complete_byte_window_link(" leer.gif", "", link_register, output);
    complete_byte_window_link("b.png", "Zweites Bild", link_register, output);
    EXPECT_EQ(output.link_lines,
              (std::vector<std::string>{"a.jpg", "A.jpg", "seite.htm", "b.png"}));
    EXPECT_EQ(output.marks, "##");
    EXPECT_EQ(output.blocks,
              (std::vector<testing::ImageBlock>{{"a.jpg", "Erstes", 1}, {"b.png", "Zweites", 2}}));
    // Two entries are registered by now; without the reset the count below would be 3.
    link_register.reset();
    complete_byte_window_link("A.JPG.gif", "", link_register, output);
    EXPECT_EQ(link_register.count(), 1);
}

}  // namespace
}  // namespace bildfang
