#include "pages/annotated_page.h"

#include <algorithm>
#include <vector>

#include "pages/footer_text.h"
#include "platform/text.h"

namespace bildfang {
namespace {

constexpr std::size_t kLookAheadBytes = 64 * 1024;

bool is_page_end_filler(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n' || byte == '\x1a';
}

// Whether the bytes from `offset` to the end hold anything but blanks, tabs, line ends and
// Ctrl-Z: then the first closing tag was not the page's end (one in a comment or a script string,
// or a comment after it), and what follows it is part of the page.
bool holds_text_from(ByteFile& work_copy, std::uint64_t offset, std::uint64_t size) {
    std::vector<char> chunk(
        static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, kLookAheadBytes)));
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
    using namespace footer_text;
    std::string line(kOpening);
    line += ' ';
    line += number_text(values.register_count);
    line += kCountFollows;
    line += kLinkOpening;
    line += kImagePagePrefix;
    line += values.page_name;
    line += '"';
    if (!values.no_open) line += kNewWindow;
    line += kImageLinkEnd;
    line += kLinkOpening;
    line += values.home_page_address;
    line += '"';
    line += kNewWindow;
    line += kHomeLinkEnd;
    line += values.version_text;
    line += kClosing;
    line += kClosingTag;
    return line;
}

void write_annotated_page(ByteFile& work_copy, const PageCut& cut, TextWriter& annotated_page,
                          const FooterValues& values) {
    const std::uint64_t size = work_copy.size_at_open();
    annotated_page.write_from(work_copy, 0, cut.kept_bytes);
    annotated_page.write_line(footer_line(values));
    // Text after the closing tag is never lost: it follows the footer line unchanged.
    if (cut.rest_offset && holds_text_from(work_copy, *cut.rest_offset, size)) {
        annotated_page.write_from(work_copy, *cut.rest_offset, size - *cut.rest_offset);
    }
    annotated_page.close();
}

}  // namespace bildfang
