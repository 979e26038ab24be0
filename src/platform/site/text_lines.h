// The rules of DOS text lines, for every reader of them (the listing, the sorted link list, the
// sort command): a line ends at a CR, and an LF that is the very next byte belongs to that line
// end; any other LF is text. NUL bytes are dropped. A Ctrl-Z ends the text. A last line without
// CR is a line, also one of NUL bytes only, since the end of the text is tested before each line.
#pragma once

#include <cstddef>
#include <string_view>

namespace bildfang::site {

// Splits text fed in pieces of any size into lines. The sink gets each line as bytes(part)
// calls, none or more, followed by end_line().
class TextLineSplitter {
  public:
    // Takes the bytes of `piece` by the rules and returns how many it took: all of them, or, with
    // `one_line`, those up to the end of the first line that ends in it (its LF taken too when it
    // is in the piece; else line_end_open() tells that the next byte may still be it). Takes
    // nothing once the text has ended at a Ctrl-Z.
    template <typename Sink>
    std::size_t feed(std::string_view piece, Sink& sink, bool one_line = false) {
        std::size_t i = take_line_feed(piece);
        while (i < piece.size() && !ended_) {
            std::size_t plain_end = i;
            while (plain_end < piece.size() && !is_special(piece[plain_end])) ++plain_end;
            if (plain_end > i) {
                sink.bytes(piece.substr(i, plain_end - i));
                line_started_ = true;
                i = plain_end;
                continue;
            }
            const char c = piece[i++];
            if (c == kEndOfText) {
                ended_ = true;
            } else if (c == kCarriageReturn) {
                sink.end_line();
                line_started_ = false;
                after_carriage_return_ = true;
                i += take_line_feed(piece.substr(i));
                if (one_line) break;
            } else {
                line_started_ = true;  // a NUL: dropped, but the line is there
            }
        }
        return i;
    }

    // The LF that belongs to the line end just taken, when `piece` begins with it: 1, else 0. It
    // is looked for in the very next byte only.
    std::size_t take_line_feed(std::string_view piece) {
        if (!after_carriage_return_ || piece.empty()) return 0;
        after_carriage_return_ = false;
        return piece.front() == kLineFeed ? 1 : 0;
    }

    // A line has ended at a CR whose next byte has not been seen yet.
    bool line_end_open() const { return after_carriage_return_; }
    // The text has ended at a Ctrl-Z: nothing more belongs to it.
    bool ended() const { return ended_; }
    // Bytes of a line without its end have been taken.
    bool line_started() const { return line_started_; }

    // At the end of the input: a last line without CR.
    template <typename Sink>
    void finish(Sink& sink) {
        if (line_started_) sink.end_line();
        line_started_ = false;
        after_carriage_return_ = false;
    }

  private:
    static constexpr char kCarriageReturn = '\r';
    static constexpr char kLineFeed = '\n';
    static constexpr char kEndOfText = '\x1a';
    static bool is_special(char c) { return c == kCarriageReturn || c == '\0' || c == kEndOfText; }

    bool line_started_ = false;
    bool after_carriage_return_ = false;
    bool ended_ = false;
};

}  // namespace bildfang::site
