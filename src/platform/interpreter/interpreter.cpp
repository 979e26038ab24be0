#include "platform/interpreter/interpreter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <string>

#include "platform/interpreter/atomic_copy.h"
#include "platform/interpreter/command_line.h"
#include "platform/interpreter/dir_listing.h"
#include "platform/interpreter/dos_names.h"
#include "platform/interpreter/posix_io.h"
#include "platform/interpreter/text_sort.h"

namespace bildfang::interpreter {
namespace {

// Where a command's standard input and output go once the redirections are set up.
struct Streams {
    FileDescriptor input;   // not open: no input redirection
    FileDescriptor output;  // not open and `discard`: the null device
    bool discard = false;

    int output_fd() const { return output.is_open() ? output.get() : STDOUT_FILENO; }
    void write(std::string_view text) const {
        if (!discard) write_all(output_fd(), text);
    }
};

std::string copied_message(int count) {
    return "        " + std::to_string(count) + " Datei(en) kopiert\r\n";
}

std::optional<struct stat> stat_of(const std::string& posix_path) {
    struct stat status;
    if (retry_on_interrupt([&] { return ::stat(posix_path.c_str(), &status); }) != 0) {
        return std::nullopt;
    }
    return status;
}

std::string_view last_component(std::string_view path) {
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

void run_dir(const CommandLine& line, Streams& streams) {
    // Without an argument dir lists everything, as on DOS.
    const std::string_view specification =
        line.arguments.empty() ? std::string_view("*") : std::string_view(line.arguments.front());
    streams.write(format_listing(list_directory(specification)));
}

bool copy_one(const std::string& source, const std::string& target) {
    const std::optional<std::string> source_path = dos_names::find_existing(source);
    if (!source_path) return false;
    // O_NONBLOCK keeps a FIFO from stopping the run in open; only regular files are copied.
    FileDescriptor in = open_file(*source_path, O_RDONLY | O_NONBLOCK);
    if (!in.is_open()) return false;
    struct stat source_status;
    if (::fstat(in.get(), &source_status) != 0 || !S_ISREG(source_status.st_mode)) return false;

    std::string target_name = target;
    if (const std::optional<std::string> existing = dos_names::find_existing(target)) {
        if (const std::optional<struct stat> status = stat_of(*existing);
            status && S_ISDIR(status->st_mode)) {
            target_name = *existing + '/' + std::string(last_component(*source_path));
        }
    }
    const std::optional<std::string> target_path = dos_names::path_for_writing(target_name);
    if (!target_path) return false;
    // As on DOS a file is never copied onto itself; here that would at best rewrite it unchanged.
    if (const std::optional<struct stat> status = stat_of(*target_path);
        status && status->st_dev == source_status.st_dev &&
        status->st_ino == source_status.st_ino) {
        return false;
    }
    return replace_file_contents(in.get(), *target_path);
}

void run_copy(const CommandLine& line, Streams& streams) {
    const bool copied =
        line.arguments.size() >= 2 && copy_one(line.arguments[0], line.arguments[1]);
    streams.write(copied_message(copied ? 1 : 0));
}

void run_sort(const CommandLine& /*line*/, Streams& streams) {
    // Without "<name" DOS SORT would read the keyboard; in-process that would hang the run.
    if (!streams.input.is_open()) return;
    std::string bytes;
    if (!read_all(streams.input.get(), bytes)) return;
    streams.write(sort_text(bytes));
}

void run_del(const CommandLine& line, Streams& streams) {
    if (line.arguments.empty()) return;
    const std::optional<std::string> path = dos_names::find_existing(line.arguments.front());
    struct stat status;
    if (!path || retry_on_interrupt([&] { return ::lstat(path->c_str(), &status); }) != 0) {
        streams.write("Datei nicht gefunden\r\n");
        return;
    }
    if (S_ISDIR(status.st_mode)) return;
    if (retry_on_interrupt([&] { return ::unlink(path->c_str()); }) == 0) {
        dos_names::note_removed(*path);
    }
}

struct Command {
    std::string_view word;
    void (*run)(const CommandLine&, Streams&);
};

constexpr std::array kCommands{
    Command{"copy", run_copy},
    Command{"del", run_del},
    Command{"dir", run_dir},
    Command{"sort", run_sort},
};

// Sets up the redirections as DOS does before a command starts: the input must exist, and the
// output file is created (or emptied) before the command runs, so a listing shows its own file.
// nullopt when either fails; then the command does not run.
std::optional<Streams> redirect(const CommandLine& line) {
    Streams streams;
    if (line.input) {
        if (line.input->empty()) return std::nullopt;
        if (!names_null_device(*line.input)) {
            const std::optional<std::string> path = dos_names::find_existing(*line.input);
            if (!path) return std::nullopt;
            streams.input = open_file(*path, O_RDONLY | O_NONBLOCK);
            struct stat status;
            if (!streams.input.is_open() || ::fstat(streams.input.get(), &status) != 0 ||
                !S_ISREG(status.st_mode)) {
                return std::nullopt;
            }
        } else {
            streams.input = open_file("/dev/null", O_RDONLY);
        }
    }
    if (line.output) {
        if (line.output->empty()) return std::nullopt;
        if (names_null_device(*line.output)) {
            streams.discard = true;
        } else {
            const std::optional<std::string> path = dos_names::path_for_writing(*line.output);
            if (!path) return std::nullopt;
            const int mode = line.output_mode == OutputMode::append ? O_APPEND : O_TRUNC;
            streams.output = open_file(*path, O_WRONLY | O_CREAT | mode, 0666);
            if (!streams.output.is_open()) return std::nullopt;
            dos_names::note_created(*path);
        }
    }
    return streams;
}

}  // namespace

void execute(std::string_view command_line) {
    try {
        const CommandLine line = parse_command_line(command_line);
        for (const Command& command : kCommands) {
            if (command.word != line.command) continue;
            std::optional<Streams> streams = redirect(line);
            if (streams) command.run(line, *streams);
            return;
        }
    } catch (...) {
        // Out of memory in the middle of a command: like a failed command, it shows only in what
        // is left on disk.
    }
}

}  // namespace bildfang::interpreter
