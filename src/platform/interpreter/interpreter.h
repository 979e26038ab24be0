// The embedded command interpreter: dir, copy, sort and del of the DOS 7 command interpreter, on
// the POSIX file system, in-process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/site/atomic_copy.h"

namespace bildfang::interpreter {

// What a copy from a work file that the page run makes anew for every page (the annotated page
// and the image page being built, site_safety::is_made_anew_for_each_page) leaves behind. The page
// run in this process never reads such a file after its copy and learns from last_copy() what the
// copy did, so that the file itself may be put in place, renamed instead of copied. Any other
// caller may read the work file afterwards (to compare it with the copy), so it gets a copy.
enum class WorkFileCopies { kCopied, kMayHandOver };

// Carries out one command line. Like any command, its failures show only in what it leaves on disk
// (and in messages written where its output is redirected); it never ends the run and never throws.
void execute(std::string_view command_line, WorkFileCopies copies = WorkFileCopies::kCopied);

// Whether the last command did all it was to do, its output complete where it has one. A sort
// that failed may leave nothing, or (where that could not be removed) an output an earlier sort
// wrote: the program that runs the embedded interpreter learns it here, as it learns what a copy
// did from last_copy().
bool last_command_succeeded();

// The file the last command put in place when it was a copy that succeeded, else nothing. The
// program that runs the embedded interpreter knows from it what a copy did without reading the
// copy back.
std::optional<site::WrittenFile> last_copy();

// That file, open for reading, where the copy put its work file itself in place; else -1. It stays
// open until the next command.
int last_copy_descriptor();

// The work file at `posix_path` that the last command wrote in full (a copy onto it, a redirected
// output) and kept open for reading and writing, handed over to the caller, who closes it:
// `written` tells what it was when the command ended. -1 when there is none; it is closed with
// the next command. Whoever takes it checks that the name still holds that file.
int take_kept_work_file(const std::string& posix_path, site::WrittenFile& written);

}  // namespace bildfang::interpreter
