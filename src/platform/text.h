// Text values of the system: byte strings of at most 32767 bytes, lower-casing of A-Z only.
#pragma once

#include <cstddef>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/site/ascii_case.h"

namespace bildfang {

inline constexpr std::size_t kTextLimitBytes = 32767;
inline constexpr char kBlank = ' ';
inline constexpr char kDoubleQuote = '"';
// A page's closing tag: where the scan of a page ends, and where its footer line goes.
inline constexpr std::string_view kClosingTag = "</html>";

// Only the letters A-Z become a-z; national letters and every other byte keep their value.
constexpr char lower_case(char c) {
    return ascii::lower(c);
}
inline std::string lower_case(std::string_view text) {
    return ascii::lower(text);
}

// Ends the run with error 5: a text value would grow past 32767 bytes.
[[noreturn]] void text_too_long(std::source_location where);

// Appends to a text value; a text that would grow past 32767 bytes ends the run with error 5.
// The scanner appends byte by byte, so this one is inline.
inline void append_text(std::string& text, char byte,
                        std::source_location where = std::source_location::current()) {
    if (text.size() >= kTextLimitBytes) text_too_long(where);
    text.push_back(byte);
}
void append_text(std::string& text, std::string_view more,
                 std::source_location where = std::source_location::current());

// Decimal digits of a count, without a leading blank.
std::string number_text(long long value);

}  // namespace bildfang
