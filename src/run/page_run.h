// One page from the listing: announced, copied into the work copy, scanned, and published when
// it links to two or more distinct image files.
#pragma once

#include <string>
#include <string_view>

#include <optional>

#include "pages/publish.h"
#include "platform/files.h"
#include "scan/link_scanner.h"

namespace bildfang {

// The directory the pages of the listing directory stand in.
struct PageDirectory {
    PublishPlace place;      // empty: the current directory
    std::string posix_path;  // "" for the current directory
    // False for a header that names no directory here and is not the one the listing was made
    // of (" Verzeichnis von C:\WEB\SUB" from another interpreter): its pages are skipped.
    bool on_the_site = true;
};

// What lives for the whole run.
struct RunValues {
    bool no_open = false;
    std::string listing_directory;
    // The listing's first header: the directory the listing was made of.
    std::string first_listing_directory;
    // The directory the file specification names, as given ("" for the current one). Where the
    // listing names its own directory in a form that names none here (a DOS interpreter's
    // "C:\WEB"), this is where its pages stand.
    std::string specified_directory;
    TextWriter transfer_script;
    LinkScanner scanner;  // its link state and caption text carry over from page to page

    // The listing directory resolved, once for each listing directory the listing names.
    const PageDirectory& page_directory();

private:
    std::string resolved_for_;
    std::optional<PageDirectory> resolved_directory_;
};

void run_page(RunValues& run, std::string_view page_name);

}  // namespace bildfang
