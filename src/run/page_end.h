// Where a page ends for the page run: how far the scan reads it, and how the annotated page cuts
// it. Footer lines that earlier runs left right before the first closing tag are dropped with the
// tag and the line end after it, as if they had never been there; so are those that end a page
// without a closing tag.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "pages/annotated_page.h"
#include "scan/closing_tag.h"
#include "scan/page_scanner.h"
#include "scan/scan_output.h"

namespace bildfang {

struct PageEnd {
    std::uint64_t scan_length = 0;  // the scan reads bytes 0 to this
    PageCut cut;
    // Where earlier footers were dropped before a closing tag: that tag, which the scan reads
    // right after the kept bytes, as it would read the page had the footers never been there.
    std::optional<ClosingTag> tag_after_kept;
};

// `footer_line` is the footer line that this run writes for the page, its closing tag included;
// its count may be any, since digits are read alike in every way of reading. Footers are dropped
// only where that line, put in their place, ends the page as read by `closing_tags`.
PageEnd find_page_end(ByteSource& page, std::uint64_t length, ClosingTagFinder& closing_tags,
                      std::string_view footer_line);

// Scans the page with `scanner` as far as it is read for the page run, and says how the
// annotated page cuts it. A page that holds no footer line of this tool anywhere (nearly every
// page, the first time) is scanned once, its end found by the scan itself; only one that holds
// one has its closing tag found first, so that the scan can end where earlier footers begin.
// `footer` gives the footer line this run writes for the page; its count is not looked at.
PageEnd scan_to_page_end(ByteSource& page, std::uint64_t length, PageScanner& scanner,
                         ScanOutput& output, const FooterValues& footer);

}  // namespace bildfang
