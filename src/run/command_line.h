// The command line of a run: the arguments joined by single blanks, lower-cased, with the
// option word taken out.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bildfang {

struct CommandLine {
    bool empty = true;      // nothing but blanks was typed: the usage text is shown
    bool no_open = false;   // the option word was found
    std::string file_spec;  // what stands after option handling, blanks kept
    // The same bytes before they were lower-cased: the spelling the user typed, by which the
    // folder of the specification is found.
    std::string typed_spec;
};

// What a command line that asks for information only wants shown after the banner.
enum class InfoRequest {
    kNone,     // an ordinary command line
    kUsage,    // "--help", "-h" or "/?": the usage text
    kVersion,  // "--version": nothing more, the banner names the version
};

// Recognises the usual help and version words when one of them is the whole command line, read
// like any command line: without regard to letter case, blanks before and after it ignored.
InfoRequest info_request(std::string_view tail);

// Whether one argument by itself is an option word ("noopen", "--html5", "--dry-run", "-n", in any
// letter case) rather than part of the file specification.
bool is_option_word(std::string_view argument);

// Takes every argument that is exactly one of `spellings` ("--html5"; "--dry-run" and "-n"), in
// any letter case, out of the arguments, wherever it stands; true when there was one. The others
// keep their order.
bool take_option(std::vector<std::string_view>& arguments,
                 std::span<const std::string_view> spellings);
inline constexpr std::array<std::string_view, 1> kHtml5Option = {"--html5"};
inline constexpr std::array<std::string_view, 2> kDryRunOption = {"--dry-run", "-n"};
inline constexpr std::array<std::string_view, 2> kRecursiveOption = {"--recursive", "-r"};

// The first argument that begins with "--" and names no option of the tool ("--htm5"), blanks
// around it aside: such a typo is told, never read as the file specification.
std::optional<std::string_view> unknown_option(const std::vector<std::string_view>& arguments);

// Joins the arguments as the command tail a DOS program would receive.
std::string command_tail(const std::vector<std::string_view>& arguments);

// Leading blanks dropped, lower-cased; the first "noopen" anywhere is replaced by one blank.
// `typed_spec` has the same bytes in the letter case they were typed.
CommandLine parse_command_line(std::string_view tail);

}  // namespace bildfang
