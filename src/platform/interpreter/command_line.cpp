/*
 * Splits a command line in one pass from left to right, with a Scanner that holds the unread rest.
 * The loop in parse_command_line looks at the first character after the blanks: a redirection sign
 * takes the next word as its name, other words become the command and then the arguments.
 */
#include "platform/interpreter/command_line.h"

#include "platform/site/ascii_case.h"

namespace bildfang::interpreter {

namespace {

// Holds a view, so the line must outlive it. peek() and skip() need at_end() to be false.
class Scanner {
  public:
    explicit Scanner(std::string_view line) : rest_(line) {}

    bool at_end() const { return rest_.empty(); }
    char peek() const { return rest_.front(); }
    void skip() { rest_.remove_prefix(1); }
    void skip_blanks() {
        while (!rest_.empty() && rest_.front() == ' ') rest_.remove_prefix(1);
    }

    // One word: up to a blank or redirection sign outside quotes. Quotes are dropped.
    std::string word() {
        std::string text;
        bool quoted = false;
        while (!rest_.empty()) {
            const char c = rest_.front();
            // The ending character stays unread for the caller, which may find a redirection sign
            // in it.
            if (!quoted && (c == ' ' || c == '<' || c == '>')) break;
            rest_.remove_prefix(1);
            if (c == '"') {
                quoted = !quoted;
            } else {
                text.push_back(c);
            }
        }
        return text;
    }

  private:
    std::string_view rest_;
};

}  // namespace

CommandLine parse_command_line(std::string_view line) {
    CommandLine parsed;
    Scanner scanner(line);
    // A flag, since the command may itself be empty: in '"" x' the x is an argument.
    bool command_seen = false;
    for (;;) {
        scanner.skip_blanks();
        if (scanner.at_end()) break;
        const char c = scanner.peek();
        if (c == '<' || c == '>') {
            scanner.skip();
            OutputMode mode = OutputMode::replace;
            // Only adjacent signs append; "> >b" is an empty name replaced by b.
            if (c == '>' && !scanner.at_end() && scanner.peek() == '>') {
                scanner.skip();
                mode = OutputMode::append;
            }
            scanner.skip_blanks();
            std::string name = scanner.word();
            if (c == '<') {
                parsed.input = std::move(name);
            } else {
                parsed.output = std::move(name);
                // Set along with the name, so ">>a >b" ends as replace.
                parsed.output_mode = mode;
            }
            continue;
        }
        std::string text = scanner.word();
        if (!command_seen) {
            // The command word is whatever comes first, redirections may stand before it.
            for (char& ch : text) ch = ascii::lower(ch);
            parsed.command = std::move(text);
            command_seen = true;
        } else {
            parsed.arguments.push_back(std::move(text));
        }
    }
    return parsed;
}

bool names_null_device(std::string_view name) {
    if (name.size() != 3) return false;
    return ascii::lower(name[0]) == 'n' && ascii::lower(name[1]) == 'u' &&
           ascii::lower(name[2]) == 'l';
}

}  // namespace bildfang::interpreter
