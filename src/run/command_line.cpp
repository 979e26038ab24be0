#include "run/command_line.h"

#include <algorithm>
#include <iterator>

#include "platform/text.h"

namespace bildfang {
namespace {

constexpr std::string_view kOptionWord = "noopen";

}  // namespace

InfoRequest info_request(std::string_view tail) {
    const std::size_t first = tail.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return InfoRequest::kNone;
    const std::string word =
        lower_case(tail.substr(first, tail.find_last_not_of(kBlank) + 1 - first));
    if (word == "--help" || word == "-h" || word == "/?") return InfoRequest::kUsage;
    if (word == "--version") return InfoRequest::kVersion;
    return InfoRequest::kNone;
}

bool is_option_word(std::string_view argument) {
    const std::string word = lower_case(argument);
    return word == kOptionWord || word == "--html5" || word == "--dry-run" || word == "-n" ||
           word == "--recursive" || word == "-r";
}

bool take_option(std::vector<std::string_view>& arguments,
                 std::span<const std::string_view> spellings) {
    const auto is_option = [spellings](std::string_view argument) {
        const std::string word = lower_case(argument);
        return std::find(spellings.begin(), spellings.end(), word) != spellings.end();
    };
    const auto before = arguments.size();
    std::erase_if(arguments, is_option);
    return arguments.size() != before;
}

std::optional<std::string_view> unknown_option(const std::vector<std::string_view>& arguments) {
    constexpr std::string_view kKnown[] = {"--html5", "--dry-run", "--recursive", "--help",
                                           "--version"};
    for (const std::string_view argument : arguments) {
        const std::size_t first = argument.find_first_not_of(kBlank);
        if (first == std::string_view::npos || argument.substr(first, 2) != "--") continue;
        const std::string word =
            lower_case(argument.substr(first, argument.find_last_not_of(kBlank) + 1 - first));
        if (std::find(std::begin(kKnown), std::end(kKnown), word) == std::end(kKnown)) {
            return argument;
        }
    }
    return std::nullopt;
}

std::string command_tail(const std::vector<std::string_view>& arguments) {
    std::string tail;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) tail += ' ';
        tail += arguments[i];
    }
    return tail;
}

CommandLine parse_command_line(std::string_view tail) {
    CommandLine result;
    std::size_t first = tail.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return result;
    result.empty = false;
    std::string typed(tail.substr(first));
    std::string line = lower_case(typed);
    if (std::size_t at = line.find(kOptionWord); at != std::string::npos) {
        result.no_open = true;
        // The word leaves a blank in its place. Before a directory separator that the user set
        // apart from the word by a blank ("noopen /srv/www/*.htm"), the blanks would keep the
        // path from being read as the absolute one it is, so they go with the word. Right
        // against the word ("noopen/*.htm") the blank stays, and with it the path stays
        // relative: the root directory is never what the user meant.
        const std::size_t after_word = at + kOptionWord.size();
        const std::size_t rest = line.find_first_not_of(kBlank, after_word);
        const bool blank_then_separator = after_word < line.size() && line[after_word] == kBlank &&
                                          rest != std::string::npos &&
                                          (line[rest] == '/' || line[rest] == '\\');
        // Lower-casing keeps every byte where it stands, so both spellings are cut alike.
        // Rebuilt rather than replace()d in place, which GCC 12 takes for an overlapping copy.
        const auto without_word = [&](const std::string& text) {
            std::string cut = text.substr(0, at);
            if (blank_then_separator) {
                cut += text.substr(rest);
            } else {
                cut += kBlank;
                cut += text.substr(after_word);
            }
            return cut;
        };
        line = without_word(line);
        typed = without_word(typed);
    }
    result.file_spec = std::move(line);
    result.typed_spec = std::move(typed);
    return result;
}

}  // namespace bildfang
