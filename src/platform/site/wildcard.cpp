/*
 * Compares names with wildcard patterns: matches_wildcard first tries the whole pattern in glob,
 * and only when that fails retries a shortened stem for the two trailing-period forms, each open
 * only to names without a period.
 */
#include "platform/site/wildcard.h"

#include "platform/site/ascii_case.h"

namespace bildfang::site {
namespace {

// Iterative match with backtracking to the last '*': linear in practice, never recursive, so a
// long pattern of stars cannot blow the stack.
bool glob(std::string_view pattern, std::string_view name) {
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_name = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_name = n;
        } else if (p < pattern.size() && ((pattern[p] == '?' && name[n] != '.') ||
                                          ascii::upper(pattern[p]) == ascii::upper(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            // The last star takes in one more byte and the pattern resumes behind it: for "*ab" on
            // "aab", the mismatch at the second 'a' sets star_name to 1, and "ab" then matches.
            p = star + 1;
            n = ++star_name;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

bool has_wildcard(std::string_view pattern) {
    return pattern.find_first_of("*?") != std::string_view::npos;
}

bool matches_wildcard(std::string_view pattern, std::string_view name) {
    if (glob(pattern, name)) return true;
    if (pattern.size() >= 2 && pattern.ends_with(".*")) {
        // "*.*" on "readme" fails in glob for want of a period, then matches by the stem "*".
        const std::string_view stem = pattern.substr(0, pattern.size() - 2);
        if (name.find('.') == std::string_view::npos && glob(stem, name)) return true;
    }
    // A pattern that ends in two periods gets no such retry.
    if (pattern.size() >= 2 && pattern.back() == '.' && pattern[pattern.size() - 2] != '.') {
        const std::string_view stem = pattern.substr(0, pattern.size() - 1);
        return name.find('.') == std::string_view::npos && glob(stem, name);
    }
    return false;
}

}  // namespace bildfang::site
