// The embedded command interpreter: dir, copy, sort and del of the DOS 7 command interpreter, on
// the POSIX file system, in-process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/site/atomic_copy.h"
#include "platform/site/command_answer.h"

namespace bildfang::site {
class FolderState;
}

namespace bildfang::interpreter {

// What a copy from a work file that the page run makes anew for every page (the annotated page
// and the image page being built, site_safety::is_made_anew_for_each_page) leaves behind. The page
// run in this process never reads such a file after its copy and learns from the outcome what the
// copy did, so that the file itself may be put in place, renamed instead of copied. Any other
// caller may read the work file afterwards (to compare it with the copy), so it gets a copy.
enum class WorkFileCopies { kCopied, kMayHandOver };

// Carries out one command line. Like any command, its failures show only in what it leaves on disk
// (and in messages written where its output is redirected) and in what it returns; it never ends
// the run and never throws. `placing`, where given, is what a copy that puts a file in place gives
// it right before it takes the target's name, and the very file it may replace (see
// site::PlacedFileRights).
// `source`, where given, is the page a copy reads, held open since it was taken: the copy's
// source names it, and is not looked up again.
// The answer is `known`: the interpreter knows what the command did. What it keeps open (the
// file a copy put in place, a work file written in full) stays open as long as the answer lives.
site::CommandAnswer execute(site::FolderState& folder, std::string_view command_line,
                            WorkFileCopies copies = WorkFileCopies::kCopied,
                            const site::PlacedFileRights* placing = nullptr,
                            const site::OpenedPage* source = nullptr);

}  // namespace bildfang::interpreter
