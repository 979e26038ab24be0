// Edits saved at the worst moments, on the file systems where time stamps and renames tell least:
// - ext4 made with 128-byte inodes keeps whole seconds only, so a page saved in place with the
//   same size within the second it was taken looks like the page in every fact but its bytes;
// - a FUSE file system (bindfs) cannot exchange two names, so the page is taken into the run's
//   room, checked there, and only then replaced, by a link that fails where a file stands again.
// The race shim saves the edit (or puts a new file under the page's name) right before the call
// a case names. Whatever the moment, the edit is kept, the line ends "Datei geaendert -
// uebersprungen!", and no image page or send line is written for the page.
//
// Mounting needs root, a loop device or /dev/fuse, mkfs.ext4 and bindfs; a case skips with the
// reason where one is missing.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "expected.h"
#include "harness.h"

namespace bildfang::reliability {
namespace {

namespace fs = std::filesystem;
namespace expected = e2e::expected;

const std::string kPage = "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a></html>\r\n";
// The same size, one caption changed: what an editor saves over the page.
const std::string kEdited = "<a href=\"a.jpg\">Z</a><a href=\"b.jpg\">B</a></html>\r\n";
// What the race shim writes as a new file under the page's name.
const std::string kNewFile = "<a href=\"r1.jpg\">R</a><a href=\"r2.jpg\">S</a></html>\r\n";
const std::string kChanged = "Datei geaendert - uebersprungen!\r\n";

bool shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A file system mounted at `where` for the test's lifetime; `why_not` says what failed.
class Mount {
  public:
    Mount(const fs::path& where, const std::string& command) : where_(where) {
        fs::create_directories(where_);
        mounted_ = shell(command);
        if (!mounted_) why_not_ = "could not mount: " + command;
    }
    ~Mount() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }

  private:
    fs::path where_;
    bool mounted_ = false;
    std::string why_not_;
};

enum class FileSystem { kWholeSeconds, kNoExchange };

// The file system a case needs, mounted under `base`; nullopt with the reason where it cannot be.
std::optional<std::string> mount_for(FileSystem kind, const fs::path& base,
                                     std::optional<Mount>& mount) {
    if (::geteuid() != 0) return "mounting needs root";
    const fs::path where = base / "mnt";
    if (kind == FileSystem::kWholeSeconds) {
        if (!shell("command -v mkfs.ext4")) return "mkfs.ext4 is not installed (e2fsprogs)";
        const fs::path image = base / "ext4.img";
        if (!shell("truncate -s 16M '" + image.string() + "' && mkfs.ext4 -q -F -I 128 '" +
                   image.string() + "'")) {
            return "mkfs.ext4 -I 128 failed";
        }
        mount.emplace(where, "mount -o loop '" + image.string() + "' '" + where.string() + "'");
    } else {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is missing";
        if (!shell("command -v bindfs")) return "bindfs is not installed";
        fs::create_directories(base / "unter");
        mount.emplace(where, "bindfs '" + (base / "unter").string() + "' '" + where.string() + "'");
    }
    if (!mount->mounted()) return mount->why_not();
    return std::nullopt;
}

struct Case {
    const char* id;  // the test's name
    const char* description;
    FileSystem file_system;
    mode_t site_mode;  // 0777: others may change the site, so the run uses its room
    const char* move;  // edit, own, or none
    // The move is made right before the first call of this name on this path (the race shim's
    // words); none for a clean run.
    const char* call;
    const char* path;
};

struct ShimRun {
    e2e::Result result;
    std::vector<std::string> log;
};

// The site: one page, in a directory with the case's mode, made anew at `site`.
void make_site(const fs::path& site, mode_t mode) {
    fs::remove_all(site);
    fs::create_directories(site);
    ASSERT_EQ(::chmod(site.c_str(), mode), 0);
    e2e::write_bytes(site / "index.htm", kPage);
}

ShimRun run_with_shim(const fs::path& site, const fs::path& logs, const Case& c, long at,
                      bool trace) {
    const fs::path log = logs / ("race-" + std::to_string(at) + ".log");
    fs::remove(log);
    e2e::Environment environment = e2e::base_environment();
    environment["LD_PRELOAD"] = RACE_SHIM;
    environment["BILDFANG_RACE_LOG"] = log.string();
    if (trace) environment["BILDFANG_RACE_TRACE"] = "1";
    if (at > 0) environment["BILDFANG_RACE_AT"] = std::to_string(at);
    environment["BILDFANG_RACE_MOVE"] = c.move;
    environment["BILDFANG_RACE_NAME"] = "index.htm";
    environment["BILDFANG_RACE_TARGET"] = (logs / "bearbeitet.htm").string();
    // The new file the move "own" puts there stays the running user's: an editor's save.
    environment["BILDFANG_RACE_UID"] = "0";
    environment["BILDFANG_RACE_GID"] = "0";
    ShimRun run;
    run.result = e2e::run({{"*.htm"}, site, environment}, std::chrono::seconds(30));
    std::istringstream lines(e2e::file_exists(log) ? e2e::read_bytes(log) : "");
    for (std::string line; std::getline(lines, line);) run.log.push_back(line);
    return run;
}

// The number of the first call of that name on that path in a traced run; 0 where there is none.
long call_number(const ShimRun& traced, const std::string& call, const std::string& path) {
    for (const std::string& line : traced.log) {
        std::istringstream words(line);
        std::string what, name, shown;
        long index = 0;
        words >> what >> index >> name >> shown;
        if (what == "call" && name == call && shown == path) return index;
    }
    return 0;
}

// The change times, in seconds, the shim saw before and after its edit.
std::optional<std::pair<long, long>> edit_seconds(const ShimRun& run) {
    for (const std::string& line : run.log) {
        std::istringstream words(line);
        std::string what;
        long before = 0;
        long after = 0;
        if (words >> what >> before >> after && what == "edited") return std::pair{before, after};
    }
    return std::nullopt;
}

// Waits for a fresh second of the clock, so that a run begun now ends within it.
void wait_for_next_second() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto into = now - std::chrono::duration_cast<std::chrono::seconds>(now);
    std::this_thread::sleep_for(std::chrono::seconds(1) - into + std::chrono::milliseconds(20));
}

bool renames_exchange(const fs::path& directory) {
    e2e::write_bytes(directory / "x1", "1");
    e2e::write_bytes(directory / "x2", "2");
    const bool exchanged = ::renameat2(AT_FDCWD, (directory / "x1").c_str(), AT_FDCWD,
                                       (directory / "x2").c_str(), RENAME_EXCHANGE) == 0;
    fs::remove(directory / "x1");
    fs::remove(directory / "x2");
    return exchanged;
}

class EditAtTheWorstMoment : public ::testing::TestWithParam<Case> {};

TEST_P(EditAtTheWorstMoment, IsKeptAndThePageSkipped) {
    const Case& c = GetParam();
    e2e::TempDir base;
    ::chmod(base.path().c_str(), 0755);
    std::optional<Mount> mount;
    if (const std::optional<std::string> why_not = mount_for(c.file_system, base.path(), mount)) {
        GTEST_SKIP() << *why_not;
    }
    const fs::path site = base.path() / "mnt" / "site";
    const fs::path logs = base.path() / "logs";
    fs::create_directories(logs);
    e2e::write_bytes(logs / "bearbeitet.htm", kEdited);
    if (c.file_system == FileSystem::kNoExchange) {
        ASSERT_FALSE(renames_exchange(base.path() / "mnt"))
            << "this FUSE file system exchanges names: the case would not test its way";
    }

    long at = 0;
    if (std::string(c.move) != "none") {
        make_site(site, c.site_mode);
        at = call_number(run_with_shim(site, logs, c, 0, true), c.call, c.path);
        ASSERT_GT(at, 0) << "the run made no call " << c.call << " " << c.path;
    }
    // On whole seconds the edit must fall into the second the page was written and taken in:
    // a run that crossed into the next one is made again.
    ShimRun run;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (c.file_system == FileSystem::kWholeSeconds) wait_for_next_second();
        make_site(site, c.site_mode);
        if (c.file_system == FileSystem::kWholeSeconds) {
            struct statx status {};
            ASSERT_EQ(::statx(AT_FDCWD, (site / "index.htm").c_str(), 0, STATX_CTIME, &status), 0);
            ASSERT_EQ(status.stx_ctime.tv_nsec, 0u) << "this ext4 keeps finer time stamps";
        }
        run = run_with_shim(site, logs, c, at, false);
        const std::optional<std::pair<long, long>> seconds = edit_seconds(run);
        if (std::string(c.move) != "edit") break;
        ASSERT_TRUE(seconds.has_value()) << "the edit was never made";
        if (c.file_system != FileSystem::kWholeSeconds || seconds->first == seconds->second) break;
    }
    if (c.file_system == FileSystem::kWholeSeconds) {
        ASSERT_EQ(edit_seconds(run)->first, edit_seconds(run)->second)
            << "no run kept the edit within one second";
    }

    ASSERT_EQ(run.result.exit_code, 0) << run.result.output;
    const std::string script = e2e::read_bytes(site / "kolibri.inp");
    if (std::string(c.move) == "none") {
        EXPECT_EQ(run.result.output,
                  expected::kBanner + "Datei: index.htm##" + expected::stored(2, "index.htm"));
        EXPECT_EQ(
            e2e::read_bytes(site / "index.htm"),
            "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a>" + expected::footer(2, "index.htm"));
        EXPECT_TRUE(e2e::file_exists(site / "!!index.htm"));
        EXPECT_EQ(script, "send !!index.htm\r\nquit\r\n");
        // Nothing is left of the room.
        EXPECT_EQ(e2e::entry_names(site),
                  (std::vector<std::string>{"!!index.htm", "bildfang.lnk", "bildfang.lns",
                                            "index.htm", "kolibri.inp"}));
        return;
    }
    EXPECT_EQ(run.result.output, expected::kBanner + "Datei: index.htm##" + kChanged);
    EXPECT_EQ(e2e::read_bytes(site / "index.htm"),
              std::string(c.move) == "edit" ? kEdited : kNewFile)
        << "the edit was lost";
    EXPECT_FALSE(e2e::file_exists(site / "!!index.htm"));
    EXPECT_EQ(script, "quit\r\n");
    // The page taken into the room could not go back, a newer file standing at its name: it
    // stays there with its bytes. Nothing else is left of the room.
    std::vector<std::string> expected_names = {"bildfang.lnk", "bildfang.lns", "index.htm",
                                               "kolibri.inp"};
    if (std::string(c.move) == "own") {
        expected_names.insert(expected_names.begin(), ".bildfang-raum");
        EXPECT_EQ(e2e::entry_names(site / ".bildfang-raum"), std::vector<std::string>{"index.htm"});
        EXPECT_EQ(e2e::read_bytes(site / ".bildfang-raum" / "index.htm"), kPage);
    }
    EXPECT_EQ(e2e::entry_names(site), expected_names);
}

// Saved longer, in place, between the look at the page and the copy-in that reads the page the
// run holds open: the work copy is longer than the page looked at, which is an edit, not a copy
// that failed for want of room.
TEST(EditAtTheCopyIn, ALongerSaveIsAChangeAndNoFailure) {
    e2e::TempDir base;
    const fs::path site = base.path() / "site";
    const fs::path logs = base.path() / "logs";
    fs::create_directories(logs);
    const std::string longer = kPage + "<p>Nachtrag</p>\r\n";
    e2e::write_bytes(logs / "bearbeitet.htm", longer);
    const Case edit{"", "", FileSystem::kWholeSeconds, 0755, "edit", "statx", "index.htm"};
    make_site(site, 0755);
    // The second look at the page is the one at its descriptor, right after it was opened.
    const ShimRun traced = run_with_shim(site, logs, edit, 0, true);
    long at = 0;
    int seen = 0;
    for (const std::string& line : traced.log) {
        std::istringstream words(line);
        std::string what, name, shown;
        long index = 0;
        words >> what >> index >> name >> shown;
        if (what == "call" && name == "statx" && shown == "index.htm" && ++seen == 2) {
            at = index;
            break;
        }
    }
    ASSERT_GT(at, 0) << "the run looked at the page fewer than twice";
    make_site(site, 0755);
    const ShimRun run = run_with_shim(site, logs, edit, at, false);
    ASSERT_EQ(run.result.exit_code, 0) << run.result.output;
    EXPECT_EQ(run.result.output, expected::kBanner + "Datei: index.htm" + kChanged);
    EXPECT_EQ(e2e::read_bytes(site / "index.htm"), longer);
    EXPECT_FALSE(e2e::file_exists(site / "!!index.htm"));
}

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.description;
}

const Case kCases[] = {
    {"WholeSecondsOwnAfterCopyIn",
     "whole seconds, the user's own directory: saved after the copy-in", FileSystem::kWholeSeconds,
     0755, "edit", "statx", "!!index.htm"},
    {"WholeSecondsSharedAfterCopyIn", "whole seconds, shared directory: saved after the copy-in",
     FileSystem::kWholeSeconds, 0777, "edit", "statx", "!!index.htm"},
    {"WholeSecondsSharedBeforeExchange",
     "whole seconds, shared directory: saved right before the exchange", FileSystem::kWholeSeconds,
     0777, "edit", "renameat2", "index.htm"},
    {"NoExchangeCleanRun", "no exchange: a clean run", FileSystem::kNoExchange, 0777, "none", "-",
     "-"},
    {"NoExchangeInPlaceBeforeRoom",
     "no exchange: saved in place right before the page is taken into the room",
     FileSystem::kNoExchange, 0777, "edit", "renameat", ".bildfang-raum/index.htm"},
    {"NoExchangeNewFileBeforeLink", "no exchange: saved as a new file right before the link",
     FileSystem::kNoExchange, 0777, "own", "linkat", "index.htm"},
};

INSTANTIATE_TEST_SUITE_P(Cases, EditAtTheWorstMoment, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param_info) {
                             return param_info.param.id;
                         });

}  // namespace
}  // namespace bildfang::reliability
