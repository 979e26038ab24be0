// Picks the page names out of a DOS 7 long-name listing, one line at a time, and keeps the
// directory that the header line above the entries names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bildfang {

class ListingReader {
  public:
    // Takes one listing line (without its line end). A header line sets the listing directory;
    // an entry line yields its long name, lower-cased, unless that begins with "!!". A line that
    // ends before the name column, or a name or directory that no command line could quote (a
    // double quote or a byte below 20h), yields nothing.
    std::optional<std::string> take_line(std::string_view line);

    // Lower case; empty until a header line has been read.
    const std::string& listing_directory() const { return listing_directory_; }

  private:
    std::string listing_directory_;
};

// True when the text could stand between the double quotes of a command line.
bool quotable_in_command_line(std::string_view text);

}  // namespace bildfang
