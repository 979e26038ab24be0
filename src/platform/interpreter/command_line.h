// A command line split the way the DOS 7 command interpreter splits it, before anything runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bildfang::interpreter {

enum class OutputMode { replace, append };

struct CommandLine {
    std::string command;                 // the command word, A-Z lowered to a-z
    std::vector<std::string> arguments;  // quotes removed; a quoted part may hold blanks
    std::optional<std::string> input;    // from "<name"; empty when the sign has no name
    std::optional<std::string> output;   // from ">name" or ">>name"; empty when no name follows
    OutputMode output_mode = OutputMode::replace;

    bool operator==(const CommandLine&) const = default;
};

// Splits a line into the command word, its arguments and its redirections. Only the blank (20h)
// separates; a double quote starts or ends a quoted part, which may hold blanks, '<' and '>'. A
// redirection sign outside quotes takes the next word (after optional blanks) as its name, and a
// later redirection of the same direction replaces an earlier one. Never fails: an unbalanced
// quote runs to the end of the line.
CommandLine parse_command_line(std::string_view line);

// True for the name of the null device, "nul" in any letter case: output sent there is discarded.
bool names_null_device(std::string_view name);

}  // namespace bildfang::interpreter
