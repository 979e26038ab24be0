// One page from the listing: announced, copied into the work copy, scanned, and published when
// it links to two or more distinct image files.
#pragma once

#include <string>
#include <string_view>

#include <memory>
#include <optional>

#include "pages/publish.h"
#include "platform/files.h"
#include "scan/closing_tag.h"
#include "scan/link_scanner.h"

namespace bildfang {

// The directory the pages of the listing directory stand in.
struct PageDirectory {
    PublishPlace place;      // empty: the current directory
    std::string posix_path;  // "" for the current directory
};

// The first bytes of the page in hand, read once for all who look at them; kept for the run.
struct PageHead {
    static constexpr std::size_t kBytes = 64 * 1024;
    std::unique_ptr<char[]> bytes = std::make_unique_for_overwrite<char[]>(kBytes);
};

// What lives for the whole run.
struct RunValues {
    bool no_open = false;
    std::string listing_directory;
    TextWriter transfer_script;
    LinkScanner scanner;  // its link state and caption text carry over from page to page
    // Where the page's first closing tag stands, as the scanner reads the page.
    std::unique_ptr<ClosingTagFinder> closing_tags = std::make_unique<FirstClosingTag>();
    PageHead page_head;

    // The listing directory resolved, once for each listing directory the listing names.
    const PageDirectory& page_directory();

private:
    std::string resolved_for_;
    std::optional<PageDirectory> resolved_directory_;
};

void run_page(RunValues& run, std::string_view page_name);

}  // namespace bildfang
