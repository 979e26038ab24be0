// The annotated page: the page's bytes before its first "</html>", then the footer line that
// links to the image page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace bildfang {

struct FooterValues {
    int register_count = 0;
    std::string_view page_name;
    bool no_open = false;  // the option noopen: the image page opens in the same window
    std::string_view version_text;
    std::string_view home_page_address;
};

// The footer line without its CR LF.
std::string footer_line(const FooterValues& values);

// Copies positions 1 to end position - 7 of the work copy (every byte when the page has no
// closing tag), then the footer line and CR LF; when the bytes after the closing tag hold more
// than blanks, tabs, line ends and Ctrl-Z, they follow unchanged. Closes the annotated page and
// the work copy.
void write_annotated_page(ByteFile& work_copy, std::optional<std::uint64_t> end_position,
                          TextWriter& annotated_page, const FooterValues& values);

}  // namespace bildfang
