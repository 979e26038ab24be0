// Hands one command line to the command interpreter and waits for its end. What a command of
// another interpreter did shows only on disk: no result code or output is ever read. The embedded
// one also says what its last copy put in place (interpreter::last_copy).
#pragma once

#include <source_location>
#include <string_view>

namespace bildfang {

inline constexpr std::size_t kCommandLineLimit = 124;

// Longer than 124 characters: error 5 before anything runs. COMSPEC set and not empty: that
// program is started with the two arguments "/C" and the line (error 7 when memory is short, 5
// for any other reason it cannot start). Otherwise the embedded interpreter carries it out.
void run_and_wait(std::string_view command_line,
                  std::source_location where = std::source_location::current());

// Whether the commands run in the embedded interpreter (COMSPEC unset or empty).
bool commands_run_in_process();

}  // namespace bildfang
