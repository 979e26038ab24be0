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
// run in this process never reads such a file after its copy and learns from the outcome what the
// copy did, so that the file itself may be put in place, renamed instead of copied. Any other
// caller may read the work file afterwards (to compare it with the copy), so it gets a copy.
enum class WorkFileCopies { kCopied, kMayHandOver };

// The work file a command was given to write its result into (a redirected output, a copy's
// target) and that file as it was made or emptied for the command; `file` is nullopt when none
// could be, or the command did not complete.
struct CommandResult {
    std::string path;
    std::optional<site_safety::FileFacts> file;
};

// What a command did, as the interpreter that carried it out knows it.
struct Outcome {
    // It did all it was asked: a copy put its target in place, a sort wrote every line, and the
    // output of the command is complete.
    bool done = false;
    // A copy that succeeded: the file it put in place, whole.
    std::optional<site::WrittenFile> put_in_place;
    // That file, open for reading, where the copy renamed its work file itself into place; else
    // -1. The interpreter keeps it open until its next command.
    int put_in_place_descriptor = -1;
    // A copy: how putting its file in place ended. kNoRoom: the disk full, or the quota of the
    // owner its file was to get exceeded (which the free space does not show).
    std::optional<site::Placing> placing;
    // Its redirected output was written short, or could not be cut to length or closed, for want
    // of room: the disk full, a quota or a file-size limit. The output is then no result.
    bool output_found_no_room = false;
    // Where it writes a work file: that file, as made or emptied for it.
    std::optional<CommandResult> result;
};

// Carries out one command line. Like any command, its failures show only in what it leaves on disk
// (and in messages written where its output is redirected) and in what it returns; it never ends
// the run and never throws. `placing`, where given, is what a copy that puts a file in place gives
// it right before it takes the target's name, and the very file it may replace (see
// site::PlacedFileRights).
Outcome execute(std::string_view command_line, WorkFileCopies copies = WorkFileCopies::kCopied,
                const site::PlacedFileRights* placing = nullptr);

// The work file at `posix_path` that the last command wrote in full (a copy onto it, a redirected
// output) and kept open for reading and writing, handed over to the caller, who closes it:
// `written` tells what it was when the command ended. -1 when there is none; it is closed with
// the next command. Whoever takes it checks that the name still holds that file.
int take_kept_work_file(const std::string& posix_path, site::WrittenFile& written);

// The work files that copies put in place by renaming them, for a run that ends early to give
// their names back (site::HandedOverFiles::restore).
site::HandedOverFiles& handed_over_work_files();

}  // namespace bildfang::interpreter
