// A run ended from outside at moments spread over the time a whole run takes: SIGKILL and Break
// (SIGINT). Needs no shim, so it runs in the sanitizer build as well.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "interruption.h"

namespace bildfang::reliability {
namespace {

// The moment a run is ended, spread over the time a whole run takes; needs no shim.
bool work_files_left(const Tree& site_after) {
    for (const auto& entry : site_after) {
        if (is_work_file(entry.first) && entry.first != "kolibri.inp" &&
            entry.first != "bildfang.lnk" && entry.first != "bildfang.lns") {
            return true;
        }
    }
    return false;
}

template <typename Check>
void at_moments_over_a_run(int moments, int signal_number, Check check) {
    const auto start = std::chrono::steady_clock::now();
    {
        Sandbox sandbox(large_site());
        const e2e::Result result = e2e::run({kAllPages, sandbox.site()});
        ASSERT_EQ(result.exit_code, 0);
    }
    const auto whole_run = std::chrono::steady_clock::now() - start;
    for (int i = 0; i < moments; ++i) {
        const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(
            whole_run * (i + 1) / (moments + 1));
        SCOPED_TRACE("signal " + std::to_string(signal_number) + " after " +
                     std::to_string(delay.count()) + " ms");
        Sandbox sandbox(large_site());
        e2e::Process process({kAllPages, sandbox.site()}, e2e::Stdio::kRedirected);
        process.pump(delay);
        process.send_signal(signal_number);
        const e2e::Result result = process.finish();
        check(sandbox, result);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(KillByTime, LeavesEveryPageWholeAndASecondRunWorks) {
    const Reference once = clean_reference(large_site(), kAllPages, 1);
    int killed = 0;
    at_moments_over_a_run(40, SIGKILL, [&](const Sandbox& sandbox, const e2e::Result& result) {
        if (result.signal == SIGKILL) ++killed;
        const Tree after = read_tree(sandbox.site());
        expect_pages_whole(once, after, /*temporaries_allowed=*/1);
        expect_outside_untouched(sandbox, {});
        expect_second_run_normal(sandbox, once);
    });
    std::printf("[ figures  ] %d runs killed at moments spread over a whole run\n", killed);
}

TEST(BreakByTime, EndsWithUnterbrochenAndLeavesEveryPageWhole) {
    const Reference reference = clean_reference(large_site(), kAllPages);
    int broken = 0;
    at_moments_over_a_run(40, SIGINT, [&](const Sandbox& sandbox, const e2e::Result& result) {
        // A signal that comes before the program has taken over Break ends it as any program.
        if (result.signal == SIGINT) return;
        ASSERT_EQ(result.exit_code, 0);
        EXPECT_TRUE(reported_numbers(result.output).empty()) << result.output;
        const Tree after = read_tree(sandbox.site());
        if (result.output.find(kBroken) != std::string::npos) {
            EXPECT_TRUE(result.output.ends_with(kBroken)) << result.output;
            // Broken off before the transfer script was complete, or while the work files
            // were being removed after it.
            EXPECT_TRUE(!completed(after) || work_files_left(after)) << result.output;
            ++broken;
        } else {
            // Arrived while a command ran, or after the run's last step.
            EXPECT_TRUE(completed(after));
        }
        expect_pages_whole(reference, after);
        expect_outside_untouched(sandbox, {});
    });
    std::printf("[ figures  ] Break at 40 moments: %d ended with %s\n", broken, kBroken.c_str());
}

}  // namespace
}  // namespace bildfang::reliability
