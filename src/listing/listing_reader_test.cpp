#include "listing/listing_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace bildfang {
namespace {

struct Step {
    std::string line;
    std::optional<std::string> page_name;
    std::string listing_directory_after;
};

void run_steps(const std::vector<Step>& steps) {
    ListingReader reader;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.line);
        EXPECT_EQ(reader.take_line(step.line), step.page_name);
        EXPECT_EQ(reader.listing_directory(), step.listing_directory_after);
    }
}

TEST(ListingReader, WorkedExampleOfAnotherInterpreter) {
    run_steps({
        {" Datentr\x84ger in Laufwerk C: ist WEBSEITE", std::nullopt, ""},
        {" Seriennummer des Datentr\x84gers: 1A2B-3C4D", std::nullopt, ""},
        {" Verzeichnis von C:\\WEB", std::nullopt, "c:\\web"},
        {"", std::nullopt, "c:\\web"},
        {".              <DIR>        10.04.07  12:30 .", std::nullopt, "c:\\web"},
        {"..             <DIR>        10.04.07  12:30 ..", std::nullopt, "c:\\web"},
        {"INDEX    HTM         4.321  10.04.07  12:34 index.htm", "index.htm", "c:\\web"},
        {"SOMMER~1 HTM        12.345  09.04.07  18:02 Sommer Reise.htm", "sommer reise.htm",
         "c:\\web"},
        {"!!SOMM~1 HTM         8.765  09.04.07  18:05 !!sommer reise.htm", std::nullopt, "c:\\web"},
        {"BILDER         <DIR>        01.03.07  09:15 Bilder", std::nullopt, "c:\\web"},
        {"         3 Datei(en)                25.431 Bytes", std::nullopt, "c:\\web"},
        {"         3 Verzeichnis(se)     123.456.789 Bytes frei", std::nullopt, "c:\\web"},
    });
}

TEST(ListingReader, HeadersEntriesAndNames) {
    run_steps({
        // An entry before any header has an empty listing directory.
        {"A        HTM             0  10.04.07   9:05 A.htm", "a.htm", ""},
        {" Verzeichnis von A:\\", std::nullopt, "a:\\"},
        {"B        HTM           999  10.04.07   9:05 !b.htm", "!b.htm", "a:\\"},
        // Trailing blanks and national letters are part of the name; only A-Z are lowered.
        {"C        HTM         1.000  10.04.07   9:05 \x8E\x99 Seite  ", "\x8E\x99 seite  ",
         "a:\\"},
        {" Verzeichnis von .", std::nullopt, "."},
        // An entry whose name holds the header phrase sets the directory for itself too.
        {"X~1      HTM         1.000  10.04.07   9:05 Verzeichnis von x.htm",
         "verzeichnis von x.htm", "x.htm"},
        {"D        HTM         1.000  10.04.07   9:05 d.htm", "d.htm", "x.htm"},
        {" Verzeichnis von sub", std::nullopt, "sub"},
        {"E        HTM         1.000  10.04.07   9:05 <Dir>.htm", std::nullopt, "sub"},
        // An entry line that ends before the name column names no page.
        {"F        HTM         1.000  10.04.07   9:05", std::nullopt, "sub"},
        {"F        HTM         1.000  10.04.07   9:05 ", std::nullopt, "sub"},
        {"G        HTM         1.000  10.04.07  9:05  g.htm", std::nullopt, "sub"},
        // Names that no command line could quote are never handed on.
        {"H        HTM         1.000  10.04.07   9:05 h\".htm", std::nullopt, "sub"},
        {"I        HTM         1.000  10.04.07   9:05 i\x01.htm", std::nullopt, "sub"},
    });
}

TEST(ListingReader, DirectoryThatCannotBeQuotedYieldsNoPages) {
    run_steps({
        {" Verzeichnis von we\"b", std::nullopt, "we\"b"},
        {"A        HTM             0  10.04.07   9:05 a.htm", std::nullopt, "we\"b"},
    });
}

}  // namespace
}  // namespace bildfang
