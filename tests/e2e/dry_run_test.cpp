// A dry run: the same console lines as a run, a published page announced as one that would be
// written, and nothing written at all: no page, image page, transfer script, work file or lock.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "expected.h"
#include "harness.h"

namespace bildfang::e2e {
namespace {

// Every entry below `root` with its bytes, mode and modification time.
std::map<std::string, std::string> tree_of(const fs::path& root) {
    // The root itself gets no entry, only what lies below it, so a change to the root folder's own
    // times goes unrecorded.
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        // The facts come from lstat, so a symbolic link is described by itself and not by its
        // target. With the nanoseconds of the modification time, a file rewritten with the same
        // bytes still differs, and a file made and removed again shows in its folder's time.
        std::string facts = std::to_string(status.st_mode) + " " +
                            std::to_string(status.st_mtim.tv_sec) + "." +
                            std::to_string(status.st_mtim.tv_nsec);
        if (entry.is_regular_file()) facts += " " + read_bytes(entry.path());
        tree[entry.path().lexically_relative(root).string()] = facts;
    }
    return tree;
}

// The console of a real run with each result message turned into the dry run's.
std::string as_dry_run(std::string output) {
    // Turns "2 Bilderlinks in !!a.htm abgespeichert." into "2 Bilderlinks, !!a.htm wuerde
    // geschrieben."; the count before the match and all other console text stay as they are.
    const std::string stored = " Bilderlinks in !!";
    for (std::size_t at = output.find(stored); at != std::string::npos;
         at = output.find(stored, at)) {
        const std::size_t end = output.find(" abgespeichert.", at);
        const std::string name = output.substr(at + stored.size(), end - at - stored.size());
        const std::string dry = " Bilderlinks, !!" + name + " wuerde geschrieben.";
        // 15 is the length of " abgespeichert.", its leading blank included, so the replaced span
        // runs from the blank before "Bilderlinks" to the full stop.
        output.replace(at, end + 15 - at, dry);
        // The search goes on behind the new text, whose length differs from that of the old.
        at += dry.size();
    }
    return output;
}

TEST(DryRun, ShowsWhatARunWouldDoAndWritesNothing) {
    const struct {
        const char* state;
        std::vector<std::string> options;
        std::string specification;
        bool other_interpreter = false;
    } rows[] = {
        {"the example site", {"--dry-run"}, "*.htm"},
        {"short option, in capitals, after the pattern", {"-N"}, "*.htm"},
        {"with --html5 and noopen", {"--html5", "noopen", "-n"}, "*.htm"},
        {"a folder below", {"-n"}, "unter/*.htm"},
        {"with another interpreter named by COMSPEC", {"-n"}, "*.htm", true},
        {"with --recursive over the tree", {"-n", "--recursive"}, "*.htm"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        TempDir sandbox;
        const fs::path site = sandbox / "site";
        fs::copy(EXAMPLES_DIR, site, fs::copy_options::recursive);
        fs::copy(EXAMPLES_DIR, site / "unter", fs::copy_options::recursive);
        // A transfer script is there beforehand, so that emptying or replacing it would show in
        // the tree comparison.
        write_bytes(site / "kolibri.inp", "send !!alt.htm\r\nquit\r\n");
        // The record lies inside the sandbox but outside the site: a recorded command would change
        // the compared tree, yet no file of the test's own stands among the pages.
        const fs::path records = sandbox / "befehle";
        std::vector<std::string> arguments = row.options;
        arguments.push_back(row.specification);
        Invocation dry{arguments, site};
        if (row.other_interpreter) dry.environment = recording_environment(records);
        // Another run holds the lock: a dry run takes none, so it does not mind.
        const int lock = ::open(site.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
        // Taken after all the setup, so that only the dry run can make a difference.
        const auto before = tree_of(sandbox.path());

        const Result looked = run(dry);

        ::close(lock);
        EXPECT_EQ(tree_of(sandbox.path()), before) << "the dry run changed the tree";
        EXPECT_TRUE(recorded_commands(records).empty()) << "the dry run ran a command";
        EXPECT_EQ(looked.errors, "");
        // The real run keeps the row's other options, such as --html5 or noopen, since they can
        // change the console lines.
        std::vector<std::string> real_arguments;
        for (const std::string& word : row.options) {
            if (word != "-n" && word != "-N" && word != "--dry-run") real_arguments.push_back(word);
        }
        real_arguments.push_back(row.specification);
        // The real run comes last because it changes the pages, and needs the lock released above.
        const Result real = run({real_arguments, site});
        // Without a published page as_dry_run would change nothing, and the comparison below would
        // prove little.
        EXPECT_NE(real.output.find("abgespeichert."), std::string::npos) << real.output;
        EXPECT_EQ(looked.output, as_dry_run(real.output));
    }
}

TEST(DryRun, PageThatCannotBeTakenGetsItsMessageAsInARun) {
    TempDir site;
    const std::string page = "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a></html>\r\n";
    // Two names that differ only in letter case are both refused; the third page shows that the
    // run goes on after them.
    write_bytes(site / "Index.htm", page);
    write_bytes(site / "index.htm", page);
    write_bytes(site / "zweite.htm", page);
    const Result looked = run({{"-n", "*.htm"}, site.path()});
    EXPECT_EQ(looked.output, expected::kBanner +
                                 "Datei: index.htmName mehrdeutig - uebersprungen!\r\n"
                                 "Datei: index.htmName mehrdeutig - uebersprungen!\r\n"
                                 "Datei: zweite.htm##2 Bilderlinks, !!zweite.htm wuerde "
                                 "geschrieben.\r\n");
    // Neither an image page nor a transfer script nor a work file has joined the three pages.
    EXPECT_THAT(entry_names(site.path()),
                ::testing::ElementsAre("Index.htm", "index.htm", "zweite.htm"));
}

}  // namespace
}  // namespace bildfang::e2e
