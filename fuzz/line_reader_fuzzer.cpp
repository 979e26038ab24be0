// The text-line reader of the file layer (LineReader, reading a file through its 64 KB buffer)
// against the sort command's read_text_lines (the same rules over bytes in memory): both must
// give the same lines. The first byte may ask for the input to start just before a buffer
// boundary, behind full lines of padding, so that a CR LF or a Ctrl-Z falls on it. Both split by
// the one set of text-line rules, NUL bytes included.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/files.h"
#include "platform/interpreter/text_sort.h"
#include "platform/site/folder_state.h"

namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;

// A regular file of its own: the reader opens files by name and never through a symbolic link,
// so /proc/self/fd/N of a memory file is no way in.
struct InputFile {
    std::string path;
    int fd = -1;
};

const InputFile& input_file() {
    // In the directory the fuzzer runs in (build-fuzz/ under scripts/reliability.sh).
    static const InputFile file = [] {
        InputFile made{"line_reader-input.txt", -1};
        made.fd = open(made.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        FUZZ_CHECK(made.fd >= 0);
        return made;
    }();
    return file;
}

// Full lines of padding up to `length` bytes.
std::string padding(std::size_t length, std::size_t& lines) {
    std::string pad;
    lines = 0;
    while (pad.size() + 1000 <= length) {
        pad += std::string(998, 'p') + "\r\n";
        ++lines;
    }
    if (length > pad.size()) {
        const std::size_t rest = length - pad.size();
        if (rest >= 2) {
            pad += std::string(rest - 2, 'q') + "\r\n";
            ++lines;
        }
    }
    return pad;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bildfang::fuzz::trap_failures();
    if (size == 0) return 0;
    std::string bytes;
    for (std::size_t i = 1; i < size; ++i) {
        bytes.push_back(static_cast<char>(data[i]));
    }
    std::size_t pad_lines = 0;
    if ((data[0] & 1) != 0) bytes = padding(kBufferBytes - (data[0] >> 1), pad_lines) + bytes;

    const int fd = input_file().fd;
    FUZZ_CHECK(ftruncate(fd, 0) == 0);
    FUZZ_CHECK(pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));

    std::vector<std::string> read;
    bool too_long = false;
    try {
        bildfang::site::FolderState folder;
        bildfang::LineReader reader;
        reader.open(folder, input_file().path, bildfang::OpenMode::kReading);
        while (!reader.at_end()) read.push_back(reader.read_line());
        reader.close();
    } catch (const bildfang::fuzz::RunFailure& failure) {
        FUZZ_CHECK(failure.number == bildfang::ErrorNumber::kIllegalFunctionCall);
        too_long = true;
    }
    const std::vector<std::string> expected = bildfang::interpreter::read_text_lines(bytes);
    if (too_long) {
        bool any_long = false;
        for (const std::string& line : expected) any_long = any_long || line.size() > 32767;
        FUZZ_CHECK(any_long);
        return 0;
    }
    FUZZ_CHECK(read == expected);
    FUZZ_CHECK(read.size() >= pad_lines);
    return 0;
}
