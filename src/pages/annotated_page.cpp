#include "pages/annotated_page.h"

#include "platform/text.h"

namespace bildfang {
namespace {

constexpr std::uint64_t kClosingTagBytes = 7;  // "</html>"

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
    const std::uint64_t kept = end_position ? *end_position - kClosingTagBytes : work_copy.size();
    annotated_page.write_from(work_copy, 0, kept);
    annotated_page.write_line(footer_line(values));
    annotated_page.close();
    work_copy.close();
}

}  // namespace bildfang
