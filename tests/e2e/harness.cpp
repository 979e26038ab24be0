/*
 * Starts the program under test as a child process and gathers its output, errors and exit status
 * for end-to-end tests. The Process constructor turns an Invocation into argv and envp arrays,
 * then starts the child by posix_spawn, by fork or on a pseudo-terminal. After that the parent
 * alternates between running(), which reaps the child, and read_available(), which moves bytes
 * from the open descriptors into strings. A descriptor of -1 means that channel is closed, and
 * finish() waits on this and on the child's end. The remaining functions check what the machine
 * allows and prepare or read the files and text that tests compare.
 */
#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace bildfang::e2e {
namespace {

// Call it straight after the failing call, since any library call in between may change errno.
[[noreturn]] void throw_errno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// The reset to -1 makes a second call on the same descriptor harmless.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// argv and envp arrays that stay valid as long as this object lives.
class ExecArrays {
  public:
    // All strings are stored before the first pointer is taken, because growing strings_ later
    // would move them and leave argv_ dangling. Both arrays share argv_: two arguments and one
    // variable give binary, a, b, null, NAME=value, null, with argument_count_ 3.
    explicit ExecArrays(const Invocation& invocation) {
        strings_.push_back(BILDFANG_BINARY);
        for (const std::string& argument : invocation.arguments) strings_.push_back(argument);
        argument_count_ = strings_.size();
        for (const auto& [name, value] : invocation.environment)
            strings_.push_back(name + "=" + value);
        for (std::size_t i = 0; i < strings_.size(); ++i) {
            if (i == argument_count_) argv_.push_back(nullptr);
            argv_.push_back(strings_[i].data());
        }
        // With an empty environment the loop never reaches index argument_count_, so the null that
        // ends argv is added here; the next push ends envp.
        if (argument_count_ == strings_.size()) argv_.push_back(nullptr);
        argv_.push_back(nullptr);
    }
    char* const* argv() { return argv_.data(); }
    // Skips the arguments and their null: with argument_count_ 3, envp starts at index 4.
    char* const* envp() { return argv_.data() + argument_count_ + 1; }

  private:
    std::vector<std::string> strings_;
    std::size_t argument_count_ = 0;
    std::vector<char*> argv_;
};

// In a forked child, before exec: only async-signal-safe calls. Returns false when a step failed.
bool drop_to(const Credentials& user) {
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups or gid.
    return ::setgroups(user.groups.size(), user.groups.data()) == 0 && ::setgid(user.gid) == 0 &&
           ::setuid(user.uid) == 0;
}

bool apply_limits(const Invocation& invocation) {
    // Soft and hard limit are equal, so an unprivileged program cannot raise its own limit again.
    if (invocation.address_space_limit) {
        const rlimit limit{*invocation.address_space_limit, *invocation.address_space_limit};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) return false;
    }
    // An ignored signal stays ignored across exec, so SIGXFSZ is put back to its default: crossing
    // the file size limit then ends the program by that signal instead of only failing the write.
    if (!invocation.file_size_limit) return true;
    ::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{*invocation.file_size_limit, *invocation.file_size_limit};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// The posix_spawn path in Process applies none of these settings, so a new one that is missing
// here would be silently dropped for redirected runs.
bool needs_fork(const Invocation& invocation) {
    return invocation.user || invocation.file_size_limit || invocation.address_space_limit ||
           invocation.close_input_output;
}

// In a forked child: the invocation's limits and user, its directory, then the program. The exit
// codes 124 to 127 tell which step failed.
[[noreturn]] void become_the_program(const Invocation& invocation, const std::string& directory,
                                     ExecArrays& exec) {
    // _exit skips the exit handlers and stdio buffers copied from the test process, which would
    // otherwise run or be written twice.
    if (!apply_limits(invocation)) ::_exit(125);
    if (invocation.user && !drop_to(*invocation.user)) ::_exit(124);
    // Changing directory after the user switch means the directory is entered with that user's
    // rights. The binary's path is resolved after this step, so a relative one would be looked up
    // from the new directory.
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    ::execve(BILDFANG_BINARY, exec.argv(), exec.envp());
    ::_exit(127);
}

// Opens a pseudo-terminal pair, both sides, and closes it again: the reason when a step failed.
std::optional<std::string> open_a_terminal() {
    auto failed = [](const std::string& step, int error) {
        return "needs a pseudo-terminal, and none opens here (" + step + ": " +
               std::strerror(error) + "; is devpts mounted on /dev/pts?)";
    };
    // O_NOCTTY keeps the probe from becoming the test process's controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return failed("posix_openpt", errno);
    std::optional<std::string> why;
    char name[128];
    if (::grantpt(master) != 0) {
        why = failed("grantpt", errno);
    } else if (::unlockpt(master) != 0) {
        why = failed("unlockpt", errno);
    } else if (const int error = ::ptsname_r(master, name, sizeof name); error != 0) {
        // ptsname_r returns its error number, so that value is reported rather than errno.
        why = failed("ptsname_r", error);
    } else if (const int terminal = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC); terminal < 0) {
        why = failed(std::string("opening ") + name, errno);
    } else {
        ::close(terminal);
    }
    ::close(master);
    return why;
}

}  // namespace

std::optional<std::string> why_no_terminal() {
    // The probe runs once per test process and its answer is kept; an empty optional means
    // terminals work.
    static const std::optional<std::string> why = open_a_terminal();
    return why;
}

// Dropping root cannot be undone, so the trial happens in a forked child. access checks with the
// real uid, which setuid has changed too, so it also catches a directory on the way to the binary
// that the user may not enter.
bool can_run_as(const Credentials& user) {
    if (::geteuid() != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (!drop_to(user)) ::_exit(2);
        ::_exit(::access(BILDFANG_BINARY, X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    // A failed switch (2), a binary that cannot be executed (1) and a child killed by a signal all
    // count as no.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TempDir::TempDir() {
    // mkdtemp overwrites the X characters in place, so the pattern must be a writable string, and
    // it holds the real name afterwards.
    std::string pattern = (fs::temp_directory_path() / "bildfang-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw_errno("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // An unreadable file marks the test as failed but lets it go on with an empty string, whereas
    // write_bytes throws.
    if (!in) {
        ADD_FAILURE() << "cannot read " << file;
        return "";
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state and the write does nothing, so this check
    // covers both steps.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// symlink_status does not follow links, so a dangling link counts as existing. The type none means
// the status could not be read, and counts as absent.
bool file_exists(const fs::path& file) {
    std::error_code ignored;
    return fs::symlink_status(file, ignored).type() != fs::file_type::not_found &&
           fs::symlink_status(file, ignored).type() != fs::file_type::none;
}

std::vector<std::string> entry_names(const fs::path& directory) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so sorting is what makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
}

Environment base_environment() {
    // The child sees only what the invocation lists, nothing inherited from the test process, so
    // locale and time zone do not vary by machine.
    return {{"LC_ALL", "C"}, {"TZ", "UTC"}, {"PATH", "/usr/bin:/bin"}};
}

Process::Process(const Invocation& invocation, Stdio stdio) {
    // Built before any fork, so that the child does not have to allocate memory between fork and
    // exec.
    ExecArrays exec(invocation);
    const std::string directory = invocation.directory.string();

    if (stdio == Stdio::kRedirected && needs_fork(invocation)) {
        int out[2];
        int err[2];
        // O_CLOEXEC keeps the original pipe ends out of the program; the copies made by dup2 lack
        // that flag and survive exec.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw_errno("pipe2");
        const pid_t pid = ::fork();
        if (pid < 0) throw_errno("fork");
        if (pid == 0) {
            ::dup2(err[1], 2);
            // Standard output then has no writer left once the program starts, so output_ stays
            // empty and only errors arrive.
            if (invocation.close_input_output) {
                ::close(0);
                ::close(1);
            } else {
                const int null_fd = ::open("/dev/null", O_RDONLY);
                ::dup2(null_fd, 0);
                ::dup2(out[1], 1);
            }
            become_the_program(invocation, directory, exec);
        }
        // The parent must close its write ends, or the pipes would never report their end and
        // finish() would run into its timeout.
        pid_ = pid;
        ::close(out[1]);
        ::close(err[1]);
        output_fd_ = out[0];
        errors_fd_ = err[0];
        return;
    }

    if (stdio == Stdio::kRedirected) {
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw_errno("pipe2");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        // File actions run in the order they were added, just before the exec.
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
        const int rc =
            ::posix_spawn(&pid_, BILDFANG_BINARY, &actions, nullptr, exec.argv(), exec.envp());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        if (rc != 0) {
            // posix_spawn returns its error instead of setting errno, so it is copied for
            // throw_errno. The forked paths report a failed chdir or exec through the exit code
            // instead.
            errno = rc;
            throw_errno("posix_spawn");
        }
        output_fd_ = out[0];
        errors_fd_ = err[0];
        return;
    }

    int out[2] = {-1, -1};
    if (stdio == Stdio::kTerminalInput && ::pipe2(out, O_CLOEXEC) != 0) throw_errno("pipe2");
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) throw_errno("forkpty (a test with a terminal skips by why_no_terminal first)");
    if (pid == 0) {
        // Bytes reach the test as the program writes them: no output processing by the terminal.
        termios settings{};
        if (::tcgetattr(0, &settings) == 0) {
            // With output processing on, a terminal usually turns "\n" into "\r\n". Changing this
            // in the child before exec ensures it holds from the program's first byte.
            settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            ::tcsetattr(0, TCSANOW, &settings);
        }
        if (stdio == Stdio::kTerminalOutput) {
            const int null_fd = ::open("/dev/null", O_RDONLY);
            ::dup2(null_fd, 0);
        }
        // Only standard output moves to the pipe; input and errors stay on the terminal, and
        // read_available() gathers what arrives there in master_extra_.
        if (stdio == Stdio::kTerminalInput) ::dup2(out[1], 1);
        become_the_program(invocation, directory, exec);
    }
    pid_ = pid;
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    master_fd_ = master;
    if (stdio == Stdio::kTerminalInput) {
        ::close(out[1]);
        output_fd_ = out[0];
    } else {
        // Both members now hold the same descriptor, so code that closes one must clear the other.
        output_fd_ = master;
    }
}

Process::~Process() {
    // Killing and reaping here leaves no stray program or zombie when a test stops early.
    if (!ended_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (output_fd_ == master_fd_) output_fd_ = -1;
    close_fd(output_fd_);
    close_fd(master_fd_);
    close_fd(errors_fd_);
}

void Process::read_available(std::chrono::milliseconds wait) {
    struct Channel {
        int* fd;
        std::string* sink;
    };
    std::vector<Channel> channels;
    if (output_fd_ >= 0) channels.push_back({&output_fd_, &output_});
    if (errors_fd_ >= 0) channels.push_back({&errors_fd_, &errors_});
    // When output_fd_ is the master itself, a second channel would split the output between two
    // strings.
    if (master_fd_ >= 0 && master_fd_ != output_fd_)
        channels.push_back({&master_fd_, &master_extra_});
    // With nothing left to poll, sleeping keeps the callers' loops from spinning while the child
    // is still ending.
    if (channels.empty()) {
        ::usleep(static_cast<useconds_t>(wait.count()) * 1000);
        return;
    }
    std::vector<pollfd> polls;
    for (const Channel& channel : channels) polls.push_back({*channel.fd, POLLIN, 0});
    const int ready = ::poll(polls.data(), polls.size(), static_cast<int>(wait.count()));
    // Covers a timeout and an interrupted poll alike; callers loop and try again.
    if (ready <= 0) return;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        // Any event leads to a read, not just POLLIN, because a hangup is recognised by what read
        // returns.
        if (polls[i].revents == 0) continue;
        char buffer[65536];
        const ssize_t got = ::read(*channels[i].fd, buffer, sizeof buffer);
        if (got > 0) {
            channels[i].sink->append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            // End of a pipe, or EIO from a terminal whose other side is closed.
            const int fd = *channels[i].fd;
            // Each member holding this number is cleared before the close, so that it is not
            // polled or closed again.
            if (fd == master_fd_) master_fd_ = -1;
            if (fd == output_fd_) output_fd_ = -1;
            if (fd == errors_fd_) errors_fd_ = -1;
            ::close(fd);
        }
    }
}

// Keeps draining for the whole duration, so a talkative program does not block on a full pipe
// meanwhile.
void Process::pump(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline)
        read_available(std::chrono::milliseconds(10));
}

void Process::note_status(int status) {
    // The child has been reaped, so its pid may be reused; this flag stops later waits and kills
    // on it.
    ended_ = true;
    if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) signal_ = WTERMSIG(status);
}

bool Process::running() {
    if (ended_) return false;
    int status = 0;
    // Not a pure query: it reaps a finished child and stores its status. waitpid gives 0 while the
    // child still runs.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) note_status(status);
    return !ended_;
}

bool Process::wait_for_output(std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Searches everything collected since the start, so text that appeared before the call matches
    // at once.
    while (output_.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Giving up needs both conditions, because a program that has ended may still have unread
        // bytes in the pipe.
        if (!running() && output_fd_ < 0) return false;
        read_available(std::chrono::milliseconds(10));
    }
    return true;
}

void Process::type(std::string_view bytes) {
    if (master_fd_ < 0) {
        ADD_FAILURE() << "no terminal to type on";
        return;
    }
    if (::write(master_fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        ADD_FAILURE() << "typing on the terminal failed";
}

void Process::send_signal(int signal_number) {
    // Asking running() first avoids signalling a pid that has already been reaped.
    if (running()) ::kill(pid_, signal_number);
}

bool Process::terminal_canonical() const {
    termios settings{};
    // Without a readable terminal the answer is true, so only false shows that line mode has been
    // switched off.
    if (master_fd_ < 0 || ::tcgetattr(master_fd_, &settings) != 0) return true;
    return (settings.c_lflag & ICANON) != 0;
}

Result Process::finish(std::chrono::seconds timeout) {
    Result result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Waits for the end of the program and of its channels. A grandchild that keeps a pipe open
    // therefore holds this loop until the timeout, even after the program itself has exited.
    while (running() || output_fd_ >= 0 || errors_fd_ >= 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timed_out = true;
            // After the kill, the result normally carries SIGKILL as its signal along with the
            // output read so far.
            if (running()) {
                ::kill(pid_, SIGKILL);
                int status = 0;
                ::waitpid(pid_, &status, 0);
                note_status(status);
            }
            break;
        }
        read_available(std::chrono::milliseconds(20));
    }
    result.output = output_;
    result.errors = errors_;
    result.exit_code = exit_code_;
    result.signal = signal_;
    return result;
}

Result run(const Invocation& invocation, std::chrono::seconds timeout) {
    Process process(invocation, Stdio::kRedirected);
    return process.finish(timeout);
}

Environment recording_environment(const fs::path& record_file, bool record_only) {
    Environment environment = base_environment();
    environment["COMSPEC"] = RECORD_INTERPRETER;
    environment["BILDFANG_RECORD"] = record_file.string();
    // The variable is left out entirely when not wanted, rather than set to 0.
    if (record_only) environment.emplace("BILDFANG_RECORD_ONLY", "1");
    return environment;
}

std::vector<std::string> recorded_commands(const fs::path& record_file) {
    std::vector<std::string> lines;
    // Checked first because read_bytes would fail the test, while a missing record here just means
    // no commands.
    if (!file_exists(record_file)) return lines;
    const std::string text = read_bytes(record_file);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // Keeps a last line without a newline: "a\n\nb" gives "a", "" and "b", while "a\n" gives
        // only "a".
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Replaces addresses so outputs can be compared: " an Adresse 1A2B:0100" becomes " an Adresse
// XXXX:XXXX". Lowercase digits or another shape are left as they are.
std::string mask_failure_places(std::string_view output) {
    static constexpr std::string_view kLead = " an Adresse ";
    auto hex4 = [](std::string_view text) {
        return text.size() == 4 && std::all_of(text.begin(), text.end(), [](char c) {
                   return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
               });
    };
    std::string masked(output);
    std::size_t at = 0;
    while ((at = masked.find(kLead, at)) != std::string::npos) {
        const std::size_t place = at + kLead.size();
        // Nine characters are four digits, a colon and four digits; a shorter tail is left alone.
        if (place + 9 <= masked.size()) {
            const std::string_view candidate = std::string_view(masked).substr(place, 9);
            if (hex4(candidate.substr(0, 4)) && candidate[4] == ':' && hex4(candidate.substr(5, 4)))
                masked.replace(place, 9, "XXXX:XXXX");
        }
        // The replacement is as long as the original, so positions stay valid, and moving past the
        // lead text guarantees that the loop ends.
        at = place;
    }
    return masked;
}

}  // namespace bildfang::e2e
