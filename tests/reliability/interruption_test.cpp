// A run ended from outside by the shim, just before its k-th file operation: SIGKILL and Break
// (SIGINT). Afterwards every page is its original or its complete annotated form, and a second
// run works normally.
#include "interruption.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "site_check.h"

namespace bildfang::reliability {
namespace {

class KillByOperation : public ::testing::TestWithParam<int> {};

// Whether the file system of `directory` has files without a name (O_TMPFILE), which a copy
// writes so that a kill leaves nothing of it behind.
bool has_unnamed_files(const fs::path& directory) {
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The site of a shard: the large site in the current directory, which only the running user may
// change (pages are renamed into place), or, for every other shard, in a subdirectory that its
// group may change too (pages are put in place from a room, which a kill may leave behind).
struct KillLayout {
    Tree site;
    std::vector<std::string> arguments;
};
KillLayout kill_layout(int shard) {
    if (shard % 2 == 0) return {large_site(), kAllPages};
    KillLayout layout{{{"sub", kSharedDirectory}}, {"sub\\*.htm"}};
    for (const auto& [name, bytes] : large_site()) layout.site["sub/" + name] = bytes;
    return layout;
}

// The shim kills the run just before its k-th file operation, for k spread over the whole run.
TEST_P(KillByOperation, LeavesEveryPageWholeAndASecondRunWorks) {
    constexpr int kPoints = 200;
    constexpr int kShards = 4;
    const int shard = GetParam();
    const KillLayout layout = kill_layout(shard);
    const Reference once = clean_reference(layout.site, layout.arguments, 1);
    const std::vector<LoggedOperation> trace = trace_operations(layout.site, layout.arguments);
    ASSERT_GT(trace.size(), static_cast<std::size_t>(kPoints));

    int annotated_at_kill = 0;
    int kills = 0;
    for (int point = shard; point < kPoints; point += kShards) {
        const long at =
            1 + static_cast<long>(point) * static_cast<long>(trace.size() - 1) / (kPoints - 1);
        const std::string description = "kill before operation " + std::to_string(at);
        SCOPED_TRACE(description);
        Sandbox sandbox(layout.site);
        ShimSettings settings;
        settings.at = at;
        settings.action = "KILL";
        const fs::path log = sandbox.log("shim.log");
        const e2e::Result killed =
            e2e::run({layout.arguments, sandbox.site(), shim_environment(log, settings)});
        ASSERT_EQ(killed.signal, SIGKILL) << killed.output;
        ++kills;
        const Tree after_kill = read_tree(sandbox.site());
        const std::vector<LoggedOperation> logged = read_log(log);
        // A copy's file gets its hidden name only just before the rename that replaces the
        // target (its rights, the last look at the target and its closing in between): only a
        // kill right there may leave it behind. The run makes the operations of the trace in the
        // same order.
        bool after_naming = false;
        for (long before = at - 1; before >= 1; --before) {
            const LoggedOperation& earlier = trace[static_cast<std::size_t>(before - 1)];
            if (earlier.operation == "rename" || earlier.operation == "open") break;
            if (earlier.operation == "link" && is_temporary(earlier.path)) {
                after_naming = true;
                break;
            }
        }
        bool before_rename = after_naming;
        for (const LoggedOperation& entry : logged) {
            before_rename = before_rename || (entry.what == "kill" && entry.operation == "rename");
        }
        const int temporaries_allowed = before_rename || !has_unnamed_files(sandbox.site()) ? 1 : 0;
        annotated_at_kill += expect_pages_whole(once, after_kill, temporaries_allowed).annotated;
        expect_outside_untouched(sandbox, logged);
        expect_second_run_normal(sandbox, once, layout.arguments);
        RELIABILITY_STOP_ON_FAILURE(description);
    }
    std::printf(
        "[ figures  ] shard %d: %d kills of a %d-page run (%zu operations), %d pages "
        "annotated at the kills\n",
        shard, kills, kGeneratedPages, trace.size(), annotated_at_kill);
}

// Named by the shard's layout and number: CurrentDirectory0, SharedSubdirectory1, ...
INSTANTIATE_TEST_SUITE_P(Shard, KillByOperation, ::testing::Range(0, 4),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                             return (param_info.param % 2 == 0 ? "CurrentDirectory"
                                                               : "SharedSubdirectory") +
                                    std::to_string(param_info.param);
                         });

std::string base_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True for an operation that a command carries out (copy, dir, sort, del), during which a Break
// request is discarded rather than recorded.
bool during_command(const LoggedOperation& operation, long end_of_run, Reader reader) {
    const std::string name = base_name(operation.path);
    const std::string& op = operation.operation;
    const int access_mode = operation.open_flags & O_ACCMODE;
    const bool unnamed = (operation.open_flags & O_TMPFILE) == O_TMPFILE;  // a copy's new file
    if (op == "rename" || op == "link" || op == "fsync" || op == "mkdir" || unnamed ||
        is_temporary(operation.path)) {
        return true;
    }
    // After the end of the run the work files held in memory are written by the run itself.
    if (operation.index > end_of_run && (name == "bildfang.lnk" || name == "bildfang.lns")) {
        return false;
    }
    // Before the end of the run the program removes the work copy itself; after it, del does.
    if (op == "unlink") return operation.index > end_of_run;
    // The lock against a second run is the program's; a directory opened without following a
    // link is looked at by a command (the copy asks who may change the directory of its target).
    if ((operation.open_flags & O_DIRECTORY) != 0) return (operation.open_flags & O_NOFOLLOW) != 0;
    // A copy gives the annotated page and the image page their rights right before it puts them
    // in place; publishing gives a page's rights only to what another interpreter put there.
    if (op == "fchmod") return !name.starts_with("!!");
    // The page run opens a page once, as it looks at it, and closes it when the page is done;
    // the copy-in and the last looks read it through that descriptor.
    if (access_mode == O_RDONLY && !is_work_file(name) && !name.starts_with("!!") &&
        (op == "open" || op == "close")) {
        return false;
    }
    // Publishing reads each copy back.
    if (access_mode == O_RDONLY) {
        return reader == Reader::kCommand && (!is_work_file(name) || name == "bildfang.out" ||
                                              name == "bildfang.img" || name == "bildfang.lnk");
    }
    if (access_mode == O_WRONLY &&
        (name == "bildfang.dir" || name == "bildfang.lns" || name == "bildfang.inp")) {
        return true;
    }
    // The sort and the copy-in open their work file for reading too; the page run takes it over
    // and reads and closes it itself.
    if (access_mode == O_RDWR && operation.index < end_of_run &&
        (name == "bildfang.lns" || name == "bildfang.inp")) {
        return op != "read" && op != "close";
    }
    return false;
}

// Break just before each file operation of a run over the small site: between the steps of the
// run it ends the run with "*Unterbrochen*"; while a command runs it is discarded.
TEST(BreakByOperation, EndsWithUnterbrochenOrIsDiscardedDuringACommand) {
    const Tree site = example_site();
    const Reference reference = clean_reference(site, kAllPages);
    const std::vector<LoggedOperation> trace = trace_operations(site, kAllPages);
    const long end_of_run = end_of_run_in(trace);
    ASSERT_GT(end_of_run, 0);
    int broken = 0;
    int discarded = 0;
    ReadTurns turns;
    for (const LoggedOperation& traced : trace) {
        const Reader reader = turns.reader_of(traced);
        const std::string description = "break at " + std::to_string(traced.index) + ": " +
                                        traced.operation + " " + traced.path;
        SCOPED_TRACE(description);
        Sandbox sandbox(site);
        ShimSettings settings;
        settings.at = traced.index;
        settings.action = "INT";
        const fs::path log = sandbox.log("shim.log");
        const e2e::Result result =
            e2e::run({kAllPages, sandbox.site(), shim_environment(log, settings)});
        ASSERT_EQ(result.exit_code, 0);
        EXPECT_TRUE(reported_numbers(result.output).empty()) << result.output;
        const Tree after = read_tree(sandbox.site());
        // The file a copy put in place by renaming its work file stays open in the copy's answer
        // for publishing to check; whoever lets the answer go closes it, the copy itself where it
        // fell back to copying. Either way the run is whole.
        const bool put_in_place_closed =
            traced.operation == "close" && (traced.open_flags & O_ACCMODE) == O_RDONLY &&
            (base_name(traced.path) == "bildfang.out" || base_name(traced.path) == "bildfang.img");
        if (put_in_place_closed && result.output.ends_with(kBroken)) {
            ++broken;
        } else if (during_command(traced, end_of_run, reader)) {
            EXPECT_EQ(result.output.find(kBroken), std::string::npos) << result.output;
            EXPECT_TRUE(completed(after));
            ++discarded;
        } else {
            // Written where the console line stands, and nothing after it (no prompt without a
            // terminal).
            EXPECT_TRUE(result.output.ends_with(kBroken)) << result.output;
            EXPECT_EQ(result.output.find(kBroken), result.output.size() - kBroken.size());
            // From the transfer script's last write on, "quit" stands before the next step.
            if (traced.index < end_of_run) {
                EXPECT_FALSE(completed(after));
            }
            ++broken;
        }
        expect_pages_whole(reference, after);
        expect_outside_untouched(sandbox, read_log(log));
        RELIABILITY_STOP_ON_FAILURE(description);
    }
    std::printf(
        "[ figures  ] Break before %zu operations: %d ended with %s, %d discarded "
        "during a command\n",
        trace.size(), broken, kBroken.c_str(), discarded);
}

// A run ended early by a failure report or by Break writes the work files it held in memory
// (the listing, the work copy, the link lists, the image page and the annotated page) before it
// exits. Every operation of that writing, failed in turn with a full disk or killed: the report
// (or "*Unterbrochen*") stands alone, as it was, and every page stays whole; after a kill a
// second run works normally.
TEST(EarlyEnd, WritingTheHeldWorkFilesFailsOrIsKilledAndLosesNothing) {
    const Tree site = example_site();
    const Reference reference = clean_reference(site, kAllPages);
    const std::vector<LoggedOperation> trace = trace_operations(site, kAllPages);
    const long end_of_run = end_of_run_in(trace);
    // The early ends: the copy-in of the last page that has bytes failing (a report), and Break
    // just before the last page is opened (between two steps); by then work files are held.
    // The copy-in is a kernel copy into a memory file, or the first read of the page after its
    // opening where the work copy is held in a buffer.
    long last_copy_in = 0;
    long last_page_opened = 0;
    std::set<std::string> opened_unread;
    for (const LoggedOperation& traced : trace) {
        const std::string name = base_name(traced.path);
        if (traced.index >= end_of_run || is_work_file(name) || is_temporary(traced.path) ||
            name.starts_with("!!") || name == "kolibri.inp") {
            continue;
        }
        const bool copy_in = traced.operation == "copy" ||
                             (traced.operation == "read" && opened_unread.erase(name) > 0);
        if (traced.operation == "open") opened_unread.insert(name);
        if (copy_in && site.contains(name) && !site.at(name).empty()) {
            last_copy_in = traced.index;
        }
        if (traced.operation == "open" && (traced.open_flags & O_DIRECTORY) == 0) {
            last_page_opened = traced.index;
        }
    }
    ASSERT_GT(last_copy_in, 0);
    ASSERT_GT(last_page_opened, 0);
    const struct {
        const char* name;
        long at;
        const char* action;
    } early_ends[] = {{"report", last_copy_in, "EIO"}, {"Break", last_page_opened, "INT"}};
    int cases = 0;
    for (const auto& early : early_ends) {
        // What the early end does after its cause, as the shim counts it.
        std::vector<long> after_cause;
        {
            Sandbox sandbox(site);
            ShimSettings settings;
            settings.at = early.at;
            settings.action = early.action;
            settings.trace = true;
            const fs::path log = sandbox.log("shim.log");
            const e2e::Result result =
                e2e::run({kAllPages, sandbox.site(), shim_environment(log, settings)});
            if (early.action == std::string("INT")) {
                EXPECT_TRUE(result.output.ends_with(kBroken)) << result.output;
            }
            for (const LoggedOperation& entry : read_log(log)) {
                const std::string name = base_name(entry.path);
                if (entry.what == "op" && entry.index > early.at && is_work_file(name) &&
                    name != "kolibri.inp") {
                    after_cause.push_back(entry.index);
                }
            }
        }
        ASSERT_FALSE(after_cause.empty()) << early.name << ": no work file written after it";
        for (const long then_at : after_cause) {
            for (const char* then_action : {"ENOSPC", "KILL"}) {
                const std::string description = std::string(early.name) + ", then " + then_action +
                                                " at " + std::to_string(then_at);
                SCOPED_TRACE(description);
                Sandbox sandbox(site);
                ShimSettings settings;
                settings.at = early.at;
                settings.action = early.action;
                settings.then_at = then_at;
                settings.then_action = then_action;
                const fs::path log = sandbox.log("shim.log");
                const e2e::Result result =
                    e2e::run({kAllPages, sandbox.site(), shim_environment(log, settings)});
                const Tree after = read_tree(sandbox.site());
                if (then_action == std::string("KILL")) {
                    ASSERT_EQ(result.signal, SIGKILL) << result.output;
                    expect_pages_whole(reference, after);
                    expect_outside_untouched(sandbox, read_log(log));
                    expect_second_run_normal(sandbox, reference);
                } else {
                    ASSERT_EQ(result.exit_code, 0) << result.errors;
                    if (early.action == std::string("INT")) {
                        EXPECT_TRUE(reported_numbers(result.output).empty()) << result.output;
                        EXPECT_TRUE(result.output.ends_with(kBroken)) << result.output;
                    } else {
                        EXPECT_EQ(reported_numbers(result.output), std::vector<int>{57})
                            << result.output;
                        EXPECT_TRUE(result.output.ends_with("\r\n")) << result.output;
                    }
                    expect_pages_whole(reference, after);
                    expect_outside_untouched(sandbox, read_log(log));
                }
                ++cases;
                RELIABILITY_STOP_ON_FAILURE(description);
            }
        }
    }
    std::printf("[ figures  ] %d failures and kills while an early end wrote its work files\n",
                cases);
}

}  // namespace
}  // namespace bildfang::reliability
