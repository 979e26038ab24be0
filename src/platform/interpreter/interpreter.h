// The embedded command interpreter: dir, copy, sort and del of the DOS 7 command interpreter, on
// the POSIX file system, in-process.
#pragma once

#include <optional>
#include <string_view>

#include "platform/interpreter/atomic_copy.h"

namespace bildfang::interpreter {

// Carries out one command line. Like any command, its failures show only in what it leaves on disk
// (and in messages written where its output is redirected); it never ends the run and never throws.
void execute(std::string_view command_line);

// The file the last command put in place when it was a copy that succeeded, else nothing. The
// program that runs the embedded interpreter knows from it what a copy did without reading the
// copy back.
std::optional<WrittenFile> last_copy();

}  // namespace bildfang::interpreter
