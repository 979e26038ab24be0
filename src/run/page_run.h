// One page from the listing: announced, copied into the work copy, scanned, and published when
// it links to two or more distinct image files.
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"
#include "scan/link_scanner.h"

namespace bildfang {

// What lives for the whole run.
struct RunValues {
    bool no_open = false;
    std::string listing_directory;
    TextWriter transfer_script;
    LinkScanner scanner;  // its link state and caption text carry over from page to page
};

void run_page(RunValues& run, std::string_view page_name);

}  // namespace bildfang
