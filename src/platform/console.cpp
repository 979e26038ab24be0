#include "platform/console.h"

#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>

namespace bildfang {
namespace {

// Code page 850, bytes 80h-FFh, as Unicode code points.
constexpr char16_t kCp850High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557,
    0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB,
    0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE, 0x00DE, 0x00DA, 0x00DB, 0x00D9,
    0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// Buffered in place, never on the heap: the failure report for memory that has run out goes
// through here too.
class StandardOutput final : public ConsoleSink {
  public:
    StandardOutput() : terminal_(isatty(STDOUT_FILENO) == 1) {}
    void write(std::string_view bytes) override {
        if (bytes.size() > sizeof buffer_ - used_) flush();
        if (bytes.size() > sizeof buffer_) {
            write_out(bytes);
        } else {
            bytes.copy(buffer_ + used_, bytes.size());
            used_ += bytes.size();
        }
        // On a terminal the marks of a long scan are to be seen as they come.
        if (terminal_) flush();
    }
    void flush() override {
        write_out(std::string_view(buffer_, used_));
        used_ = 0;
    }
    bool is_terminal() const override { return terminal_; }

  private:
    static void write_out(std::string_view bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // a console that takes nothing more loses the rest, nothing else
            done += static_cast<std::size_t>(n);
        }
    }

    bool terminal_;
    char buffer_[4096];
    std::size_t used_ = 0;
};

bool locale_is_utf8() {
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr &&
           (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// The length of the UTF-8 sequence that starts with `lead` (2 to 4), or 0 for a byte that starts
// none.
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

std::size_t utf8_characters(std::string_view bytes) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < bytes.size(); ++characters) {
        const std::size_t length = sequence_length(static_cast<unsigned char>(bytes[i]));
        bool whole = length > 0 && i + length <= bytes.size();
        for (std::size_t k = 1; whole && k < length; ++k) {
            whole = is_continuation(static_cast<unsigned char>(bytes[i + k]));
        }
        // A byte that starts no whole sequence shows as one replacement character.
        i += whole ? length : 1;
    }
    return characters;
}

namespace {

// The UTF-8 form of one code page 850 byte, 1 to 3 bytes long, into `out`; returns its length.
std::size_t cp850_char_to_utf8(char c, char* out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
        out[0] = c;
        return 1;
    }
    const char16_t code = kCp850High[byte - 0x80];
    if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (code >> 12));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
}

}  // namespace

std::string cp850_to_utf8(std::string_view cp850_text) {
    std::string out;
    out.reserve(cp850_text.size() + 8);
    char utf8[3];
    for (char c : cp850_text) out.append(utf8, cp850_char_to_utf8(c, utf8));
    return out;
}

Console::Console(ConsoleSink& sink, bool utf8_output) : sink_(sink), utf8_output_(utf8_output) {}

void Console::clear_screen() {
    if (sink_.is_terminal()) sink_.write("\x1b[H\x1b[2J");
    column_ = 0;
}

void Console::advance(std::string_view text) {
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            column_ = 0;
        } else {
            column_ = (column_ + 1) % kConsoleColumns;  // the screen wraps by itself
        }
    }
}

void Console::write_item(std::string_view bytes) {
    // A terminal that reads UTF-8 shows a name's two-byte umlaut in one column.
    const std::size_t columns = utf8_output_ ? utf8_characters(bytes) : bytes.size();
    if (column_ > 0 && column_ + static_cast<long>(columns) > kConsoleColumns) end_line();
    sink_.write(bytes);
    column_ = static_cast<int>((column_ + columns) % kConsoleColumns);
}

void Console::end_line() {
    sink_.write("\r\n");
    column_ = 0;
}

void Console::write_line(std::string_view bytes) {
    write_item(bytes);
    end_line();
}

void Console::write_report(std::string_view cp850_text) {
    if (utf8_output_) {
        // Converted in pieces on the stack: the report must not need memory.
        char piece[96];
        std::size_t used = 0;
        for (char c : cp850_text) {
            if (used + 3 > sizeof piece) {
                sink_.write(std::string_view(piece, used));
                used = 0;
            }
            used += cp850_char_to_utf8(c, piece + used);
        }
        sink_.write(std::string_view(piece, used));
    } else {
        sink_.write(cp850_text);
    }
    advance(cp850_text);
}

void Console::flush() {
    sink_.flush();
}

Console& console() {
    static StandardOutput standard_output;
    static Console instance(standard_output, locale_is_utf8());
    return instance;
}

void write_error_line(std::string_view text) {
    console().flush();
    std::string line(text);
    line += '\n';
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nobody to tell: the run's result stands as it is
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace bildfang
