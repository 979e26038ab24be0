#include "pages/annotated_page.h"

#include <algorithm>
#include <vector>

#include "platform/text.h"

namespace bildfang {
namespace {

constexpr std::uint64_t kClosingTagBytes = 7;  // "</html>"
constexpr std::size_t kLookAheadBytes = 64 * 1024;

bool is_page_end_filler(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n' || byte == '\x1a';
}

// Whether the bytes from `offset` to the end hold anything but blanks, tabs, line ends and
// Ctrl-Z: then the first closing tag was not the page's end (one in a comment or a script string,
// or a comment after it), and what follows it is part of the page.
bool holds_text_from(ByteFile& work_copy, std::uint64_t offset, std::uint64_t size) {
    std::vector<char> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, kLookAheadBytes)));
    while (offset < size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, chunk.size()));
        const std::size_t got = work_copy.read_at(offset, chunk.data(), want);
        if (got == 0) return false;
        for (std::size_t i = 0; i < got; ++i) {
            if (!is_page_end_filler(chunk[i])) return true;
        }
        offset += got;
    }
    return false;
}

}  // namespace

std::string footer_line(const FooterValues& values) {
    std::string line = "<br><small>Alle";
    line += ' ';
    line += number_text(values.register_count);
    line += " Bilderlinks in Originalgr&ouml;&szlig;e finden Sie ";
    line += "<a href=\"";
    line += "!!";
    line += values.page_name;
    line += '"';
    if (!values.no_open) line += " target=\"_blank\"";
    line += ">hier</a> (dauert!), hergestellt mit ";
    line += "<a href=\"";
    line += values.home_page_address;
    line += '"';
    line += " target=\"_blank\"";
    line += ">BILDFANG</a> ";
    line += values.version_text;
    line += "</small></html>";
    return line;
}

void write_annotated_page(ByteFile& work_copy, std::optional<std::uint64_t> end_position,
                          TextWriter& annotated_page, const FooterValues& values) {
    // A page without a closing tag keeps every byte; the footer follows them.
    const std::uint64_t size = work_copy.size_at_open();
    const std::uint64_t kept = end_position ? *end_position - kClosingTagBytes : size;
    annotated_page.write_from(work_copy, 0, kept);
    annotated_page.write_line(footer_line(values));
    // Text after the closing tag is never lost: it follows the footer line unchanged.
    if (end_position && holds_text_from(work_copy, *end_position, size)) {
        annotated_page.write_from(work_copy, *end_position, size - *end_position);
    }
    annotated_page.close();
    work_copy.close();
}

}  // namespace bildfang
