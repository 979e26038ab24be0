// Every file operation of a run over a small site, failed in turn with each errno: the run ends
// with the failure report and the error number that the failed operation calls for, exit status
// 0, and no page is lost or half-written.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "site_check.h"

namespace bildfang::reliability {
namespace {

struct ErrnoCase {
    const char* name;
    int value;
};
void PrintTo(const ErrnoCase& error, std::ostream* out) {
    *out << error.name;
}

// The error number for a failed operation of the program's own files, by the failure report's
// classification: {opening for reading, for writing, for random access, read, write, close}.
// -1: random access is retried write-only and read-only when read-write access is denied.
struct Classification {
    int open_reading, open_writing, open_random, read, write, close;
};

Classification classification_for(int error) {
    switch (error) {
        case ENOSPC:
            return {53, 67, 75, 75, 61, 61};
        case EIO:
            return {57, 57, 57, 57, 57, 57};
        case EACCES:
            return {75, 75, -1, 75, 75, 75};
        case EMFILE:
            return {53, 67, 75, 75, 75, 75};
        case EROFS:
            return {70, 70, -1, 70, 70, 70};
    }
    ADD_FAILURE() << "no classification for errno " << error;
    return {};
}

struct Expected {
    std::set<int> numbers;       // one of these in the report
    bool may_complete = false;   // or a normal end, with every file as after a clean run
    bool must_complete = false;  // a failure that loses nothing and needs no report
    std::string context;
};

std::string base_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What a failed operation leads to, by where in the run it happens. A command's own failures
// show only in what it leaves on disk: a copy that did not complete is met by the check of the
// page run or of publishing (61 when the disk is full, else 57); a listing or sort that did not
// complete leaves no output file, so opening it for reading gives 53, unless its output was
// written short for want of room: that is a full disk, 61.
// copy_source_empty: the operation belongs to the copy of an empty file, whose failure leaves the
// same as its success (no work copy at all is opened as an empty one).
Expected expected_for(const LoggedOperation& operation, int error, bool copy_source_empty,
                      Reader reader, long end_of_run) {
    const std::string name = base_name(operation.path);
    const int access_mode = operation.open_flags & O_ACCMODE;
    const bool read_only = access_mode == O_RDONLY;
    const int copy_number = error == ENOSPC ? 61 : 57;
    const std::string& op = operation.operation;
    // The work files held in memory are written to disk once the run is over; whatever fails
    // there fails the writing of a file.
    if (operation.index > end_of_run && (name == "bildfang.lnk" || name == "bildfang.lns") &&
        !read_only) {
        return {{classification_for(error).write}, false, false, "work files written out"};
    }
    // A copy into the room first removes what the last exchange left under the waiting name:
    // where that fails, the copy does.
    if (op == "unlink" && name == "neu" && operation.index < end_of_run) {
        return {{copy_number}, false, false, "copy"};
    }
    if (op == "unlink") return {{}, true, true, "removal"};
    // A copy writes a file without a name where the file system has them; without one it goes on
    // with a hidden named file, and nothing else changes.
    const bool unnamed = (operation.open_flags & O_TMPFILE) == O_TMPFILE;
    if (unnamed && op == "open") return {{}, true, true, "unnamed temporary"};
    // The room in which a copy waits to be exchanged with its target: where it cannot be made or
    // opened, the copy goes on by name, as on a file system without one; where it cannot be
    // closed or removed at the end, it stays behind, empty.
    const bool room = is_temporary(operation.path) && name.starts_with(".bildfang-");
    if (op == "mkdir" || (room && !unnamed && (operation.open_flags & O_DIRECTORY) != 0 &&
                          (op == "open" || op == "close"))) {
        return {{}, true, true, "room"};
    }
    // The lock against a second run: where the directory cannot be opened for it, the run ends
    // before anything is written; it never goes on unlocked.
    // A listing directory elsewhere is opened, never through a link, to be held, to be read by
    // dir and to be read for the names in it: a directory that cannot be held is never locked
    // (75), dir that cannot read it leaves no listing (53), and the names are looked up one by one
    // where they cannot be read all at once. The lock opens the directory as it is held.
    if (!unnamed && (operation.open_flags & O_DIRECTORY) != 0) {
        if ((operation.open_flags & O_NOFOLLOW) != 0) {
            return {{75, 53}, true, false, "listing directory"};
        }
        return {{75}, false, false, "directory lock"};
    }
    if (op == "rename" || op == "link" || op == "fsync" || op == "fchmod" || unnamed ||
        name.starts_with(".bildfang-")) {
        return {{copy_number}, copy_source_empty, false, "copy"};
    }
    // A command's output that it could not open is missing; one written, cut or closed short on
    // a full disk is a full disk.
    const int output_number = error == ENOSPC && op != "open" ? 61 : 53;
    if (name == "bildfang.dir" && access_mode == O_WRONLY) {
        return {{output_number}, false, false, "dir output"};
    }
    if (name == "bildfang.lns" && access_mode == O_WRONLY) {
        return {{output_number}, false, false, "sort output"};
    }
    // The sort and the copy-in open their work file for reading too, so that the page run takes
    // it over once it is complete: the run's reads and closing are its own. Where reading is
    // denied, each opens it write-only instead and goes on.
    const bool taken_over = access_mode == O_RDWR && operation.index < end_of_run &&
                            (name == "bildfang.lns" || name == "bildfang.inp");
    const bool commands_part = taken_over && op != "read" && op != "close";
    if (commands_part && name == "bildfang.lns") {
        return {{output_number}, op == "open" && error == EACCES, false, "sort output"};
    }
    if (name == "bildfang.lnk" && read_only) {
        if (op == "close") return {{}, true, true, "command input closed"};
        return {{53}, false, false, "sort input"};
    }
    // The copy-in writes the work copy in place and the page run checks its size: a failure
    // once every byte is there (the kernel copy's last call, which finds the end, or the closing)
    // loses nothing.
    if (name == "bildfang.inp" && (access_mode == O_WRONLY || commands_part)) {
        return {{copy_number}, true, false, "copy-in"};
    }
    const bool own_file = is_work_file(name) || name == "kolibri.inp";
    // The look at a page opens it once, for the copy-in and every later look; where that opening
    // fails, the page is looked at by its name and the copy-in opens it again, as it always did.
    if (op == "open" && read_only && !own_file && !name.starts_with("!!") &&
        reader == Reader::kCommand) {
        return {{}, true, true, "look at the page"};
    }
    if (read_only && (!own_file || name == "bildfang.out" || name == "bildfang.img")) {
        if (reader == Reader::kCommand) {
            if (op == "close") return {{}, true, true, "command input closed"};
            return {{copy_number}, copy_source_empty, false, "copy source"};
        }
        // Publishing reads each copy back beside its work file.
        if (!own_file || op == "read") {
            if (op == "close") return {{}, true, true, "target read back, closed"};
            return {{copy_number}, false, false, "copy read back"};
        }
    }

    const Classification table = classification_for(error);
    if (op == "open") {
        if (access_mode == O_RDONLY) return {{table.open_reading}, false, false, "open reading"};
        if (access_mode == O_WRONLY) return {{table.open_writing}, false, false, "open writing"};
        if (table.open_random == -1) {
            // Opened write-only instead: a later read of the work copy fails, if there is one.
            return {{75}, true, false, "open random access, denied"};
        }
        return {{table.open_random}, false, false, "open random access"};
    }
    if (op == "read") return {{table.read}, false, false, "read"};
    if (op == "write" || op == "copy") return {{table.write}, false, false, "write"};
    // A work file written over is cut to its new length as it is closed.
    if (op == "close" || op == "cut") return {{table.close}, false, false, "close"};
    ADD_FAILURE() << "unknown operation " << op;
    return {};
}

struct Layout {
    const char* name;
    std::vector<std::string> arguments;
    bool in_subdirectory;
};
void PrintTo(const Layout& layout, std::ostream* out) {
    *out << layout.name;
}

Tree site_for(const Layout& layout) {
    Tree pages = example_site();
    if (!layout.in_subdirectory) return pages;
    Tree site;
    // Its group may change it too, so that the pages there are put in place from a room.
    site["sub"] = kSharedDirectory;
    for (const auto& [name, bytes] : pages) site["sub/" + name] = bytes;
    return site;
}

class FaultInjection : public ::testing::TestWithParam<std::tuple<ErrnoCase, Layout>> {};

TEST_P(FaultInjection, EveryOperationFailsWithAReportAndNoPageHalfWritten) {
    const auto& [error, layout] = GetParam();
    const Tree site = site_for(layout);
    const Reference reference = clean_reference(site, layout.arguments);
    const std::vector<LoggedOperation> trace = trace_operations(site, layout.arguments);
    ASSERT_GT(trace.size(), 50u);

    // The end of the run begins with the transfer script's "quit"; a failure after it is
    // reported after it.
    const long end_of_run = end_of_run_in(trace);
    ASSERT_GT(end_of_run, 0);

    int reported = 0;
    int completed_runs = 0;
    std::map<std::string, int> per_context;
    std::string copy_source;  // the page of the copy-in that the operation may belong to
    ReadTurns turns;
    for (const LoggedOperation& traced : trace) {
        const Reader reader = turns.reader_of(traced);
        if (traced.operation == "open" && (traced.open_flags & O_ACCMODE) == O_RDONLY &&
            reader == Reader::kCommand && !is_work_file(base_name(traced.path))) {
            copy_source = fs::path(traced.path).lexically_normal().string();
        }
        const std::string description = std::string(layout.name) + " " + error.name + " at " +
                                        std::to_string(traced.index) + ": " + traced.operation +
                                        " " + traced.path;
        SCOPED_TRACE(description);
        Sandbox sandbox(site);
        const fs::path log = sandbox.log("shim.log");
        ShimSettings settings;
        settings.at = traced.index;
        settings.action = error.name;
        const e2e::Result result =
            e2e::run({layout.arguments, sandbox.site(), shim_environment(log, settings)});
        const std::vector<LoggedOperation> logged = read_log(log);
        const Tree after = read_tree(sandbox.site());

        ASSERT_EQ(result.exit_code, 0) << "signal " << result.signal << "\n" << result.errors;
        int faults = 0;
        for (const LoggedOperation& entry : logged) {
            if (entry.what != "fault") continue;
            ++faults;
            EXPECT_EQ(entry.operation, traced.operation);
            // Temporary files have a fresh name in every run.
            EXPECT_TRUE(entry.path == traced.path ||
                        (is_temporary(entry.path) && is_temporary(traced.path)))
                << entry.path;
        }
        ASSERT_EQ(faults, 1) << "the run did not reach the same operation";

        const Expected expected = expected_for(
            traced, error.value, site.contains(copy_source) && site.at(copy_source).empty(), reader,
            end_of_run);
        ++per_context[expected.context];
        const std::vector<int> numbers = reported_numbers(result.output);
        if (numbers.empty()) {
            EXPECT_TRUE(expected.may_complete) << "no failure report:\n" << result.output;
            EXPECT_TRUE(completed(after)) << result.output;
            // Every file as after a clean run; only a work file may stay that a failed removal
            // left.
            for (const auto& [name, bytes] : reference.after) {
                if (is_work_file(name) && name != "kolibri.inp") continue;
                EXPECT_TRUE(after.contains(name) && after.at(name) == bytes) << name;
            }
            // A room whose waiting file could not be removed at the end stays with it (the last
            // file put in place through it, or the page it replaced); any other stays empty.
            const bool room_kept = traced.operation == "unlink" &&
                                   base_name(traced.path) == "neu" && traced.index > end_of_run;
            for (const auto& [name, bytes] : after) {
                EXPECT_TRUE(reference.after.contains(name) || is_work_file(name) ||
                            (is_temporary(name) && (bytes == "<dir>" || room_kept)))
                    << name;
            }
            ++completed_runs;
        } else {
            EXPECT_FALSE(expected.must_complete) << result.output;
            ASSERT_EQ(numbers.size(), 1u) << result.output;
            EXPECT_TRUE(expected.numbers.contains(numbers.front()))
                << "reported " << numbers.front() << " for " << expected.context << "\n"
                << result.output;
            if (traced.index < end_of_run) {
                EXPECT_FALSE(completed(after));
            }
            // The report is the last thing written.
            EXPECT_TRUE(result.output.ends_with("\r\n")) << result.output;
            ++reported;
        }
        expect_pages_whole(reference, after);
        expect_outside_untouched(sandbox, logged);
        RELIABILITY_STOP_ON_FAILURE(description);
    }
    std::string contexts;
    for (const auto& [context, count] : per_context) {
        contexts += " " + context + "=" + std::to_string(count);
    }
    std::printf("[ figures  ] %s %s: %zu operations failed, %d reports, %d normal ends;%s\n",
                layout.name, error.name, trace.size(), reported, completed_runs, contexts.c_str());
}

const ErrnoCase kErrnos[] = {
    {"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EACCES", EACCES}, {"EMFILE", EMFILE}, {"EROFS", EROFS},
};

const Layout kLayouts[] = {
    {"here", {"*.htm"}, false},
    {"sub", {"sub\\*.htm"}, true},
};

INSTANTIATE_TEST_SUITE_P(, FaultInjection,
                         ::testing::Combine(::testing::ValuesIn(kErrnos),
                                            ::testing::ValuesIn(kLayouts)),
                         [](const ::testing::TestParamInfo<FaultInjection::ParamType>& param_info) {
                             return std::string(std::get<1>(param_info.param).name) + "_" +
                                    std::get<0>(param_info.param).name;
                         });

// A quota is the owner's: a page replaced by root for another user counts against that user's
// quota once the new file is his, and the change of owner is where it is exceeded. That ends the
// run as a full disk does, the page as it was.
TEST(QuotaOfTheOwner, ExceededWhileAReplacementGetsItsOwnerIsADiskFull) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file another owner needs root";
    const std::string page = "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a></html>\r\n";
    Sandbox sandbox(Tree{{"index.htm", page}});
    const fs::path path = sandbox.site() / "index.htm";
    ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
    const fs::path log = sandbox.log("shim.log");

    const e2e::Result result =
        e2e::run({{"*.htm"}, sandbox.site(), shim_environment(log, {.chown_error = "EDQUOT"})});

    ASSERT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_EQ(reported_numbers(result.output), std::vector<int>{61}) << result.output;
    EXPECT_EQ(e2e::read_bytes(path), page);
    EXPECT_FALSE(e2e::file_exists(sandbox.site() / "!!index.htm"));
}

}  // namespace
}  // namespace bildfang::reliability
