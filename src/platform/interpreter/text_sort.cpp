#include "platform/interpreter/text_sort.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "platform/site/ascii_case.h"
#include "platform/site/held_directories.h"
#include "platform/site/posix_io.h"
#include "platform/site/text_lines.h"

namespace bildfang::interpreter {

// The interpreter stands on the site room: its descriptors, copies and names.
using namespace bildfang::site;
namespace {

constexpr char kCarriageReturn = '\r';
constexpr std::string_view kLineEnd = "\r\n";

constexpr std::array<unsigned char, 256> kWeights = [] {
    std::array<unsigned char, 256> weights{};
    for (int byte = 0; byte < 256; ++byte) {
        weights[byte] = static_cast<unsigned char>(ascii::upper(static_cast<char>(byte)));
    }
    return weights;
}();

// Negative, zero or positive as a sorts before, level with or after b.
int compare_keys(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const unsigned char wa = kWeights[static_cast<unsigned char>(a[i])];
        const unsigned char wb = kWeights[static_cast<unsigned char>(b[i])];
        if (wa != wb) return wa < wb ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

struct LineRef {
    std::size_t offset;
    std::size_t length;
};
static_assert(sizeof(LineRef) <= kSortIndexBytesPerLine);

// Lines kept one after another in a single buffer, with an index to put in order: one string per
// line would cost an allocation and its overhead for every short link.
class LineBuffer {
  public:
    void bytes(std::string_view piece) { text_.append(piece); }
    void end_line() {
        lines_.push_back({line_start_, text_.size() - line_start_});
        line_start_ = text_.size();
    }

    bool empty() const { return lines_.empty(); }
    // What the complete lines and the line being read would hold with `more` bytes added.
    std::size_t cost_with(std::size_t more) const {
        return (text_.size() + more) + (lines_.size() + 1) * kSortIndexBytesPerLine;
    }

    // A stable order without the extra memory of std::stable_sort: lines of equal rank are put in
    // the order of their place in the buffer, which is their input order (lines at the same place
    // are both empty, so identical).
    void sort() {
        std::sort(lines_.begin(), lines_.end(), [this](const LineRef& a, const LineRef& b) {
            const int order = compare_keys(view(a), view(b));
            return order != 0 ? order < 0 : a.offset < b.offset;
        });
    }

    template <typename Visit>
    void for_each(Visit visit) const {
        for (const LineRef& line : lines_) visit(view(line));
    }

    // Keeps only the line being read, moved to the front.
    void drop_complete_lines() {
        text_.erase(0, line_start_);
        line_start_ = 0;
        lines_.clear();
    }

  private:
    std::string_view view(const LineRef& line) const {
        return std::string_view(text_).substr(line.offset, line.length);
    }

    std::string text_;
    std::vector<LineRef> lines_;
    std::size_t line_start_ = 0;
};

// Writes through a buffer of fixed size; after the first failed write it writes no more, and
// the errno of that write goes to `error`.
class BufferedOutput {
  public:
    BufferedOutput(int fd, std::size_t capacity, int& error)
        : fd_(fd), capacity_(capacity), error_(error) {
        buffer_.reserve(capacity_);
    }

    void write(std::string_view bytes) {
        if (failed_) return;
        written_ += bytes.size();
        if (bytes.size() > capacity_ - buffer_.size()) {
            flush();
            if (bytes.size() >= capacity_) {
                if (!write_all(fd_, bytes)) note_failure();
                return;
            }
        }
        buffer_.append(bytes);
    }
    void write_line(std::string_view line) {
        write(line);
        write(kLineEnd);
    }

    bool flush() {
        if (!failed_ && !write_all(fd_, buffer_)) note_failure();
        buffer_.clear();
        return !failed_;
    }
    bool failed() const { return failed_; }
    // Bytes given to write so far, written out or still in the buffer.
    std::uint64_t written() const { return written_; }

  private:
    void note_failure() {
        failed_ = true;
        error_ = errno;
    }

    int fd_;
    std::size_t capacity_;
    int& error_;
    std::string buffer_;
    std::uint64_t written_ = 0;
    bool failed_ = false;
};

// A run's bytes in a temporary file: its lines in order, each followed by CR LF. No line holds a
// CR, so the CR alone marks where one ends.
struct Run {
    std::uint64_t begin;
    std::uint64_t end;
};

// An unnamed temporary file, so that nothing is left behind however the command ends: O_TMPFILE
// where the file system has it, otherwise a named file removed at once.
FileDescriptor make_spill_file(const site::FolderState& folder,
                               const std::vector<std::string>& directories) {
    for (const std::string& directory : directories) {
        if (directory.empty()) continue;
        FileDescriptor file(retry_on_interrupt([&] {
            return site::open_entry(folder, directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        }));
        if (file.is_open()) return file;
        std::string name = directory + "/sort-run-XXXXXX";
        file = FileDescriptor(::mkostemp(name.data(), O_CLOEXEC));
        if (!file.is_open()) continue;
        if (retry_on_interrupt([&] { return site::remove_entry(folder, name); }) == 0) return file;
        // Not used when its name will not go: a file left with a name would outlive the command
        // as soon as anything went wrong.
    }
    return FileDescriptor();
}

// Empties a temporary file for the next merge pass to write from its start.
bool rewind_spill_file(int fd) {
    return retry_on_interrupt([&] { return ::ftruncate(fd, 0); }) == 0 &&
           ::lseek(fd, 0, SEEK_SET) == 0;
}

// Reads one run's lines back through its own buffer, which grows only for a line longer than
// it.
class RunReader {
  public:
    RunReader(int fd, Run run, std::size_t buffer_bytes)
        : fd_(fd), position_(run.begin), end_(run.end), buffer_(buffer_bytes, '\0') {}

    // Moves to the run's next line: false at its end or when reading failed (see failed()).
    bool next() {
        begin_ = next_begin_;
        for (;;) {
            const char* data = buffer_.data();
            const void* found = std::memchr(data + begin_, kCarriageReturn, filled_ - begin_);
            if (found != nullptr) {
                const auto line_end =
                    static_cast<std::size_t>(static_cast<const char*>(found) - data);
                // The LF after the CR is in the buffer too, so that the next line starts in it.
                if (line_end + 1 < filled_) {
                    line_ = std::string_view(data + begin_, line_end - begin_);
                    next_begin_ = line_end + kLineEnd.size();
                    return true;
                }
            }
            if (position_ == end_) {
                // The file changed under us if a run ends in the middle of a line.
                if (begin_ != filled_) failed_ = true;
                return false;
            }
            if (!refill()) {
                failed_ = true;
                return false;
            }
        }
    }
    std::string_view line() const { return line_; }
    bool failed() const { return failed_; }

  private:
    bool refill() {
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, filled_ - begin_);
            filled_ -= begin_;
            begin_ = 0;
            next_begin_ = 0;
        }
        if (filled_ == buffer_.size()) buffer_.resize(std::max<std::size_t>(2 * buffer_.size(), 2));
        const std::size_t wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>(buffer_.size() - filled_, end_ - position_));
        const ssize_t got = retry_on_interrupt([&] {
            return ::pread(fd_, buffer_.data() + filled_, wanted, static_cast<off_t>(position_));
        });
        if (got <= 0) return false;
        filled_ += static_cast<std::size_t>(got);
        position_ += static_cast<std::uint64_t>(got);
        return true;
    }

    int fd_;
    std::uint64_t position_;
    std::uint64_t end_;
    std::string buffer_;
    std::size_t begin_ = 0;       // the current line
    std::size_t next_begin_ = 0;  // the line after it
    std::size_t filled_ = 0;
    std::string_view line_;
    bool failed_ = false;
};

// Merges runs of one file into `output`. Of lines of equal rank the one from the earlier run
// comes first: runs hold consecutive parts of the input, so the input order holds.
bool merge_runs(int fd, const Run* runs, std::size_t count, std::size_t buffer_bytes,
                BufferedOutput& output) {
    std::vector<RunReader> readers;
    readers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) readers.emplace_back(fd, runs[i], buffer_bytes);
    // A heap whose top is the reader with the first line.
    const auto comes_later = [&readers](std::size_t a, std::size_t b) {
        const int order = compare_keys(readers[a].line(), readers[b].line());
        return order != 0 ? order > 0 : a > b;
    };
    std::vector<std::size_t> heap;
    heap.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (readers[i].next()) {
            heap.push_back(i);
        } else if (readers[i].failed()) {
            return false;
        }
    }
    std::make_heap(heap.begin(), heap.end(), comes_later);
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), comes_later);
        RunReader& reader = readers[heap.back()];
        output.write_line(reader.line());
        if (output.failed()) return false;
        if (reader.next()) {
            std::push_heap(heap.begin(), heap.end(), comes_later);
        } else {
            if (reader.failed()) return false;
            heap.pop_back();
        }
    }
    return true;
}

// Gathers the input's lines into runs, spilling each full run to a temporary file.
class RunCollector {
  public:
    RunCollector(const site::FolderState& folder, const SortLimits& limits,
                 const std::function<std::vector<std::string>()>& spill_directories)
        : folder_(folder), limits_(limits), spill_directories_(spill_directories) {}

    void bytes(std::string_view piece) {
        if (failed_) return;
        // The line being read moves to the next run as soon as it would not fit this one; it only
        // grows from here.
        if (!lines_.empty() && lines_.cost_with(piece.size()) > limits_.run_bytes) spill();
        lines_.bytes(piece);
    }
    void end_line() {
        if (failed_) return;
        if (!lines_.empty() && lines_.cost_with(0) > limits_.run_bytes) spill();
        lines_.end_line();
    }
    bool failed() const { return failed_; }
    // The errno of the write that failed, the output's or a run file's; 0 when none did.
    int write_error() const { return write_error_; }

    // After the input's end: every line to `output`, in order.
    bool finish(int output) {
        if (failed_) return false;
        BufferedOutput out(output, limits_.buffer_bytes, write_error_);
        if (!spill_output_) {
            lines_.sort();
            lines_.for_each([&out](std::string_view line) { out.write_line(line); });
            return out.flush();
        }
        if (!lines_.empty()) spill();
        if (failed_ || !spill_output_->flush()) return false;
        spill_output_.reset();
        if (!merge_passes()) return false;
        return merge_runs(spill_.get(), runs_.data(), runs_.size(), limits_.buffer_bytes, out) &&
               out.flush();
    }

  private:
    void spill() {
        if (!spill_output_) {
            spill_ = make_spill_file(folder_, spill_directories_());
            if (!spill_.is_open()) {
                failed_ = true;
                return;
            }
            spill_output_.emplace(spill_.get(), limits_.buffer_bytes, write_error_);
        }
        lines_.sort();
        const std::uint64_t begin = spill_output_->written();
        lines_.for_each([this](std::string_view line) { spill_output_->write_line(line); });
        runs_.push_back({begin, spill_output_->written()});
        lines_.drop_complete_lines();
        if (spill_output_->failed()) failed_ = true;
    }

    // Merges groups of runs into a second file, and back, until one last merge can take them
    // all.
    bool merge_passes() {
        FileDescriptor other;
        while (runs_.size() > limits_.merge_width) {
            if (!other.is_open()) {
                other = make_spill_file(folder_, spill_directories_());
                if (!other.is_open()) return false;
            } else if (!rewind_spill_file(other.get())) {
                return false;
            }
            BufferedOutput out(other.get(), limits_.buffer_bytes, write_error_);
            std::vector<Run> merged;
            for (std::size_t first = 0; first < runs_.size(); first += limits_.merge_width) {
                const std::size_t count = std::min(limits_.merge_width, runs_.size() - first);
                const std::uint64_t begin = out.written();
                if (!merge_runs(spill_.get(), runs_.data() + first, count, limits_.buffer_bytes,
                                out)) {
                    return false;
                }
                merged.push_back({begin, out.written()});
            }
            if (!out.flush()) return false;
            runs_ = std::move(merged);
            std::swap(spill_, other);
        }
        return true;
    }

    const site::FolderState& folder_;
    SortLimits limits_;
    const std::function<std::vector<std::string>()>& spill_directories_;
    LineBuffer lines_;
    FileDescriptor spill_;
    std::optional<BufferedOutput> spill_output_;
    std::vector<Run> runs_;
    bool failed_ = false;
    int write_error_ = 0;
};

SortLimits usable(SortLimits limits) {
    limits.buffer_bytes = std::max<std::size_t>(limits.buffer_bytes, 1);
    limits.merge_width = std::max<std::size_t>(limits.merge_width, 2);
    return limits;
}

struct LineList {
    std::vector<std::string> lines;
    std::string line;
    void bytes(std::string_view piece) { line.append(piece); }
    void end_line() { lines.push_back(std::exchange(line, {})); }
};

}  // namespace

std::vector<std::string> read_text_lines(std::string_view bytes) {
    LineList list;
    TextLineSplitter splitter;
    splitter.feed(bytes, list);
    splitter.finish(list);
    return std::move(list.lines);
}

bool sorts_before(std::string_view a, std::string_view b) {
    return compare_keys(a, b) < 0;
}

std::string sort_text(std::string_view bytes) {
    LineBuffer lines;
    TextLineSplitter splitter;
    splitter.feed(bytes, lines);
    splitter.finish(lines);
    lines.sort();
    std::string sorted;
    lines.for_each([&sorted](std::string_view line) {
        sorted += line;
        sorted += kLineEnd;
    });
    return sorted;
}

std::vector<std::string> spill_directories_for(std::string_view output_path) {
    std::vector<std::string> directories;
    if (!output_path.empty()) {
        const std::size_t slash = output_path.rfind('/');
        if (slash == std::string_view::npos) {
            directories.emplace_back(".");
        } else {
            directories.emplace_back(output_path.substr(0, std::max<std::size_t>(slash, 1)));
        }
    }
    if (const char* temporary = std::getenv("TMPDIR"); temporary != nullptr && *temporary != '\0') {
        directories.emplace_back(temporary);
    }
    directories.emplace_back("/tmp");
    return directories;
}

bool sort_file(const site::FolderState& folder, int input, int output,
               const std::function<std::vector<std::string>()>& spill_directories,
               const SortLimits& limits, int* write_error) {
    const SortLimits checked = usable(limits);
    RunCollector collector(folder, checked, spill_directories);
    TextLineSplitter splitter;
    // Read into without being set first: a sort of a short list costs no more than its bytes.
    std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(checked.buffer_bytes);
    for (;;) {
        const ssize_t got =
            retry_on_interrupt([&] { return ::read(input, buffer.get(), checked.buffer_bytes); });
        if (got < 0) return false;
        if (got == 0) break;
        splitter.feed(std::string_view(buffer.get(), static_cast<std::size_t>(got)), collector);
        if (collector.failed()) {
            if (write_error != nullptr) *write_error = collector.write_error();
            return false;
        }
        if (splitter.ended()) break;
    }
    splitter.finish(collector);
    buffer.reset();
    const bool complete = collector.finish(output);
    if (write_error != nullptr) *write_error = collector.write_error();
    return complete;
}

}  // namespace bildfang::interpreter
