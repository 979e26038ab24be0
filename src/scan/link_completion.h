// What happens when a link ends. Both ways of reading end a link with one step: the link list gets
// its line, and an image link new to the page is registered, marked and handed to the image page.
// What a reading collected for the link, and which links are images, is its own; the byte-window
// reading's trimming of its collected texts is here too.
#pragma once

#include <string>
#include <string_view>

#include "scan/link_register.h"
#include "scan/scan_output.h"

namespace bildfang {

// The address text without its quotes and without everything from its first blank on.
std::string_view trim_address(std::string_view address_text);
// A quoted caption runs to the next double quote (or the end); otherwise to the first blank.
std::string_view trim_caption(std::string_view caption_text);
// Ends in ".jpg", ".gif", ".png" or ".jpeg", letter case counting.
bool is_image_link(std::string_view link_text);

// The step that ends a link of either reading: a non-empty link text makes a line of the link
// list; an image link not yet in the page's register is registered, and gets its "#" and its
// image block with the caption.
void complete_link(std::string_view link_text, std::string_view caption, bool image_link,
                   LinkRegister& link_register, ScanOutput& output);

// A link of the byte-window reading, closed by "</a>": the link text and caption trimmed out of
// the collected texts, then the step above.
void complete_byte_window_link(std::string_view address_text, std::string_view caption_text,
                               LinkRegister& link_register, ScanOutput& output);

}  // namespace bildfang
