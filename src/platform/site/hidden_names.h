// Names for the run's own hidden entries beside the pages, which the listing never shows.
#pragma once

#include <string>

namespace bildfang::site {

// A fresh name ".bildfang-XXXXXX" in `directory` (given with its trailing '/', or empty), a new
// one for each attempt; creating it with O_EXCL (or mkdir) settles a clash with an entry there.
std::string fresh_hidden_name(const std::string& directory, unsigned attempt);

}  // namespace bildfang::site
