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

// Where the annotated page cuts the page: the bytes it keeps from the start, and where the bytes
// after the closing tag begin.
struct PageCut {
    std::uint64_t kept_bytes = 0;
    std::optional<std::uint64_t> rest_offset;  // none for a page without a closing tag
};

// Copies the kept bytes of the work copy, then the footer line and CR LF; when the bytes from the
// rest offset on hold more than blanks, tabs, line ends and Ctrl-Z, they follow unchanged. Closes
// the annotated page; the work copy stays open, for the last looks at the page's bytes.
void write_annotated_page(ByteFile& work_copy, const PageCut& cut, TextWriter& annotated_page,
                          const FooterValues& values);

}  // namespace bildfang
