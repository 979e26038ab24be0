/*
 * Cuts the texts collected for a finished link down to its address and caption. The byte-window
 * entry judges by the trimmed address whether the link is an image, then passes everything to the
 * shared step. That step writes the line first and asks the register afterwards, so a repeated
 * image still gets its line.
 */
#include "scan/link_completion.h"

#include "platform/text.h"

namespace bildfang {

std::string_view trim_address(std::string_view text) {
    if (text.starts_with(kDoubleQuote)) text.remove_prefix(1);
    if (text.ends_with(kDoubleQuote)) text.remove_suffix(1);
    if (std::size_t blank = text.find(kBlank); blank != std::string_view::npos) {
        text = text.substr(0, blank);
    }
    // Cutting at the blank can lay bare the address's own closing quote: "a.htm" title="b" is
    // a.htm" by now.
    if (text.ends_with(kDoubleQuote)) text.remove_suffix(1);
    return text;
}

std::string_view trim_caption(std::string_view text) {
    if (text.starts_with(kDoubleQuote)) {
        text.remove_prefix(1);
        return text.substr(0, text.find(kDoubleQuote));
    }
    return text.substr(0, text.find(kBlank));
}

bool is_image_link(std::string_view link_text) {
    return link_text.ends_with(".jpg") || link_text.ends_with(".gif") ||
           link_text.ends_with(".png") || link_text.ends_with(".jpeg");
}

void complete_link(std::string_view link_text, std::string_view caption, bool image_link,
                   LinkRegister& link_register, ScanOutput& output) {
    if (!link_text.empty()) output.write_link_line(link_text);
    // Testing image_link first keeps other links from taking a register place. After a
    // registration count() includes this link, so the first image gets number 1.
    if (!image_link || !link_register.register_link(link_text)) return;
    output.write_mark('#');
    output.add_image_block(link_text, caption, link_register.count());
}

void complete_byte_window_link(std::string_view address_text, std::string_view caption_text,
                               LinkRegister& link_register, ScanOutput& output) {
    const std::string_view link_text = trim_address(address_text);
    complete_link(link_text, trim_caption(caption_text), is_image_link(link_text), link_register,
                  output);
}

}  // namespace bildfang
