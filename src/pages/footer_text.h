// The fixed pieces of the footer line, shared by the code that writes it and the code that
// recognises one an earlier run wrote.
#pragma once

#include <string_view>

#include "platform/page_access.h"
#include "platform/text.h"

namespace bildfang::footer_text {

inline constexpr std::string_view kOpening = "<br><small>Alle";
inline constexpr std::string_view kCountFollows =
    " Bilderlinks in Originalgr&ouml;&szlig;e finden Sie ";
inline constexpr std::string_view kLinkOpening = "<a href=\"";
inline constexpr std::string_view kImagePagePrefix = work_files::kImagePagePrefix;
inline constexpr std::string_view kNewWindow = " target=\"_blank\"";
inline constexpr std::string_view kImageLinkEnd = ">hier</a> (dauert!), hergestellt mit ";
inline constexpr std::string_view kHomeLinkEnd = ">BILDFANG</a> ";
inline constexpr std::string_view kClosing = "</small>";

}  // namespace bildfang::footer_text
