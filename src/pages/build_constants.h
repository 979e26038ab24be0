// Texts fixed when the program is built.
#pragma once

#include <string_view>

namespace bildfang::build_constants {

// Supplies the compile-time texts as string views; a version text used in the footer must hold no
// blank, quote, angle bracket or control byte to be recognised later.
inline constexpr std::string_view kVersionText = "1.11";
inline constexpr std::string_view kVersionDate = " vom 10. April 2007";
inline constexpr std::string_view kRightsHolder = "(C) Die Entwickler von bildfang";
inline constexpr std::string_view kMakerAddress = "https://bildfang.example/";
inline constexpr std::string_view kHomePageAddress = "https://bildfang.example/";

}  // namespace bildfang::build_constants
