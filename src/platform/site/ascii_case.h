// Letter case as DOS folds it: A-Z and a-z only, every other byte as it is (code page 850's
// letters above 7Fh are never folded, so that a name compares the same whatever the locale).
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace bildfang::ascii {

constexpr char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string upper(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) c = upper(c);
    return folded;
}

inline std::string lower(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) c = lower(c);
    return folded;
}

// Whether the two are the same without regard to letter case.
constexpr bool equal_without_case(std::string_view one, std::string_view other) {
    return one.size() == other.size() &&
           std::equal(one.begin(), one.end(), other.begin(),
                      [](char a, char b) { return lower(a) == lower(b); });
}

}  // namespace bildfang::ascii
