// Runs the built bildfang binary in private directories and captures what it writes.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bildfang::e2e {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory; removed with all it holds.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(std::string_view name) const { return path_ / fs::path(std::string(name)); }

  private:
    fs::path path_;
};

// Whole-file byte access. read_bytes fails the current test (and returns "") when the file is
// missing.
std::string read_bytes(const fs::path& file);
void write_bytes(const fs::path& file, std::string_view bytes);
bool file_exists(const fs::path& file);
// The names in a directory, sorted by bytes.
std::vector<std::string> entry_names(const fs::path& directory);

using Environment = std::map<std::string, std::string>;

// LC_ALL=C, TZ=UTC and a PATH; no COMSPEC, so the embedded interpreter carries out the commands.
Environment base_environment();

// A user the child runs as: its user and group id and its supplementary groups.
struct Credentials {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

struct Invocation {
    std::vector<std::string> arguments;
    fs::path directory;
    Environment environment = base_environment();
    // Set: the child drops to this user before it enters the directory (the test runs as root).
    std::optional<Credentials> user = std::nullopt;
    // Set: the child's file-size limit (RLIMIT_FSIZE) in bytes, SIGXFSZ at its default action.
    std::optional<rlim_t> file_size_limit = std::nullopt;
    // Set: the child's address-space limit (RLIMIT_AS) in bytes, so that memory runs out.
    std::optional<rlim_t> address_space_limit = std::nullopt;
    // The child starts with descriptors 0 and 1 closed (redirected mode only; stderr stays a pipe).
    bool close_input_output = false;
};

// Whether a child running as this user can execute the built binary (its directories are
// searchable and the binary executable for that user). Needs root; false otherwise.
bool can_run_as(const Credentials& user);

// Where the child's standard input and output are connected.
// The three terminal modes need a pseudo-terminal, which some machines do not give (no devpts on
// /dev/pts in a container, say): a test that uses one starts with
//     if (const auto why = why_no_terminal()) GTEST_SKIP() << *why;
// so that it is skipped, with the reason, instead of failing in the middle.
enum class Stdio {
    kRedirected,      // stdin /dev/null, stdout a pipe
    kTerminal,        // stdin and stdout the same pseudo-terminal
    kTerminalOutput,  // stdin /dev/null, stdout a pseudo-terminal
    kTerminalInput,   // stdin a pseudo-terminal, stdout a pipe
};

// Nothing when a pseudo-terminal opens here; else the reason, one line, for a test's skip message.
// Found out once, by opening one as the terminal modes of Process do.
std::optional<std::string> why_no_terminal();

struct Result {
    std::string output;  // every byte the program wrote to standard output
    std::string errors;  // standard error, for diagnostics only
    int exit_code = -1;  // -1 unless the process exited normally
    int signal = 0;      // the signal that ended it, if one did
    bool timed_out = false;
};

inline constexpr std::chrono::seconds kGenerousTimeout{180};

// A started bildfang process whose output can be watched while it runs.
class Process {
  public:
    Process(const Invocation& invocation, Stdio stdio);
    ~Process();  // kills the process if it still runs
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Reads output until it contains text, the process ends or the timeout passes; returns
    // whether the text was seen.
    bool wait_for_output(std::string_view text, std::chrono::milliseconds timeout);
    // Reads whatever output arrives within the given time.
    void pump(std::chrono::milliseconds duration);
    // Bytes typed on the terminal (Stdio modes with a terminal input only).
    void type(std::string_view bytes);
    void send_signal(int signal_number);
    // True while the process has not ended (reaps it when it has).
    bool running();
    // Whether the terminal is in canonical (line) mode; only with a terminal.
    bool terminal_canonical() const;
    const std::string& output() const { return output_; }
    // Waits for the end, killing the process after the timeout, and returns all it wrote.
    Result finish(std::chrono::seconds timeout = kGenerousTimeout);

  private:
    void read_available(std::chrono::milliseconds wait);
    void note_status(int status);

    pid_t pid_ = -1;
    int output_fd_ = -1;  // where stdout arrives
    int master_fd_ = -1;  // pseudo-terminal master, when there is one
    int errors_fd_ = -1;  // stderr pipe, redirected mode only
    std::string output_;
    std::string errors_;
    std::string master_extra_;  // pty bytes when stdout is a pipe
    bool ended_ = false;
    int exit_code_ = -1;
    int signal_ = 0;
};

// Runs bildfang to its end with stdin /dev/null and stdout a pipe.
Result run(const Invocation& invocation, std::chrono::seconds timeout = kGenerousTimeout);

// The environment for a run whose command lines go through the recording stand-in interpreter:
// each is appended to record_file; with record_only they are not carried out.
Environment recording_environment(const fs::path& record_file, bool record_only = false);
// The recorded command lines, in order; empty when none was recorded.
std::vector<std::string> recorded_commands(const fs::path& record_file);

// The output with every failure place (" an Adresse " and two groups of four upper-case
// hexadecimal digits joined by a colon) written as " an Adresse XXXX:XXXX", so a whole report can
// be compared exactly. A place of another form is left as it stands and so fails the comparison.
std::string mask_failure_places(std::string_view output);

}  // namespace bildfang::e2e
