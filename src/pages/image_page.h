// The image page: every distinct image link of a page shown at its own size in a small table
// with caption and address, then the sorted list of all the page's links.
#pragma once

#include <string_view>

#include "platform/files.h"
#include "platform/page_access.h"

namespace bildfang {

// How link texts and captions go into the image page: as they are, or with each double quote
// as "&quot;", so that a text with one cannot end the attribute it stands in.
enum class QuoteWriting { kAsWritten, kAsEntity };

// True for an empty caption or one of blanks (20h) only.
bool caption_is_blank(std::string_view caption);

// Writes the "<html>" line before the first block (register count 1), then the image block.
void add_image_block(TextWriter& image_page, std::string_view image_link, std::string_view caption,
                     int register_count, QuoteWriting quotes = QuoteWriting::kAsWritten);

// Closes the link list, has it sorted into bildfang.lns, writes the link list section (each line
// of the sorted list once when it differs from the one before) and the closing line, and closes
// the image page work file.
void finish_image_page(FolderState& folder, TextWriter& link_list, TextWriter& image_page,
                       QuoteWriting quotes = QuoteWriting::kAsWritten);

}  // namespace bildfang
