// The fixed names of the work files and of the transfer script, all in the current directory,
// and the prefix of the image pages: the one place that spells them.
#pragma once

#include <array>
#include <string_view>

namespace bildfang::work_files {

inline constexpr std::string_view kListing = "bildfang.dir";
inline constexpr std::string_view kWorkCopy = "bildfang.inp";
inline constexpr std::string_view kAnnotatedPage = "bildfang.out";
inline constexpr std::string_view kImagePage = "bildfang.img";
inline constexpr std::string_view kLinkList = "bildfang.lnk";
inline constexpr std::string_view kSortedLinkList = "bildfang.lns";
inline constexpr std::string_view kTransferScript = "kolibri.inp";

// The six work files, in the order the run first needs them.
inline constexpr std::array<std::string_view, 6> kAll = {kListing,   kWorkCopy, kAnnotatedPage,
                                                         kImagePage, kLinkList, kSortedLinkList};

// Pages the tool makes are named by this prefix and the page's name; such names are never pages.
inline constexpr std::string_view kImagePagePrefix = "!!";

}  // namespace bildfang::work_files
