// What happens when a link is closed by "</a>": the link text and caption are trimmed out of the
// collected texts, the link list gets its line, and a new distinct image link is registered,
// marked and handed to the image page.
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

void complete_link(std::string_view address_text, std::string_view caption_text,
                   LinkRegister& link_register, ScanOutput& output);

}  // namespace bildfang
