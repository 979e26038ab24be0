/*
 * Compares a rerun over an interrupted site, file by file, with the reference taken from one
 * undisturbed run.
 */
#include "interruption.h"

#include <gtest/gtest.h>

namespace bildfang::reliability {

const Tree& large_site() {
    // Built on the first call; later calls return the same tree, so reference and sandboxes start
    // from equal bytes.
    static const Tree site = generated_site(kGeneratedPages);
    return site;
}

void expect_second_run_normal(const Sandbox& sandbox, const Reference& once,
                              const std::vector<std::string>& arguments) {
    // This changes the sandbox in place, so callers inspect what the kill left before calling.
    const e2e::Result result = e2e::run({arguments, sandbox.site()});
    ASSERT_EQ(result.exit_code, 0);
    EXPECT_TRUE(reported_numbers(result.output).empty()) << result.output;
    const Tree after = read_tree(sandbox.site());
    EXPECT_TRUE(completed(after));
    for (const auto& entry : once.original) {
        const std::string& name = entry.first;
        EXPECT_EQ(after.at(name), once.after.at(name)) << name;
        const std::string image_page = "!!" + name;
        if (once.after.contains(image_page)) {
            // Testing contains first makes a missing image page a failed expectation, not a failed
            // lookup.
            EXPECT_TRUE(after.contains(image_page) &&
                        after.at(image_page) == once.after.at(image_page))
                << image_page;
        }
    }
}

}  // namespace bildfang::reliability
