#include "platform/site/atomic_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/site/posix_io.h"
#include "platform/site/test_directory.h"

namespace bildfang::site {
namespace {

using testing::TestDirectory;
using testing::write_file;

// The run holds the page's bytes partly in memory, the rest in its copy of the page; the file
// checked is read in pieces of 64 KiB, which need not end where the bytes in memory do.
TEST(HoldsBytes, EveryByteAndNoneMoreWhereverThePiecesAndTheBytesInMemoryEnd) {
    TestDirectory directory;
    std::string large(150'000, 'x');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 23);
    auto changed_at = [&](std::size_t at) {
        std::string bytes = large;
        bytes[at] = '#';
        return bytes;
    };
    const struct {
        const char* what;
        std::string page;       // the bytes the run took
        std::size_t in_memory;  // how many of them it holds in memory
        std::string file;       // the file checked
        bool holds;
    } cases[] = {
        {"the same, all in memory", "<p>Seite</p>", 12, "<p>Seite</p>", true},
        {"the same, none in memory", large, 0, large, true},
        {"the same, memory ending inside a piece", large, 1000, large, true},
        {"the same, memory ending where a piece does", large, 65536, large, true},
        {"no bytes at all", "", 0, "", true},
        {"one byte changed in memory's part", large, 1000, changed_at(999), false},
        {"one byte changed right after memory's part", large, 1000, changed_at(1000), false},
        {"one byte changed in the last piece", large, 65536, changed_at(large.size() - 1), false},
        {"one byte more", large, 65536, large + "!", false},
        {"one byte more than a page of a whole piece", large.substr(0, 65536), 65536,
         large.substr(0, 65537), false},
        {"one byte fewer", large, 1000, large.substr(0, large.size() - 1), false},
        {"anything where there were no bytes", "", 0, "x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file("seite.htm", c.page);
        write_file("geprueft.htm", c.file);
        const FileDescriptor copy = open_file("seite.htm", O_RDONLY);
        const FileDescriptor checked = open_file("geprueft.htm", O_RDONLY);
        ASSERT_TRUE(copy.is_open() && checked.is_open());
        const PageBytes bytes{copy.get(), c.page.size(),
                              std::string_view(c.page).substr(0, c.in_memory)};
        EXPECT_EQ(holds_bytes(checked.get(), bytes), c.holds);
    }
}

}  // namespace
}  // namespace bildfang::site
