// The embedded command interpreter: dir, copy, sort and del of the DOS 7 command interpreter, on
// the POSIX file system, in-process.
#pragma once

#include <string_view>

namespace bildfang::interpreter {

// Carries out one command line. Like any command, its failures show only in what it leaves on disk
// (and in messages written where its output is redirected); it never ends the run and never throws.
void execute(std::string_view command_line);

}  // namespace bildfang::interpreter
