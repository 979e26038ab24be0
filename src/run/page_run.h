// One page from the listing: announced, copied into the work copy, scanned, and published when
// it links to two or more distinct image files.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pages/publish.h"
#include "platform/files.h"
#include "scan/page_scanner.h"

namespace bildfang {

// The directory the pages of the listing directory stand in.
struct PageDirectory {
    PublishPlace place;      // empty: the current directory
    std::string posix_path;  // "" for the current directory
    // False for a header that names no directory here and is not the one the listing was made
    // of (" Verzeichnis von C:\WEB\SUB" from another interpreter): its pages are skipped.
    bool on_the_site = true;
};

// The first bytes of the page in hand, read once for all who look at them; kept for the run.
struct PageHead {
    static constexpr std::size_t kBytes = 64 * 1024;
    std::unique_ptr<char[]> bytes = std::make_unique_for_overwrite<char[]>(kBytes);
};

// What lives for the whole run.
struct RunValues {
    bool no_open = false;
    // Reads as a run does and shows the same console lines, but writes nothing at all.
    bool dry_run = false;
    // A run over a tree of folders: a page whose path passes what a command line holds is
    // skipped with a message instead of ending the run.
    bool skips_long_paths = false;
    std::string listing_directory;
    // The listing's first header: the directory the listing was made of.
    std::string first_listing_directory;
    // The directory the file specification names, as given ("" for the current one). Where the
    // listing names its own directory in a form that names none here (a DOS interpreter's
    // "C:\WEB"), this is where its pages stand.
    std::string specified_directory;
    TransferScript transfer_script;
    ScanMode scan_mode = ScanMode::kByteWindows;
    // Made for the mode before the first page; in the default mode its link state and caption
    // text carry over from page to page. It also finds where a page's first closing tag stands.
    std::unique_ptr<PageScanner> scanner;
    PageHead page_head;
    // The default reading only: pages with fewer than two image links that --html5 would
    // publish, and the scanner of that reading that finds them out.
    int pages_for_html5 = 0;
    std::unique_ptr<PageScanner> html5_look;

    // The listing directory resolved, once for each listing directory the listing names.
    const PageDirectory& page_directory(FolderState& folder);
    // Before the listing of the next folder of a tree: nothing of the last one's listing stays.
    void start_folder(std::string specified);

  private:
    std::string resolved_for_;
    std::optional<PageDirectory> resolved_directory_;
};

void run_page(RunValues& run, FolderState& folder, std::string_view page_name);

}  // namespace bildfang
