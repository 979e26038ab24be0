// Publishing a finished page: the two copy-outs into the page's own directory, checked by what
// they left on disk, then the send line of the transfer script and the result message.
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"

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

// Where a published file goes: its DOS name for the copy command ("!!x.htm", "sub\!!x.htm").
std::string copy_target(const PublishPlace& place, std::string_view file_name);
// "send !!x.htm", "send Sub/!!x.htm", or with the name in double quotes when it holds a blank.
std::string send_line(const PublishPlace& place, std::string_view page_name);

// Runs both copy-outs; ends the run through the failure report (61 when the disk is full, else
// 57) unless each target then holds its work file's size; only then writes the send line and
// ends the page's console line with the result message.
void publish_page(TextWriter& transfer_script, int register_count, std::string_view page_name,
                  const PublishPlace& place);

}  // namespace bildfang
