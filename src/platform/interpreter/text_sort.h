// The sort command's work: text lines read by the DOS rules, put in order, written with CR LF.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bildfang::site {
class FolderState;
}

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
// by CR LF. Held in memory whole: for text already in memory.
std::string sort_text(std::string_view bytes);

// What sort_file holds at once. The defaults keep a sort of any size within about 2 MiB, unless a
// single line is longer than that: a line is always held whole.
struct SortLimits {
    // The lines put in order in memory before they go to a temporary file as one run. Each line
    // counts its bytes and kSortIndexBytesPerLine for its place in the index, so that a list of
    // empty lines is bounded too. A line larger than this makes a run of its own.
    std::size_t run_bytes = 1024 * 1024;
    // Each buffer: the input's, the output's and one for each run being merged.
    std::size_t buffer_bytes = 64 * 1024;
    // Runs merged at once; more runs are merged in passes, which bounds the buffers.
    std::size_t merge_width = 16;
};
inline constexpr std::size_t kSortIndexBytesPerLine = 16;

// Where sort_file puts its runs when it writes to the file at `output_path` ("" for an output that
// is no file): beside the output first, on the disk it is written to anyway (a /tmp in memory
// would hold what the sort keeps out of memory), then $TMPDIR, then /tmp.
std::vector<std::string> spill_directories_for(std::string_view output_path);

// Reads the text from `input` to its end, through a buffer, and writes what sort_text would make
// of it to `output`. Input that fits one run is sorted in memory and written straight out; larger
// input goes in sorted runs to an unnamed temporary file in the first of `spill_directories()`
// (asked only then) where one can be made, and the runs are merged from there.
// False when the output is not complete: a read, a write or a temporary file failed; then
// `write_error`, where given, holds the errno of the write that failed (the output's or a
// temporary file's), or 0 when none did. The temporary files are gone when it returns, whichever
// way. Throws only std::bad_alloc.
bool sort_file(const site::FolderState& folder, int input, int output,
               const std::function<std::vector<std::string>()>& spill_directories,
               const SortLimits& limits = {}, int* write_error = nullptr);

}  // namespace bildfang::interpreter
