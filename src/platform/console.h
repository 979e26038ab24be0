// The console of a run: 80 columns, CR LF line ends, clearing only on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace bildfang {

inline constexpr int kConsoleColumns = 80;

// Where the console's bytes go; the real one is standard output.
class ConsoleSink {
  public:
    virtual ~ConsoleSink() = default;
    virtual void write(std::string_view bytes) = 0;
    virtual void flush() {}
    virtual bool is_terminal() const { return false; }
};

class Console {
  public:
    // utf8_output: the system's own texts (code page 850) are converted to UTF-8 on the way out.
    Console(ConsoleSink& sink, bool utf8_output);

    // ESC [ H ESC [ 2 J on a terminal, nothing when redirected.
    void clear_screen();
    // One console text: it starts on a new line when it does not fit into the rest of the current
    // line, unless the cursor stands in column 1. Bytes go out unchanged (names, listing bytes);
    // with UTF-8 output they take a column per character, else per byte.
    void write_item(std::string_view bytes);
    // CR LF; the cursor goes to column 1.
    void end_line();
    // A line of the system's own text: write_item, then end_line.
    void write_line(std::string_view bytes);
    // Text of the failure report in code page 850, byte by byte without the column rule; the column
    // count still follows it.
    void write_report(std::string_view cp850_text);
    void flush();

    int column() const { return column_; }  // characters on the current line, 0 to 79
    bool is_terminal() const { return sink_.is_terminal(); }

  private:
    void advance(std::string_view text);

    ConsoleSink& sink_;
    bool utf8_output_;
    int column_ = 0;
};

// The characters the bytes show as on a UTF-8 terminal: one per whole UTF-8 sequence, and one
// per byte that begins none (as the terminal shows a replacement character for it).
std::size_t utf8_characters(std::string_view bytes);

// Converts code page 850 text to UTF-8.
std::string cp850_to_utf8(std::string_view cp850_text);

// The console of the process, on standard output.
Console& console();

// One line for the person at the shell, on standard error with an LF: what the console of a run
// does not show. The console's own output is flushed first, so that the line follows it.
void write_error_line(std::string_view text);

}  // namespace bildfang
