#include "platform/site/rename_order.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace bildfang::site {
namespace {

// The options file lists every option in effect, defaults included; a file system mounted
// without a journal has no data= line at all.
TEST(RenameOrder, Ext4KeepsTheOrderOnlyWithAJournalAndAutoDaAlloc) {
    const std::string common = "rw\nbsddf\ndelalloc\nbarrier\nuser_xattr\nacl\n";
    struct Case {
        const char* what;
        std::string options;
        bool keeps;
    };
    const Case cases[] = {
        {"defaults", common + "data=ordered\nauto_da_alloc\ncommit=5\n", true},
        {"journalled data", common + "data=journal\nauto_da_alloc\n", true},
        {"no journal", common + "auto_da_alloc\nerrors=continue\n", false},
        {"writeback", common + "data=writeback\nauto_da_alloc\n", false},
        {"noauto_da_alloc", common + "data=ordered\nnoauto_da_alloc\n", false},
        {"last line without end", common + "auto_da_alloc\ndata=ordered", true},
        {"options only alike", "data=ordered2\nxauto_da_alloc\n", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ext4_options_keep_data_order(c.options), c.keeps);
    }
}

TEST(RenameOrder, AFileSystemThatIsNoBlockDeviceIsFlushed) {
    struct stat status {};
    ASSERT_EQ(::stat("/proc", &status), 0);
    EXPECT_FALSE(renames_keep_data_order(status.st_dev));
    EXPECT_FALSE(renames_keep_data_order(status.st_dev));  // the second answer from memory
}

}  // namespace
}  // namespace bildfang::site
