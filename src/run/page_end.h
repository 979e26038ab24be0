// Where a page ends for the page run: how far the scan reads it, and how the annotated page cuts
// it. Footer lines that earlier runs left right before the first closing tag are dropped with the
// tag and the line end after it, as if they had never been there.
#pragma once

#include <cstdint>

#include "pages/annotated_page.h"
#include "scan/closing_tag.h"
#include "scan/scan_output.h"

namespace bildfang {

struct PageEnd {
    std::uint64_t scan_length = 0;  // the scan reads bytes 0 to this
    PageCut cut;
};

PageEnd find_page_end(ByteSource& page, std::uint64_t length, ClosingTagFinder& closing_tags);

}  // namespace bildfang
