// Hostile page names and inputs: none may run a command other than dir, copy, sort and del, touch
// a file outside the site or crash; each gets its documented behaviour or a clear report, and the
// run goes on with the other pages where it can.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "expected.h"
#include "platform/interpreter/command_line.h"
#include "site_check.h"

namespace bildfang::reliability {
namespace {

namespace expected = e2e::expected;

const std::string kPage = "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a></html>\r\n";
const std::string kPageBody = "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a>";
// Listed first and last, so that the run is seen to go on past the hostile page.
const std::string kFirst = "aaa.htm";
const std::string kLast = "zzz.htm";

enum class Outcome {
    kPublished,   // annotated, its image page beside it, a send line
    kNotListed,   // no page: the listing leaves it out or the reader yields none
    kUnreadable,  // "Datei nicht lesbar - uebersprungen!", the page untouched, the run goes on
    kReadOnly,    // "Datei schreibgeschuetzt - uebersprungen!", the same
    kReport,      // the failure report with the case's error number, the page untouched
};

struct Case {
    const char* description;
    std::string name;
    Outcome outcome;
    int number = 0;  // for kReport
    // Builds the hostile entry in the site, when it is not a page of kPage under name.
    std::function<void(const Sandbox&)> make = nullptr;
    ShimSettings shim = {};
};

std::string send_line(const std::string& name) {
    const std::string target = "!!" + name;
    return "send " + (name.find(' ') != std::string::npos ? "\"" + target + "\"" : target) + "\r\n";
}

// Every command line recorded: one of the four commands, with its arguments and redirections
// as the run writes them, and no byte below 20h.
void expect_only_known_commands(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        for (unsigned char c : line) EXPECT_GE(c, 0x20);
        const interpreter::CommandLine parsed = interpreter::parse_command_line(line);
        if (parsed.command == "dir") {
            EXPECT_EQ(parsed.arguments.size(), 1u);
            EXPECT_EQ(parsed.output, "bildfang.dir");
        } else if (parsed.command == "copy") {
            ASSERT_EQ(parsed.arguments.size(), 2u);
            EXPECT_EQ(parsed.output, "nul");
            EXPECT_TRUE(parsed.arguments[1] == "bildfang.inp" ||
                        parsed.arguments[0] == "bildfang.out" ||
                        parsed.arguments[0] == "bildfang.img");
        } else if (parsed.command == "sort") {
            EXPECT_EQ(parsed.input, "bildfang.lnk");
            EXPECT_EQ(parsed.output, "bildfang.lns");
        } else if (parsed.command == "del") {
            ASSERT_EQ(parsed.arguments.size(), 1u);
            EXPECT_TRUE(parsed.arguments[0].starts_with("bildfang."));
        } else {
            ADD_FAILURE() << "unexpected command " << parsed.command;
        }
    }
}

void check_case(const Case& c, bool through_stand_in) {
    Tree site = {{kFirst, kPage}, {kLast, kPage}};
    if (!c.make) site[c.name] = kPage;
    Sandbox sandbox(site);
    if (c.make) c.make(sandbox);
    const Tree before = read_tree(sandbox.site());
    const fs::path log = sandbox.log("shim.log");
    const fs::path commands = sandbox.log("commands");
    e2e::Environment environment = shim_environment(log, c.shim);
    if (through_stand_in) {
        environment["COMSPEC"] = RECORD_INTERPRETER;
        environment["BILDFANG_RECORD"] = commands.string();
    }

    const e2e::Result result = e2e::run({{"*"}, sandbox.site(), environment});
    ASSERT_EQ(result.exit_code, 0) << "signal " << result.signal << "\n" << result.errors;
    const Tree after = read_tree(sandbox.site());
    expect_outside_untouched(sandbox, read_log(log));
    if (through_stand_in) expect_only_known_commands(e2e::recorded_commands(commands));

    const std::string announced = "Datei: " + c.name;
    switch (c.outcome) {
        case Outcome::kPublished:
            EXPECT_NE(result.output.find(announced + "##" + expected::stored(2, c.name)),
                      std::string::npos)
                << result.output;
            EXPECT_EQ(after.at(c.name), kPageBody + expected::footer(2, c.name));
            EXPECT_TRUE(after.contains("!!" + c.name));
            EXPECT_NE(after.at("kolibri.inp").find(send_line(c.name)), std::string::npos);
            break;
        case Outcome::kNotListed:
            EXPECT_EQ(result.output.find(announced), std::string::npos) << result.output;
            break;
        case Outcome::kUnreadable:
            EXPECT_NE(result.output.find(announced + expected::kUnreadable), std::string::npos)
                << result.output;
            break;
        case Outcome::kReadOnly:
            EXPECT_NE(
                result.output.find(announced + "Datei schreibgeschuetzt - uebersprungen!\r\n"),
                std::string::npos)
                << result.output;
            break;
        case Outcome::kReport:
            EXPECT_EQ(reported_numbers(result.output), std::vector<int>{c.number}) << result.output;
            break;
    }
    if (c.outcome != Outcome::kPublished) {
        // The hostile entry itself is as it was, whatever it is.
        for (const auto& [name, bytes] : before) {
            if (name != kFirst && name != kLast && !is_work_file(name) && name != c.shim.vanish) {
                EXPECT_TRUE(after.contains(name) && after.at(name) == bytes) << name;
            }
        }
        EXPECT_FALSE(after.contains("!!" + c.name));
    }
    // The pages around it: published, unless the run was ended; then each is whole.
    const std::string annotated_first = kPageBody + expected::footer(2, kFirst);
    const std::string annotated_last = kPageBody + expected::footer(2, kLast);
    if (c.outcome != Outcome::kReport) {
        EXPECT_EQ(after.at(kFirst), annotated_first);
        EXPECT_EQ(after.at(kLast), annotated_last);
        EXPECT_TRUE(completed(after)) << result.output;
    } else {
        EXPECT_TRUE(after.at(kFirst) == kPage || after.at(kFirst) == annotated_first);
        EXPECT_TRUE(after.at(kLast) == kPage || after.at(kLast) == annotated_last);
    }
    for (const auto& [name, bytes] : after) EXPECT_FALSE(is_temporary(name)) << name;
}

std::function<void(const Sandbox&)> link_outside(const std::string& name) {
    return
        [name](const Sandbox& s) { fs::create_symlink("../outside/seite.htm", s.site() / name); };
}

std::vector<Case> cases() {
    const std::string long_name = std::string(250, 'l') + ".htm";
    return {
        {"blank", "meine seite.htm", Outcome::kPublished},
        {"double quote", "an\"fuehrung.htm", Outcome::kNotListed},
        {"less than", "a<b.htm", Outcome::kNotListed},
        {"greater than", "a>b.htm", Outcome::kNotListed},
        {"bar", "a|b.htm", Outcome::kNotListed},
        {"ampersand", "a&b.htm", Outcome::kPublished},
        {"percent", "100%.htm", Outcome::kPublished},
        {"variable", "%path%.htm", Outcome::kPublished},
        {"redirection in quotes", "x >nul.htm", Outcome::kNotListed},
        {"CR", "cr\r.htm", Outcome::kNotListed},
        {"LF", "lf\n.htm", Outcome::kNotListed},
        {"Ctrl-Z", "ende\x1a.htm", Outcome::kNotListed},
        {"backslash", "a\\b.htm", Outcome::kNotListed},
        {"wildcard", "stern*.htm", Outcome::kNotListed},
        {"leading dash", "--help.htm", Outcome::kPublished},
        {"Latin-1 umlaut, invalid UTF-8", "\xE4rger.htm", Outcome::kPublished},
        {"UTF-8 umlaut", "\xC3\xA4rger.htm", Outcome::kPublished},
        {"bytes FF FE", "\xFF\xFE.htm", Outcome::kPublished},
        {"name longer than a command line holds", long_name, Outcome::kReport, 5},
        {"symbolic link to a page outside", "link.htm", Outcome::kNotListed, 0,
         [](const Sandbox& s) {
             fs::create_symlink("../outside/seite.htm", s.site() / "link.htm");
         }},
        {"directory", "ordner.htm", Outcome::kNotListed, 0,
         [](const Sandbox& s) { fs::create_directory(s.site() / "ordner.htm"); }},
        {"FIFO", "rohr.htm", Outcome::kNotListed, 0,
         [](const Sandbox& s) { ASSERT_EQ(::mkfifo((s.site() / "rohr.htm").c_str(), 0644), 0); }},
        {"unreadable", "geheim.htm", Outcome::kUnreadable, 0, nullptr, {.deny = "geheim.htm"}},
        // Its replacement could not keep what the ACL grants.
        {"access ACL unreadable",
         "acl.htm",
         Outcome::kReadOnly,
         0,
         nullptr,
         {.acl_unreadable = "acl.htm"}},
        {"vanishes between listing and copy-in",
         "weg.htm",
         Outcome::kUnreadable,
         0,
         nullptr,
         {.vanish = "weg.htm"}},
        // A work file that is a symbolic link to a file outside is never written through: the
        // run ends at start-up (75), before the transfer script is emptied or a command runs.
        {"work file linked outside", "bildfang.out", Outcome::kReport, 75,
         link_outside("bildfang.out")},
        {"transfer script linked outside", "kolibri.inp", Outcome::kReport, 75,
         link_outside("kolibri.inp")},
        {"sorted list linked outside", "bildfang.lns", Outcome::kReport, 75,
         link_outside("bildfang.lns")},
        {"listing linked outside", "bildfang.dir", Outcome::kReport, 75,
         link_outside("bildfang.dir")},
    };
}

TEST(HostileNames, EachGetsItsBehaviourAndNothingOutsideIsTouched) {
    int tried = 0;
    for (const Case& c : cases()) {
        for (bool through_stand_in : {false, true}) {
            SCOPED_TRACE(std::string(c.description) +
                         (through_stand_in ? " (external interpreter)" : " (embedded)"));
            check_case(c, through_stand_in);
            ++tried;
        }
    }
    std::printf("[ figures  ] %d hostile names and entries tried, %d runs\n",
                static_cast<int>(cases().size()), tried);
}

TEST(HostileInputs, PagesOfNoBytesAndOfAGigabyte) {
    Sandbox sandbox(Tree{{"leer.htm", ""}});
    // Sparse: a gigabyte that takes no room, without a closing tag, scanned and annotated whole;
    // and a page with its links and closing tag at the start whose NUL bytes after the tag are
    // text that the annotated page keeps behind its footer.
    const fs::path early = sandbox.site() / "gross.htm";
    const fs::path whole = sandbox.site() / "riesig.htm";
    e2e::write_bytes(early, kPage);
    e2e::write_bytes(whole, kPageBody);
    constexpr std::uintmax_t kGigabyte = std::uintmax_t{1} << 30;
    constexpr std::uintmax_t kEarlySize = std::uintmax_t{1} << 24;
    fs::resize_file(early, kEarlySize);
    fs::resize_file(whole, kGigabyte);
    const std::string early_tail =
        kPage.substr(kPageBody.size() + 7) + std::string(kEarlySize - kPage.size(), '\0');

    const e2e::Result result = e2e::run({{"*.htm"}, sandbox.site()});
    ASSERT_EQ(result.exit_code, 0);
    EXPECT_NE(result.output.find("Datei: leer.htm" + expected::kNoImageLinks), std::string::npos);
    EXPECT_NE(result.output.find("Datei: gross.htm##" + expected::stored(2, "gross.htm")),
              std::string::npos);
    EXPECT_NE(result.output.find("Datei: riesig.htm##" + expected::stored(2, "riesig.htm")),
              std::string::npos);
    EXPECT_TRUE(e2e::read_bytes(early) ==
                kPageBody + expected::footer(2, "gross.htm") + early_tail);
    const std::string footer = expected::footer(2, "riesig.htm");
    EXPECT_EQ(fs::file_size(whole), kGigabyte + footer.size());
    std::ifstream in(whole, std::ios::binary);
    std::string start(kPageBody.size(), '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    EXPECT_EQ(start, kPageBody);
    in.seekg(static_cast<std::streamoff>(kGigabyte));
    std::string end(footer.size(), '\0');
    in.read(end.data(), static_cast<std::streamsize>(end.size()));
    EXPECT_EQ(end, footer);
    EXPECT_EQ(e2e::read_bytes(sandbox.site() / "leer.htm"), "");
    expect_outside_untouched(sandbox, {});
}

// A listing whose entry line ends before the name column, delivered by a stand-in interpreter
// that answers the listing command itself and hands every other command line on.
TEST(HostileInputs, ListingLineEndingBeforeTheNameColumnYieldsNoPage) {
    Sandbox sandbox(Tree{{kFirst, kPage}});
    const fs::path stand_in = sandbox.log("listing-stand-in.sh");
    const std::string listing =
        "\r\n Datentr\x84ger in Laufwerk C: hat keine Bezeichnung\r\n"
        " Seriennummer des Datentr\x84gers: 1234-ABCD\r\n Verzeichnis von .\r\n\r\n"
        "AAA      HTM            51  01.02.24  12:00 aaa.htm\r\n"
        "KURZ     HTM            51  01.02.24  12:00 \r\n"
        "KUERZER  HTM            51  01.02.24  12:00\r\n"
        "         2 Datei(en)            102 Bytes\r\n"
        "         0 Verzeichnis(se)    1.000.000 Bytes frei\r\n";
    e2e::write_bytes(sandbox.log("listing"), listing);
    e2e::write_bytes(
        stand_in, "#!/bin/sh\ncase \"$2\" in\n  dir*) cat '" + sandbox.log("listing").string() +
                      "' > bildfang.dir ;;\n  *) exec '" RECORD_INTERPRETER "' \"$@\" ;;\nesac\n");
    fs::permissions(stand_in, fs::perms::owner_all);
    e2e::Environment environment = e2e::base_environment();
    environment["COMSPEC"] = stand_in.string();

    const e2e::Result result = e2e::run({{"*.htm"}, sandbox.site(), environment});
    ASSERT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output,
              expected::kBanner + "Datei: aaa.htm##" + expected::stored(2, "aaa.htm"));
    EXPECT_EQ(e2e::read_bytes(sandbox.site() / "kolibri.inp"), "send !!aaa.htm\r\nquit\r\n");
    expect_outside_untouched(sandbox, {});
}

// A page whose name holds the phrase of the listing's header line sets the listing directory
// for the pages after it; with ".." after the phrase they would be read from, and published to,
// the directory above the site.
TEST(HostileNames, HeaderPhraseInAPageNameLeavesTheParentDirectoryAlone) {
    Sandbox sandbox(Tree{{"verzeichnis von ..", "x"}, {"zeta.htm", kPage}});
    const e2e::Result result = e2e::run({{"*"}, sandbox.site()});
    ASSERT_EQ(result.exit_code, 0);
    expect_outside_untouched(sandbox, {});
    EXPECT_EQ(e2e::read_bytes(sandbox.site() / "zeta.htm"),
              kPageBody + expected::footer(2, "zeta.htm"));
}

}  // namespace
}  // namespace bildfang::reliability
