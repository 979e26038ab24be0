/*
 * Pins the dir listing byte for byte: single entry lines, the digit grouping, whole listings, and
 * the rule that a colon in column 41 marks an entry line. Column n is index n - 1 of the line, so
 * the checks look at index 40 for the colon and index 44 for the long name. Expected texts are
 * written out in full, and the two helpers build entries from plain numbers, so nothing here
 * depends on the disk, the clock or the time zone.
 */
#include "platform/interpreter/dir_listing.h"

#include <gtest/gtest.h>

namespace bildfang::interpreter {

// The interpreter stands on the site room: its descriptors, copies and names.
using namespace bildfang::site;
namespace {

// Takes calendar values as people write them: tm counts years from 1900 and months from 0, so 2007
// and 4 become 107 and 3. Seconds, weekday and the daylight saving flag stay zero, and nothing
// normalises the result, so the arguments must already be a valid date.
std::tm local_time(int year, int month, int day, int hour, int minute) {
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    return time;
}

ListingEntry file(std::string base, std::string extension, std::string name, std::uint64_t size,
                  std::tm modified = local_time(2007, 4, 10, 9, 5)) {
    // Initialised by position, so the order must match the members of ListingEntry: alias, long
    // name, kind, size, time.
    return ListingEntry{
        {std::move(base), std::move(extension)}, std::move(name), EntryKind::file, size, modified};
}

struct LineCase {
    ListingEntry entry;
    std::string_view line;
};

TEST(EntryLine, ColumnsForSizesTimesAndDirectories) {
    // ....+....1....+....2....+....3....+....4....+....5
    const LineCase cases[] = {
        {file("A", "HTM", "a.htm", 0), "A        HTM             0  10.04.07   9:05 a.htm"},
        {file("B", "HTM", "b.htm", 999), "B        HTM           999  10.04.07   9:05 b.htm"},
        {file("C", "HTM", "c.htm", 1000), "C        HTM         1.000  10.04.07   9:05 c.htm"},
        {file("RIESIG~1", "DAT", "Riesige Datei.dat", 4294967295u),
         "RIESIG~1 DAT 4.294.967.295  10.04.07   9:05 Riesige Datei.dat"},
        // Too wide with separators: the digits alone; wider still: clipped at the left.
        {file("SPARSE", "", "sparse", 99999999999u),
         "SPARSE         99999999999  10.04.07   9:05 sparse"},
        {file("SPARSE", "", "sparse", 1000000000000u),
         "SPARSE       1000000000000  10.04.07   9:05 sparse"},
        {file("SPARSE", "", "sparse", 9223372036854775807u),
         "SPARSE       2036854775807  10.04.07   9:05 sparse"},
        {ListingEntry{
             {"BILDER", ""}, "Bilder", EntryKind::directory, 4096, local_time(2007, 3, 1, 9, 15)},
         "BILDER         <DIR>        01.03.07   9:15 Bilder"},
        {file("INDEX", "HTM", "index.htm", 4321, local_time(2007, 4, 10, 12, 34)),
         "INDEX    HTM         4.321  10.04.07  12:34 index.htm"},
        {file("MITTER~1", "TXT", "Mitternacht.txt", 1, local_time(1999, 12, 31, 0, 7)),
         "MITTER~1 TXT             1  31.12.99   0:07 Mitternacht.txt"},
        {file("SPAET", "", "sp\x84t", 12345, local_time(2000, 1, 2, 23, 59)),
         "SPAET               12.345  02.01.00  23:59 sp\x84t"},
        {file("SOMMER~1", "HTM", "Sommer Reise.htm ", 12),
         "SOMMER~1 HTM            12  10.04.07   9:05 Sommer Reise.htm "},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.entry.long_name);
        const std::string line = entry_line(c.entry);
        EXPECT_EQ(line, c.line);
        // An ASSERT, since line[40] and substr(44) below need a line this long; substr throws when
        // its start lies past the end.
        ASSERT_GE(line.size(), 45u);
        EXPECT_EQ(line[40], ':');
        // Compares through to the end of the line, so the trailing blank of "Sommer Reise.htm "
        // must survive.
        EXPECT_EQ(line.substr(44), c.entry.long_name);
    }
}

// The last value is the largest a 64-bit size can have: 20 digits, which leaves a first group of
// two.
TEST(WithThousandsSeparators, GroupsOfThree) {
    EXPECT_EQ(with_thousands_separators(0), "0");
    EXPECT_EQ(with_thousands_separators(999), "999");
    EXPECT_EQ(with_thousands_separators(1000), "1.000");
    EXPECT_EQ(with_thousands_separators(123456789), "123.456.789");
    EXPECT_EQ(with_thousands_separators(18446744073709551615u), "18.446.744.073.709.551.615");
}

TEST(FormatListing, WholeListingWithTotals) {
    Listing listing;
    listing.serial_number = 0x1A2B3C4D;
    listing.directory = "web";
    listing.free_bytes = 123456789;
    listing.entries = {
        ListingEntry{
            {"BILDER", ""}, "Bilder", EntryKind::directory, 0, local_time(2007, 3, 1, 9, 15)},
        file("INDEX", "HTM", "index.htm", 4321, local_time(2007, 4, 10, 12, 34)),
        file("SOMMER~1", "HTM", "Sommer Reise.htm", 12345, local_time(2007, 4, 9, 18, 2)),
    };
    // The byte total 16.666 is 4321 + 12345, and the directory is counted on the second totals
    // line only. The escape \x84 ends before the "g" because that is no hexadecimal digit; a
    // letter from a to f there would be read as part of it.
    EXPECT_EQ(format_listing(listing),
              "\r\n"
              " Datentr\x84ger in Laufwerk C: hat keine Bezeichnung\r\n"
              " Seriennummer des Datentr\x84gers: 1A2B-3C4D\r\n"
              " Verzeichnis von web\r\n"
              "\r\n"
              "BILDER         <DIR>        01.03.07   9:15 Bilder\r\n"
              "INDEX    HTM         4.321  10.04.07  12:34 index.htm\r\n"
              "SOMMER~1 HTM        12.345  09.04.07  18:02 Sommer Reise.htm\r\n"
              "         2 Datei(en)                16.666 Bytes\r\n"
              "         1 Verzeichnis(se)     123.456.789 Bytes frei\r\n");
}

// The small serial number checks that both halves are padded with zeros to four digits. Without
// entries the message stands in place of both totals lines.
TEST(FormatListing, NothingMatchedGivesFileNotFound) {
    Listing listing;
    listing.serial_number = 0x00000ABC;
    listing.directory = ".";
    EXPECT_EQ(format_listing(listing),
              "\r\n"
              " Datentr\x84ger in Laufwerk C: hat keine Bezeichnung\r\n"
              " Seriennummer des Datentr\x84gers: 0000-0ABC\r\n"
              " Verzeichnis von .\r\n"
              "\r\n"
              "Datei nicht gefunden\r\n");
}

// Every line but the entry lines must stay clear of ':' in column 41, or the listing reader
// would take it for a page.
void expect_only_entries_have_colon_in_column_41(const std::string& listing,
                                                 std::size_t entry_count) {
    std::size_t start = 0;
    std::size_t colons = 0;
    while (start < listing.size()) {
        const std::size_t end = listing.find("\r\n", start);
        // Must stop the helper: npos + 2 wraps round to 1, and the loop would start over without
        // end. ASSERT leaves only this function, not the test that called it.
        ASSERT_NE(end, std::string::npos);
        const std::string line = listing.substr(start, end - start);
        // The length test comes first because the empty lines and other short ones have no index
        // 40.
        if (line.size() > 40 && line[40] == ':') {
            ++colons;
            EXPECT_EQ(line.find("Verzeichnis von"), std::string::npos) << line;
        }
        start = end + 2;
    }
    // Equality catches both faults: a foreign line with a colon there, and an entry line that lost
    // its own.
    EXPECT_EQ(colons, entry_count);
}

TEST(FormatListing, HeaderNeverHasAColonInColumn41) {
    struct HeaderCase {
        std::string directory;
        std::string header;
    };
    // " Verzeichnis von " is 17 columns: the directory's 24th byte lands in column 41.
    const std::string colons(26, ':');
    // In the first case the colon is byte 24, so one more separator moves it to column 42. In the
    // second it is byte 25 already and the name stays as it is. The third has no separator to
    // double and gets "./". In the last, colons fill bytes 3 to 28, so any fewer than 23
    // separators would still leave one on byte 24.
    const HeaderCase cases[] = {
        {"/mnt/abcdefghijklmnop/r:s", " Verzeichnis von /mnt/abcdefghijklmnop//r:s"},
        {"/mnt/abcdefghijklmnopqrs:t", " Verzeichnis von /mnt/abcdefghijklmnopqrs:t"},
        {"abcdefghijklmnopqrstuvw:x", " Verzeichnis von ./abcdefghijklmnopqrstuvw:x"},
        {"a\\" + colons, " Verzeichnis von a" + std::string(23, '\\') + colons},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.directory);
        Listing listing;
        listing.directory = c.directory;
        listing.entries = {file("A", "HTM", "a.htm", 0)};
        const std::string text = format_listing(listing);
        // The line ends on both sides make this match the whole header line, so a separator too
        // many fails as well.
        EXPECT_NE(text.find("\r\n" + c.header + "\r\n"), std::string::npos) << text;
        expect_only_entries_have_colon_in_column_41(text, 1);
    }
}

// Uses the widest numbers the fields can be given: three sizes whose sum exceeds 64 bits, and the
// largest free space. Only the place of the colons is checked, not the totals printed.
TEST(FormatListing, TotalsAndFixedLinesStayClearOfColumn41) {
    Listing listing;
    listing.serial_number = 0xFFFFFFFF;
    listing.directory = "C:";
    listing.free_bytes = 18446744073709551615u;
    for (int i = 0; i < 3; ++i) {
        listing.entries.push_back(file("X", "", "x", 9223372036854775807u));
    }
    expect_only_entries_have_colon_in_column_41(format_listing(listing), 3);
}

}  // namespace
}  // namespace bildfang::interpreter
