/*
 * Checks matches_wildcard with a table of pattern and name pairs, then with long inputs. Each row
 * calls the function once and traces its pair, so a failing row can be told from the others.
 */
#include "platform/site/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace bildfang::site {
namespace {

// The views point at string literals, which outlive the test.
struct MatchCase {
    std::string_view pattern;
    std::string_view name;
    bool matches;
};

TEST(MatchesWildcard, FollowsLongNameRules) {
    const MatchCase cases[] = {
        {"ind?x.htm", "index.htm", true},
        {"ind?x.htm", "indox.htm", true},
        {"ind?x.htm", "indx.htm", false},
        {"ind?x.htm", "index.html", false},  // matched against the long name only
        {"?", ".", false},                   // '?' never stands for a period
        {"a?b", "a.b", false},
        {"*.htm", "index.htm", true},
        {"*.htm", "!!index.htm", true},
        {"*.htm", "index.html", false},
        {"*.htm", "index.htm~", false},
        {"*.htm", "Sommer Reise.HTM", true},
        {"*.HTM", "index.htm", true},
        {"*.htm", "a.b.htm", true},  // '*' runs over periods
        {"*", "a.b.c", true},
        {"*", "noext", true},
        {"*.*", "noext", true},
        {"*.*", "a.b", true},
        {"index.*", "index", true},
        {"index.*", "index.htm", true},
        {"*.", "noext", true},
        {"*.", "a.b", false},
        {"*x*y*", "aaxbbyc", true},
        {"*x*y*", "aayxb", false},
        {"[a].htm", "[a].htm", true},  // brackets are ordinary bytes
        {"[a].htm", "a.htm", false},
        {"\x84*", "\x84rger.htm", true},
        {"\x8e*", "\x84rger.htm", false},  // only A-Z fold
        {"index.htm", "INDEX.HTM", true},
        {"index.htm", "index.htm ", false},
        {"", "", true},
        {"", "a", false},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " vs " + std::string(c.name));
        EXPECT_EQ(matches_wildcard(c.pattern, c.name), c.matches);
    }
}

// No time is measured; a matcher that went back to earlier stars as well would show here by its
// running time.
TEST(MatchesWildcard, ManyStarsStayFast) {
    const std::string pattern(2000, '*');
    const std::string name(5000, 'a');
    EXPECT_TRUE(matches_wildcard(pattern + "b", name + "b"));
    // The first six stars stay empty and the letters take six bytes. The last star then moves
    // through the other 4994 without finding a 'b', and no earlier star is tried again.
    EXPECT_FALSE(matches_wildcard("*a*a*a*a*a*a*b", name));
}

}  // namespace
}  // namespace bildfang::site
