// The listing that the dir command writes: the German DOS 7 long-name layout, column for column.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/site/short_alias.h"

namespace bildfang::site {
class FolderState;
}

namespace bildfang::interpreter {

enum class EntryKind { file, directory };

struct ListingEntry {
    site::ShortAlias alias;
    std::string long_name;
    EntryKind kind = EntryKind::file;
    std::uint64_t size_bytes = 0;  // not shown for a directory
    std::tm modified{};            // local time
};

struct Listing {
    std::uint32_t serial_number = 0;
    std::string directory;  // as the header line names it
    std::vector<ListingEntry> entries;
    std::uint64_t free_bytes = 0;
    // False when the directory, there to be listed, could not be opened or read to its end: the
    // listing would leave out what it holds.
    bool complete = true;
};

// A number with '.' between groups of three digits: 1.456.128.
std::string with_thousands_separators(std::uint64_t value);

// One entry line without its line end: alias in columns 1-12, size ending in column 26 (or
// "<DIR>" in 16-20), date dd.mm.yy in 29-36, time in 38-43 with the hour padded by a blank and
// its ':' in column 41, the long name from column 45. A size too wide for columns 14-26 loses its
// separators and then its leading digits rather than push the time out of place.
std::string entry_line(const ListingEntry& entry);

// The whole listing, every line ended by CR LF: an empty line, volume and serial lines, the header
// line, an empty line, then the entry lines and the two totals lines, or "Datei nicht gefunden"
// when there are no entries. Only entry lines have a ':' in column 41: a header whose directory
// would put one there gets a doubled separator (or a leading "./"), which names the same directory.
std::string format_listing(const Listing& listing);

// Lists what the file specification names, as the dir command does: the entries of its
// directory part (the current directory when it has none) whose long names match its last part,
// or all entries of the directory that a specification without wildcards names. Blanks at either
// end of the specification are dropped; one of blanks alone (or empty) matches nothing. Left out
// are names DOS cannot show (a byte below 20h or one of "*/:<>?\|), names beginning with '.',
// symbolic links and anything but files and directories. Entries are in the order of their long
// names without regard to letter case; aliases are assigned over the whole directory, so they do
// not depend on the pattern.
//
// The text is made line by line, as format_listing would make it of all the entries, and handed
// to `write` in pieces of about 64 KiB: a folder of tens of thousands of pages is held neither as
// entries nor as a whole text. `write` says whether its piece went out; the first that did not
// ends the listing. `complete` is told what Listing::complete would say.
void write_listing(site::FolderState& folder, std::string_view file_specification, bool& complete,
                   const std::function<bool(std::string_view)>& write);

// The whole text that write_listing hands out.
std::string listing_text(site::FolderState& folder, std::string_view file_specification,
                         bool& complete);

}  // namespace bildfang::interpreter
