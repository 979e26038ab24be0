// A real full disk: the site on a small tmpfs, filled so that the listing, the copy-in or the
// annotated page finds no room; a file-size limit is as good as a full disk. Needs root (mount);
// skipped otherwise.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "expected.h"
#include "site_check.h"

namespace bildfang::reliability {
namespace {

namespace expected = e2e::expected;

// A tmpfs mounted for the test's lifetime.
class SmallFileSystem {
  public:
    explicit SmallFileSystem(const fs::path& where) : where_(where) {
        fs::create_directories(where_);
        mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=2m") == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

  private:
    fs::path where_;
    bool mounted_ = false;
};

std::uint64_t free_bytes(const fs::path& directory) {
    struct statvfs info {};
    EXPECT_EQ(::statvfs(directory.c_str(), &info), 0);
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// Fills the file system until the given room is left.
void leave_room(const fs::path& directory, std::uint64_t room) {
    const fs::path filler = directory / "fuellung.bin";
    e2e::write_bytes(filler, "");
    const std::uint64_t free_now = free_bytes(directory);
    ASSERT_GT(free_now, room);
    e2e::write_bytes(filler, std::string(free_now - room, 'f'));
}

TEST(FullDisk, EveryStepThatFindsNoRoomReportsDiskFullAndKeepsThePage) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    e2e::TempDir base;
    SmallFileSystem disk(base.path() / "disk");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const fs::path site = base.path() / "disk" / "site";

    // 200 KB: the work copy and the annotated page each need as much on disk where another
    // interpreter runs the commands; with less room left than one or two of them, that step
    // finds no room. The run's own interpreter holds both in memory until the run ends, so that
    // only the copy-out needs room for the page: with room for one page and a half it is
    // published.
    const std::string body = "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a>\r\n" +
                             std::string(200 * 1024, 'x') + "\r\n";
    const std::string page = body + "</html>\r\n";
    const std::string published = body + expected::footer(2, "seite.htm");
    // The listing is written first, by the run's own interpreter or by another one: a listing
    // written short is a full disk, never a listing that was not found.
    const struct {
        const char* step;
        std::optional<double> pages_of_room;  // nullopt: the disk is not filled
        std::optional<rlim_t> file_size_limit;
        bool other_interpreter;
        bool published;
    } cases[] = {
        {"listing", 0, std::nullopt, false, false},
        {"listing by another interpreter", 0, std::nullopt, true, false},
        {"listing under a file-size limit", std::nullopt, 128, false, false},
        {"copy-in by another interpreter", 0.5, std::nullopt, true, false},
        {"annotated page by another interpreter", 1.5, std::nullopt, true, false},
        {"copy-out", 0.5, std::nullopt, false, false},
        {"copy-out, the work files in memory", 1.5, std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        fs::remove_all(site);
        fs::create_directories(site);
        e2e::write_bytes(site / "seite.htm", page);
        if (c.pages_of_room) {
            leave_room(site, static_cast<std::uint64_t>(*c.pages_of_room *
                                                        static_cast<double>(page.size())));
        }

        e2e::Invocation invocation{{"*.htm"}, site};
        invocation.file_size_limit = c.file_size_limit;
        if (c.other_interpreter) invocation.environment["COMSPEC"] = RECORD_INTERPRETER;
        const e2e::Result result = e2e::run(invocation);
        ASSERT_EQ(result.exit_code, 0);
        for (const std::string& name : e2e::entry_names(site)) EXPECT_FALSE(is_temporary(name));
        if (c.published) {
            EXPECT_TRUE(reported_numbers(result.output).empty()) << result.output;
            EXPECT_EQ(e2e::read_bytes(site / "seite.htm"), published);
            EXPECT_TRUE(e2e::file_exists(site / "!!seite.htm"));
            continue;
        }
        EXPECT_EQ(reported_numbers(result.output), std::vector<int>{61}) << result.output;
        // Standard error says what happened and what to do.
        EXPECT_TRUE(result.errors.starts_with("bildfang: ")) << result.errors;
        EXPECT_NE(result.errors.find("Platz schaffen"), std::string::npos) << result.errors;
        EXPECT_EQ(e2e::read_bytes(site / "seite.htm"), page);
        EXPECT_FALSE(e2e::file_exists(site / "!!seite.htm"));

        // With room again, the next run does the page.
        fs::remove(site / "fuellung.bin");
        const e2e::Result again = e2e::run({{"*.htm"}, site});
        EXPECT_TRUE(reported_numbers(again.output).empty()) << again.output;
        EXPECT_EQ(e2e::read_bytes(site / "seite.htm"), published);
    }
}

}  // namespace
}  // namespace bildfang::reliability
