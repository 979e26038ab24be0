// An image page of an earlier run, of the very size the new one has, stands where the copy-out
// puts the new one; the copy-out then fails after every check before it passed. What is left
// there is not the new image page, so the run must neither report the page saved nor name the
// image page in the transfer script.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected.h"
#include "site_check.h"

namespace bildfang::reliability {
namespace {

namespace expected = e2e::expected;

const std::string kPage = "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a></html>\r\n";

std::string image_page(const std::string& first) {
    return expected::image_page({expected::image_block(first), expected::image_block("b.jpg")},
                                {first, "b.jpg"});
}

std::string base_name(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// The operation that names the new image page !!index.htm: the last rename or link onto it.
const LoggedOperation* putting_in_place(const std::vector<LoggedOperation>& trace) {
    const LoggedOperation* found = nullptr;
    for (const LoggedOperation& op : trace) {
        if ((op.operation == "rename" || op.operation == "link") &&
            base_name(op.path) == "!!index.htm")
            found = &op;
    }
    return found;
}

// The first write of the image page's bytes: the first copy or write after bildfang.img is
// opened as the copy's source.
const LoggedOperation* writing_the_copy(const std::vector<LoggedOperation>& trace, long before) {
    bool source_open = false;
    const LoggedOperation* found = nullptr;
    for (const LoggedOperation& op : trace) {
        if (op.index >= before) break;
        if (op.operation == "open" && base_name(op.path) == "bildfang.img") {
            source_open = true;
            found = nullptr;
        } else if (source_open && found == nullptr &&
                   (op.operation == "copy" || op.operation == "write")) {
            found = &op;
        }
    }
    return found;
}

TEST(StaleImagePage, FailedCopyOutOverAnImagePageOfTheSameSizeIsNeverReportedSaved) {
    const std::string stale = image_page("c.jpg");
    ASSERT_EQ(stale.size(), image_page("a.jpg").size());
    const Tree site = {{"index.htm", kPage}, {"!!index.htm", stale}};
    const std::vector<LoggedOperation> trace = trace_operations(site, {"*.htm"});
    const LoggedOperation* put = putting_in_place(trace);
    ASSERT_NE(put, nullptr) << "no rename or link onto !!index.htm in a clean run";
    // The embedded interpreter renames the image page work file into place and writes no copy,
    // so that putting it in place is the one step that can fail there.
    EXPECT_EQ(writing_the_copy(trace, put->index), nullptr)
        << "the image page work file was copied, not put in place";

    const struct {
        const char* step;
        const LoggedOperation* operation;
        const char* action;
    } cases[] = {
        {"the new image page cannot be put in place", put, "EIO"},
        {"the new image page cannot be put in place: no room", put, "ENOSPC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.step) + ": operation " + std::to_string(c.operation->index) +
                     " " + c.operation->operation + " " + c.operation->path);
        Sandbox sandbox(site);
        const fs::path log = sandbox.log("shim.log");
        ShimSettings settings;
        settings.at = c.operation->index;
        settings.action = c.action;

        const e2e::Result result =
            e2e::run({{"*.htm"}, sandbox.site(), shim_environment(log, settings)});

        ASSERT_EQ(result.exit_code, 0) << "signal " << result.signal;
        int faults = 0;
        for (const LoggedOperation& entry : read_log(log)) faults += entry.what == "fault";
        ASSERT_EQ(faults, 1) << "the run did not reach the operation";
        EXPECT_EQ(reported_numbers(result.output).size(), 1u) << result.output;
        EXPECT_EQ(result.output.find(expected::stored(2, "index.htm")), std::string::npos)
            << result.output;
        const Tree after = read_tree(sandbox.site());
        EXPECT_EQ(after.at("!!index.htm"), stale);
        EXPECT_FALSE(after.contains("kolibri.inp") &&
                     after.at("kolibri.inp").find("!!index.htm") != std::string::npos)
            << after.at("kolibri.inp");
        expect_outside_untouched(sandbox, read_log(log));
    }
}

}  // namespace
}  // namespace bildfang::reliability
