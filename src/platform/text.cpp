/*
 * Keeps text values within their limit, ending the run before an oversized append changes the
 * text.
 */
#include "platform/text.h"

#include "platform/failure.h"

namespace bildfang {

void text_too_long(std::source_location where) {
    fail(ErrorNumber::kIllegalFunctionCall, where);
}

void append_text(std::string& text, std::string_view more, std::source_location where) {
    // Subtracting avoids overflow in a sum, but relies on text already being within the limit.
    if (more.size() > kTextLimitBytes - text.size()) fail(ErrorNumber::kIllegalFunctionCall, where);
    text.append(more);
}

std::string number_text(long long value) {
    return std::to_string(value);
}

}  // namespace bildfang
