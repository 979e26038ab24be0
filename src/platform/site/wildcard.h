// Wildcards of a DOS 7 file specification with long names.
#pragma once

#include <string_view>

namespace bildfang::site {

// True when the pattern holds '*' or '?'.
bool has_wildcard(std::string_view pattern);

// Matches a long name against a pattern without regard to letter case (A-Z against a-z): '*'
// stands for any run of characters, periods included; '?' for exactly one character other than
// a period. A trailing ".*" also matches a name without that part (so "*.*" matches every name),
// and a trailing '.' restricts the rest of the pattern to names without a period ("*." matches the
// names that have no extension). Every other byte stands for itself.
bool matches_wildcard(std::string_view pattern, std::string_view name);

}  // namespace bildfang::site
