// What the tests of interrupted runs share: the large site and the second run after a kill.
#pragma once

#include <string>
#include <vector>

#include "site_check.h"

namespace bildfang::reliability {

inline const std::vector<std::string> kAllPages = {"*.htm"};
inline constexpr int kGeneratedPages = 300;
inline const std::string kBroken = "*Unterbrochen*";

// A site of a few hundred pages, built once.
const Tree& large_site();

// A second, uninterrupted run over what a killed run left: it ends normally, and every page and
// image page is as one run over the original site leaves it, whether the killed run had reached
// the page or not.
void expect_second_run_normal(const Sandbox& sandbox, const Reference& once,
                              const std::vector<std::string>& arguments = kAllPages);

}  // namespace bildfang::reliability
