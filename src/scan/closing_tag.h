// Where a page's first closing tag stands, found before the page is scanned, so that the page
// run can look at what comes right before it. Each way of reading a page has its own finder,
// which must agree with its scanner on which tag ends the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "scan/chunk_reader.h"
#include "scan/scan_output.h"

namespace bildfang {

// The closing tag's bytes: [begin, end) of the page, 0-based.
struct ClosingTag {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// Where a text put into a page would end it, in one way of reading: whether the page's bytes
// before a place, followed by the text, end with the closing tag that the text ends with. Asked
// of places in ascending order, none past the page's first closing tag.
class TagAfterText {
  public:
    virtual ~TagAfterText() = default;
    virtual bool ends_page(std::uint64_t offset, std::string_view text) = 0;
};

class ClosingTagFinder {
  public:
    virtual ~ClosingTagFinder() = default;
    // The page's first closing tag among its bytes 0 to length, or nullopt when it has none.
    virtual std::optional<ClosingTag> find(ByteSource& page, std::uint64_t length) = 0;
    // The look at where a text would end the page; nullptr where a closing tag is one wherever
    // it stands, so that a text ending with one always ends the page.
    virtual std::unique_ptr<TagAfterText> tag_after_text(ByteSource& /*page*/) { return nullptr; }
};

// The first "</html>" anywhere, in any letter case, as the link scanner ends a page: also one in
// a comment, a script or a link.
class FirstClosingTag final : public ClosingTagFinder {
  public:
    std::optional<ClosingTag> find(ByteSource& page, std::uint64_t length) override;

  private:
    ChunkBuffer chunk_;
};

}  // namespace bildfang
