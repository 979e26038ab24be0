#include "platform/site/short_alias.h"

#include <gtest/gtest.h>

#include <set>

namespace bildfang::site {
namespace {

std::string shown(const ShortAlias& alias) {
    return alias.extension.empty() ? alias.base : alias.base + "." + alias.extension;
}

struct AliasCase {
    std::string long_name;
    std::string alias;
};

TEST(AssignAliases, WindowsRulesForSingleNames) {
    const AliasCase cases[] = {
        {"index.htm", "INDEX.HTM"},
        {"INDEX.HTM", "INDEX.HTM"},
        {"Examples.Txt", "EXAMPLES.TXT"},
        {"Bilder", "BILDER"},
        {"Sommer Reise.htm", "SOMMER~1.HTM"},
        {"!!sommer reise.htm", "!!SOMM~1.HTM"},
        {"index.html", "INDEX~1.HTM"},
        {"Test.html", "TEST~1.HTM"},
        {"ThisIsALong.File.Name", "THISIS~1.NAM"},
        {"This is a really long filename.123.456.789.txt", "THISIS~1.TXT"},
        {"This is a LFN.TEST", "THISIS~1.TES"},
        {"4th Quarter Analysis.xls", "4THQUA~1.XLS"},
        {"Boss's birthday card.txt", "BOSS'S~1.TXT"},
        {".htaccess", "HTACCE~1"},
        {"a+b.htm", "A_B~1.HTM"},  // characters an alias cannot hold become '_'
        {"a b.htm", "AB~1.HTM"},   // a blank makes it a long name even when short
        {"a.b.c", "AB~1.C"},
        {"noext.", "NOEXT~1"},
        {"abcdefghi", "ABCDEF~1"},
        {"x.h m", "X~1.HM"},
        {"\x84rger.htm", "\x84RGER.HTM"},  // bytes above 7Fh are valid alias characters
    };
    for (const AliasCase& c : cases) {
        SCOPED_TRACE(c.long_name);
        const std::vector<ShortAlias> aliases = assign_aliases({c.long_name});
        ASSERT_EQ(aliases.size(), 1u);
        EXPECT_EQ(shown(aliases[0]), c.alias);
        EXPECT_LE(aliases[0].base.size(), 8u);
        EXPECT_LE(aliases[0].extension.size(), 3u);
    }
}

TEST(AssignAliases, TailsCountUpAndShrinkTheBasePastNine) {
    std::vector<std::string> names;
    for (int i = 0; i < 11; ++i) names.push_back("Sommer Reise " + std::to_string(i) + ".htm");
    const std::vector<ShortAlias> aliases = assign_aliases(names);
    ASSERT_EQ(aliases.size(), 11u);
    EXPECT_EQ(shown(aliases[0]), "SOMMER~1.HTM");
    EXPECT_EQ(shown(aliases[1]), "SOMMER~2.HTM");
    EXPECT_EQ(shown(aliases[8]), "SOMMER~9.HTM");
    EXPECT_EQ(shown(aliases[9]), "SOMME~10.HTM");
    EXPECT_EQ(shown(aliases[10]), "SOMME~11.HTM");
}

TEST(AssignAliases, PlainAliasesWinOverTailsWhereverTheyStand) {
    // "SOMMER~1.HTM" is a real 8.3 name; the long name that would get that alias moves to ~2.
    const std::vector<ShortAlias> aliases =
        assign_aliases({"Sommer Reise.htm", "SOMMER~1.HTM", "index.htm", "INDEX.HTM"});
    EXPECT_EQ(shown(aliases[0]), "SOMMER~2.HTM");
    EXPECT_EQ(shown(aliases[1]), "SOMMER~1.HTM");
    EXPECT_EQ(shown(aliases[2]), "INDEX.HTM");
    // Names that differ only in case cannot share one alias: the later one gets a tail.
    EXPECT_EQ(shown(aliases[3]), "INDEX~1.HTM");
}

TEST(AssignAliases, ManyNamesWithOneBaseStayDistinct) {
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) names.push_back("IMG_" + std::to_string(10000 + i) + ".jpeg");
    const std::vector<ShortAlias> aliases = assign_aliases(names);
    std::set<std::string> distinct;
    for (const ShortAlias& alias : aliases) {
        EXPECT_LE(alias.base.size(), 8u);
        distinct.insert(shown(alias));
    }
    EXPECT_EQ(distinct.size(), names.size());
    // Each name takes the lowest tail free in the whole directory, whichever cut base took it.
    EXPECT_EQ(shown(aliases[0]), "IMG_10~1.JPE");
    EXPECT_EQ(shown(aliases[999]), "IMG~1000.JPE");
    EXPECT_EQ(shown(aliases[1000]), "IMG_11~1.JPE");
    EXPECT_EQ(shown(aliases[1009]), "IMG~1001.JPE");
    EXPECT_EQ(shown(aliases[2999]), "IMG~2982.JPE");
}

}  // namespace
}  // namespace bildfang::site
