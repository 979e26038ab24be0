#include "run/command_line.h"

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
    return word == kOptionWord || word == "--html5";
}

bool take_html5_option(std::vector<std::string_view>& arguments) {
    const auto is_option = [](std::string_view argument) {
        return lower_case(argument) == "--html5";
    };
    const auto before = arguments.size();
    std::erase_if(arguments, is_option);
    return arguments.size() != before;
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
    std::string line = lower_case(tail.substr(first));
    if (std::size_t at = line.find(kOptionWord); at != std::string::npos) {
        result.no_open = true;
        // Rebuilt rather than replace()d in place, which GCC 12 takes for an overlapping copy.
        std::string after = line.substr(at + kOptionWord.size());
        line.resize(at);
        // The word leaves a blank in its place. Before a directory separator that the user set
        // apart from the word by a blank ("noopen /srv/www/*.htm"), the blanks would keep the
        // path from being read as the absolute one it is, so they go with the word. Right
        // against the word ("noopen/*.htm") the blank stays, and with it the path stays
        // relative: the root directory is never what the user meant.
        const std::size_t rest = after.find_first_not_of(kBlank);
        const bool blank_then_separator = !after.empty() && after.front() == kBlank &&
                                          rest != std::string::npos &&
                                          (after[rest] == '/' || after[rest] == '\\');
        if (blank_then_separator) {
            after.erase(0, rest);
        } else {
            line += kBlank;
        }
        line += after;
    }
    result.file_spec = std::move(line);
    return result;
}

}  // namespace bildfang
