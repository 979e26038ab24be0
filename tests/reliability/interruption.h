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

// A second, uninterrupted run over what a killed run left (before): it ends normally, a page the
// killed run had not reached is annotated once, one it had annotated is annotated a second time
// (its old footer then stands before the new one), and so are their image pages.
void expect_second_run_normal(const Sandbox& sandbox, const Tree& before, const Reference& once,
                              const Reference& twice);

}  // namespace bildfang::reliability
