// Hands one command line to the command interpreter and waits for its end. What the command did
// shows only on disk: no result code or output is ever read.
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

}  // namespace bildfang
