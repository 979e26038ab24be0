// Where a page's first closing tag stands, found before the page is scanned, so that the page
// run can look at what comes right before it. Each way of reading a page has its own finder,
// which must agree with its scanner on which tag ends the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "scan/scan_output.h"

namespace bildfang {

// The closing tag's bytes: [begin, end) of the page, 0-based.
struct ClosingTag {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

class ClosingTagFinder {
public:
    virtual ~ClosingTagFinder() = default;
    // The page's first closing tag among its bytes 0 to length, or nullopt when it has none.
    virtual std::optional<ClosingTag> find(ByteSource& page, std::uint64_t length) = 0;
};

// The first "</html>" anywhere, in any letter case, as the link scanner ends a page: also one in
// a comment, a script or a link.
class FirstClosingTag final : public ClosingTagFinder {
public:
    std::optional<ClosingTag> find(ByteSource& page, std::uint64_t length) override;

private:
    std::unique_ptr<char[]> chunk_;  // the read buffer, kept for the run
};

}  // namespace bildfang
