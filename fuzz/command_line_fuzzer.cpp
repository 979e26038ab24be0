// The interpreter's command-line parsing over any line. The command word is lower case; and a
// line written back from what was parsed, every part in double quotes, parses to the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/interpreter/command_line.h"

namespace {

using bildfang::interpreter::CommandLine;
using bildfang::interpreter::OutputMode;

bool has_quote(const std::string& text) {
    return text.find('"') != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const CommandLine parsed = bildfang::interpreter::parse_command_line(line);
    for (char c : parsed.command) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));

    // Quotes are removed by parsing; a part can hold one only through an unbalanced quote, which
    // no part can be written back with.
    bool writable = !parsed.command.empty() && !has_quote(parsed.command);
    for (const std::string& argument : parsed.arguments)
        writable = writable && !has_quote(argument);
    if (parsed.input) writable = writable && !has_quote(*parsed.input);
    if (parsed.output) writable = writable && !has_quote(*parsed.output);
    if (!writable) return 0;
    std::string again = "\"" + parsed.command + "\"";
    for (const std::string& argument : parsed.arguments) again += " \"" + argument + "\"";
    if (parsed.input) again += " <\"" + *parsed.input + "\"";
    if (parsed.output) {
        again += parsed.output_mode == OutputMode::append ? " >>\"" : " >\"";
        again += *parsed.output + "\"";
    }
    const CommandLine reparsed = bildfang::interpreter::parse_command_line(again);
    // Without an output the mode is never looked at.
    FUZZ_CHECK(reparsed.command == parsed.command);
    FUZZ_CHECK(reparsed.arguments == parsed.arguments);
    FUZZ_CHECK(reparsed.input == parsed.input);
    FUZZ_CHECK(reparsed.output == parsed.output);
    if (parsed.output) FUZZ_CHECK(reparsed.output_mode == parsed.output_mode);
    return 0;
}
