// The one way a run ends after a failure: the German report, every open file closed with its
// data written, the key prompt where a person sits at the console, exit status 0.
#pragma once

#include <cstdint>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace bildfang {

enum class ErrorNumber : int {
    kIllegalFunctionCall = 5,
    kOutOfMemory = 7,
    kSubscriptOutOfRange = 9,
    kOutOfStringSpace = 14,
    kDeviceFault = 25,
    kFileNotFound = 53,
    kDeviceIoError = 57,
    kDiskFull = 61,
    kTooManyFiles = 67,
    kDeviceUnavailable = 68,
    kPermissionDenied = 70,
    kDiskNotReady = 71,
    kDiskMediaError = 72,
    kPathFileAccessError = 75,
    kPathNotFound = 76,
};

// The report's message for an error number, in code page 850.
std::string_view error_message(int number);

// Names the call site that failed: a module number taken from the source file's name and the
// line, written as two groups of four upper-case hexadecimal digits ("3A7C:0112").
struct FailurePlace {
    std::uint16_t module = 0;
    std::uint16_t line = 0;
    static FailurePlace from(std::source_location where);
    std::string text() const;
};

// What the line on standard error after a failure report says in words: the step that failed,
// the file or folder it failed on, what went wrong (the system's own error text for an errno
// value; `what` where no system call failed; else the report's message) and, where something
// can be done, what to do.
struct FailureWords {
    std::string_view step;
    std::string subject = {};
    int system_error = 0;
    std::string hint = {};
    std::string what = {};
};

// Reports the failure and ends the process; never returns. After the report one line on standard
// error says in words what happened (standard output stays as specified): the words given, else
// the error in words.
[[noreturn]] void fail(ErrorNumber number,
                       std::source_location where = std::source_location::current());
[[noreturn]] void fail(ErrorNumber number, const FailureWords& words,
                       std::source_location where = std::source_location::current());

// Unit tests replace what fail() does; the handler must not return (it throws, say).
// What a failure report must give back before it ends the process at once, registered for as
// long as this stands; the newest goes first. The report names no module: whatever holds
// something of the run to clean up (a folder's state) registers its hook.
class FailureCleanup {
  public:
    explicit FailureCleanup(std::function<void()> clean);
    FailureCleanup(const FailureCleanup&) = delete;
    FailureCleanup& operator=(const FailureCleanup&) = delete;
    ~FailureCleanup();

    // Runs every hook registered, once.
    static void run_all();

  private:
    std::function<void()> clean_;
    FailureCleanup* earlier_;
};

using FailureHandler = void (*)(ErrorNumber number, FailurePlace place);
void set_failure_handler(FailureHandler handler);

// From here on, memory that runs out at any moment (an allocation that fails anywhere, even where
// no exception could be thrown or caught) ends the run through the failure report, error 14. The
// report itself needs no memory but a reserve set aside now, which it frees first.
void install_out_of_memory_report();

// Break (SIGINT): the handler only records the request; break_check() acts on it between steps.
void install_break_handler();
void break_check();
bool break_pending();
// While a command line runs, a Break request is discarded rather than recorded.
void set_command_running(bool running);

// Leaves by the failure path's closing and prompt, after "*Unterbrochen*"; for break_check.
[[noreturn]] void end_after_break();

}  // namespace bildfang
