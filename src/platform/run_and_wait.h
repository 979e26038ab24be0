// Hands one command line to the command interpreter and waits for its end, and answers with what
// the command is known to have done. What a command of another interpreter did shows only on
// disk: no result code or output of it is ever read, so its answer is "not known".
#pragma once

#include <optional>
#include <source_location>
#include <string_view>

#include "platform/site/atomic_copy.h"

namespace bildfang {

inline constexpr std::size_t kCommandLineLimit = 124;

// What a command is known to have done. The embedded interpreter knows; for another one nothing
// is known, and the caller reads back what it left on disk.
struct CommandAnswer {
    bool known = false;
    // Known: the command did all it was asked (a copy put its target in place, a sort wrote
    // every line), its output complete.
    bool done = false;
    // Known, for a copy that succeeded: the file it put in place, whole.
    std::optional<site::WrittenFile> put_in_place;
    // That file, open for reading, where the copy renamed its work file itself into place; else
    // -1. It stays open until the next command.
    int put_in_place_descriptor = -1;
    // Known, for a copy that failed: it failed for want of room (the disk full, or the quota of
    // the owner its file was to get exceeded, which the free space does not show).
    bool found_no_room = false;
};

// Longer than 124 characters: error 5 before anything runs. COMSPEC set and not empty: that
// program is started with the two arguments "/C" and the line (error 7 when memory is short, 5
// for any other reason it cannot start). Otherwise the embedded interpreter carries it out.
CommandAnswer run_and_wait(std::string_view command_line,
                  std::source_location where = std::source_location::current());

// The same for a copy that puts one of the run's pages in place: the embedded copy gives the file
// the owner and rights of `placing` right before it takes the target's name, and replaces only
// the file `placing` names (another interpreter is told nothing of it; publishing gives the
// rights afterwards).
CommandAnswer run_and_wait(std::string_view command_line, const site::PlacedFileRights& placing,
                           std::source_location where = std::source_location::current());

// Whether the commands run in the embedded interpreter (COMSPEC unset or empty).
bool commands_run_in_process();

}  // namespace bildfang
