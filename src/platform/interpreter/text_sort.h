// The sort command's work: text lines read by the DOS rules, put in order, written with CR LF.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bildfang::interpreter {

// The lines of a text file: a line ends at CR, and an LF right after the CR belongs to that line
// end, while an LF alone stays in the line; NUL bytes are dropped; the text ends at its first
// Ctrl-Z (1Ah); a last line without CR counts all the same, but nothing after a final line end
// makes another line.
std::vector<std::string> read_text_lines(std::string_view bytes);

// The order of the sort command: byte by byte with a-z taken as A-Z (so '_' and the other bytes
// between 'Z' and 'a' come after every letter) and every other byte by its value; of two lines
// where one is the start of the other, the shorter comes first.
bool sorts_before(std::string_view a, std::string_view b);

// The input's lines in that order, lines of equal rank in their input order, each line followed
// by CR LF.
std::string sort_text(std::string_view bytes);

}  // namespace bildfang::interpreter
