#include <gtest/gtest.h>

#include "pages/annotated_page.h"
#include "pages/image_page.h"
#include "pages/publish.h"
#include "temp_dir.h"

namespace bildfang {
namespace {

using testing::TempDir;

TEST(ImagePage, BlocksWithAndWithoutCaption) {
    TempDir dir(true);
    TextWriter page;
    page.open("bildfang.img", OpenMode::kWritingEmptied);
    add_image_block(page, "bilder/haus.jpg", "Unser Haus", 1);
    add_image_block(page, "bilder/garten.gif", "", 2);
    add_image_block(page, "a&b<\".png", "   ", 3);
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
    page.open("bildfang.img", OpenMode::kWritingEmptied);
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
    EXPECT_EQ(footer_line({600, "x y.htm", true, "1.11", address}),
              "<br><small>Alle 600 Bilderlinks in Originalgr&ouml;&szlig;e finden Sie "
              "<a href=\"!!x y.htm\">hier</a> (dauert!), hergestellt mit "
              "<a href=\"http://www.example.invalid/bf/\" target=\"_blank\">BILDFANG</a> "
              "1.11</small></html>");
}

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
        EXPECT_EQ(copy_target(place, "!!" + c.page), c.image_target);
        EXPECT_EQ(send_line(place, c.page), c.send);
    }
}

}  // namespace
}  // namespace bildfang
