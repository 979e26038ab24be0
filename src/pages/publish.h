// Publishing a finished page: the two copy-outs into the page's own directory, checked by what
// they left on disk, then the send line of the transfer script and the result message.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/page_access.h"
#include "platform/taken_page.h"

namespace bildfang {

struct PublishPlace {
    // The page's directory as the listing named it, or empty when it is the current directory:
    // then both pages go into the current directory under their bare names.
    std::string listing_directory;
    // The same directory as it stands on disk ("Sub" for a listing of "sub"), for the send line:
    // an FTP client opens the local file by that path, letter case counting. Empty: the listing's
    // text is used.
    std::string directory_on_disk;
};

// The transfer script: a send line for each published image page. Where the run works a tree
// of folders, the first send line into a folder comes after mkdir lines for it and each of its
// parents that the script has not made yet, so that the upload works on a server that lacks them.
class TransferScript {
  public:
    TextWriter file;
    bool makes_folders = false;

    void send(const PublishPlace& place, std::string_view page_name);

  private:
    std::set<std::string> made_;
};

// Where a published file goes: its DOS name for the copy command ("!!x.htm", "sub\!!x.htm").
std::string copy_target(const PublishPlace& place, std::string_view file_name);
// "send !!x.htm", "send Sub/!!x.htm", or with the name in double quotes when it holds a blank.
std::string send_line(const PublishPlace& place, std::string_view page_name);

// Puts both pages in place, or nothing. Before the first copy-out: both command lines must fit
// (else error 5) and an image page already there must be a regular file that may be replaced
// (else 75); a page that is no longer the file it was when it was taken, or no longer holds its
// bytes (an edit saved meanwhile, also within the same second), ends the console line with
// "Datei geaendert - uebersprungen!" and nothing is copied; so does a page saved by someone else
// while the embedded copy wrote it, or right after. After each
// copy-out its target must hold its work file's bytes (else 61 when the disk is full, 75 when the
// target may not be replaced, else 57); the image page then gets the page's owner,
// group and read and write bits as far as the running user may give them. Only then the send
// line is written and the console line ends with the result message.
void publish_page(FolderState& folder, TransferScript& transfer_script, int register_count,
                  std::string_view page_name, const PublishPlace& place, const TakenPage& page);

// The console line's ending for a page that was changed after it was taken.
inline constexpr std::string_view kPageChangedMessage = "Datei geaendert - uebersprungen!";

}  // namespace bildfang
