// Where the scan's results go: the progress marks on the console, the lines of the link list
// and the image blocks of the image page. The page run connects it to the real files; tests
// record it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bildfang {

class ScanOutput {
  public:
    virtual ~ScanOutput() = default;
    // "*" for an "alt=" inside a link's content, "#" for a new distinct image link.
    virtual void write_mark(char mark) = 0;
    // One line of the link list (bildfang.lnk): a non-empty link text.
    virtual void write_link_line(std::string_view link_text) = 0;
    // A new distinct image link, in the page's letter case, with its caption and the register
    // count after registering it (1 for the first image link of the page).
    virtual void add_image_block(std::string_view image_link, std::string_view caption,
                                 int register_count) = 0;
};

// The bytes of the page being scanned, fetched by position.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Up to count bytes from the 0-based offset; fewer only at the end of the source.
    virtual std::size_t read(std::uint64_t offset, char* data, std::size_t count) = 0;
    // The same bytes where the source holds them in memory already, to look at without a copy;
    // empty where it does not.
    virtual std::string_view held(std::uint64_t /*offset*/, std::size_t /*count*/) { return {}; }
};

}  // namespace bildfang
