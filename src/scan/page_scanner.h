// The two ways of reading a page's links behind one face: the byte-window scanner, which reads
// pages exactly as the tool always has, and the tag scanner of the option --html5, which reads
// them as a browser tokenizes them. The page run holds one for the whole run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "scan/closing_tag.h"
#include "scan/scan_output.h"

namespace bildfang {

enum class ScanMode {
    kByteWindows,  // the default: "<a href=" as eight bytes, lower-case image extensions
    kHtml5,        // the option --html5
};

// Each way of reading also finds where it ends a page, before the scan, so that the page run can
// look at what stands right before the closing tag.
class PageScanner : public ClosingTagFinder {
  public:
    // Before each page: the link register empty, nothing of an earlier page's scan in view but
    // what the mode itself carries over.
    virtual void start_of_page() = 0;

    // Scans the bytes 1 to length of the source (a prefix of the page when length is less than
    // its size), with the marks, link list lines and image blocks going to output. Returns the
    // position (counted from 1) of the last byte of the first closing tag, or nullopt when the
    // scan reached length without one.
    virtual std::optional<std::uint64_t> scan_page(ByteSource& source, std::uint64_t length,
                                                   ScanOutput& output) = 0;

    // The position scan_page would return for the same bytes, found without any output and
    // without changing what the next start_of_page and scan_page do.
    virtual std::optional<std::uint64_t> find_closing_tag(ByteSource& source,
                                                          std::uint64_t length) = 0;

    // The same closing tag as the bytes it takes, [begin, end) counted from 0.
    std::optional<ClosingTag> find(ByteSource& page, std::uint64_t length) final;

    // The distinct image links of the page scanned last.
    virtual int register_count() const = 0;
};

std::unique_ptr<PageScanner> make_page_scanner(ScanMode mode);

}  // namespace bildfang
