// Where a page ends for the page run: how far the scan reads it, and how the annotated page cuts
// it. Footer lines that earlier runs left right before the first closing tag are dropped with the
// tag and the line end after it, as if they had never been there.
#pragma once

#include <cstdint>

#include "pages/annotated_page.h"
#include "scan/closing_tag.h"
#include "scan/page_scanner.h"
#include "scan/scan_output.h"

namespace bildfang {

struct PageEnd {
    std::uint64_t scan_length = 0;  // the scan reads bytes 0 to this
    PageCut cut;
};

PageEnd find_page_end(ByteSource& page, std::uint64_t length, ClosingTagFinder& closing_tags);

// Scans the page with `scanner` as far as it is read for the page run, and says how the
// annotated page cuts it. A page that holds no footer line of this tool anywhere (nearly every
// page, the first time) is scanned once, its end found by the scan itself; only one that holds
// one has its closing tag found first, so that the scan can end where earlier footers begin.
PageEnd scan_to_page_end(ByteSource& page, std::uint64_t length, PageScanner& scanner,
                         ScanOutput& output);

}  // namespace bildfang
