// Footer lines that an earlier run of this tool left in a page, right before its closing tag:
// a later run drops them, so that annotating a page again changes nothing.
#pragma once

#include <cstddef>
#include <string_view>

namespace bildfang {

// A footer line longer than this is none of this tool's: its page name, home-page address and
// version text would be longer than any build wrote them.
inline constexpr std::size_t kFooterLineLimitBytes = 4096;

// Where the footer lines that `text` ends with begin: one or more, one right after the other,
// each "<br><small>Alle", a blank, a count, the fixed text, the image page link (to "!!" and any
// name, with or without a new-window target), the home-page link (any address) and a version
// text (any text of the line without a "<", empty or with blanks), ending with "</small>" (the
// footer line without its "</html>"). Returns text.size() when
// text does not end with one. Only a line of kFooterLineLimitBytes or fewer counts, so the answer
// for a footer never depends on how much of what stands before it is handed in.
std::size_t earlier_footers_start(std::string_view text);

// The length of the footer line (without its "</html>") that `text` begins with, the same line
// earlier_footers_start finds where it ends a text; 0 when text begins with none.
std::size_t footer_line_length(std::string_view text);

}  // namespace bildfang
