// The fixed names of the work files and of the transfer script, all in the current directory.
#pragma once

#include <string_view>

namespace bildfang::work_files {

inline constexpr std::string_view kListing = "bildfang.dir";
inline constexpr std::string_view kWorkCopy = "bildfang.inp";
inline constexpr std::string_view kAnnotatedPage = "bildfang.out";
inline constexpr std::string_view kImagePage = "bildfang.img";
inline constexpr std::string_view kLinkList = "bildfang.lnk";
inline constexpr std::string_view kSortedLinkList = "bildfang.lns";
inline constexpr std::string_view kTransferScript = "kolibri.inp";

// Pages the tool makes are named by this prefix and the page's name; such names are never pages.
inline constexpr std::string_view kImagePagePrefix = "!!";

}  // namespace bildfang::work_files
