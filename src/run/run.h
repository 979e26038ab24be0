// A whole run: banner, command line, listing loop, end of run.
#pragma once

#include <string_view>
#include <vector>

namespace bildfang {

// Returns the exit status, which is 0 on every way out.
int run_program(const std::vector<std::string_view>& arguments);

}  // namespace bildfang
