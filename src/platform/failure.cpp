#include "platform/failure.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <utility>

#include "platform/console.h"
#include "platform/open_files.h"

namespace bildfang {
namespace {

struct MessageRow {
    int number;
    std::string_view text;  // code page 850
};

constexpr MessageRow kMessages[] = {
    {5, "Unzul\x84ssiger Funktionsaufruf"},
    {7, "Speicherkapazit\x84t reicht nicht aus"},
    {9,
     "Index au\xE1"
     "erhalb des Bereichs"},
    {14, "Platz f\x81r Zeichenkette nicht ausreichend"},
    {25, "Ger\x84tefehler"},
    {53, "Datei nicht gefunden"},
    {57, "Ger\x84te-E/A-Fehler"},
    {61, "Diskette/Festplatte voll"},
    {67, "Zu viele Dateien"},
    {68, "Ger\x84t nicht verf\x81gbar"},
    {70, "Zugriff nicht gestattet"},
    {71, "Diskette nicht bereit"},
    {72, "Datentr\x84gerfehler"},
    {75, "Pfad-/Datei-Zugriffsfehler"},
    {76, "Pfad nicht gefunden"},
};

constexpr std::string_view kProgramName = "BILDFANG";
constexpr std::string_view kKeyPrompt =
    "Beliebige Taste zum Fortsetzen dr\x81"
    "cken";

volatile sig_atomic_t g_break_requested = 0;
volatile sig_atomic_t g_command_running = 0;
FailureHandler g_handler = nullptr;
FailurePlace g_current_place;
// The newest hook registered; each names the one before it.
FailureCleanup* g_cleanups = nullptr;
char* g_memory_reserve = nullptr;
bool g_out_of_memory = false;

// Called by operator new when an allocation fails. The reserve goes first, so that what the
// report and the closing of the files may still need is there. Should memory run out once more
// on the way out, that allocation fails as usual.
void on_out_of_memory() {
    if (g_out_of_memory) {
        std::set_new_handler(nullptr);
        return;
    }
    g_out_of_memory = true;
    std::free(g_memory_reserve);
    g_memory_reserve = nullptr;
    fail(ErrorNumber::kOutOfStringSpace);
}

void on_break_signal(int) {
    if (!g_command_running) g_break_requested = 1;
}

// A stable number per source file, so that a place names the same call site in every build.
std::uint16_t module_number(const char* file_name) {
    const char* base = file_name;
    for (const char* p = file_name; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    std::uint32_t hash = 2166136261u;
    for (const char* p = base; *p != '\0'; ++p) {
        hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
    }
    return static_cast<std::uint16_t>(hash ^ (hash >> 16));
}

bool person_at_console() {
    return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
}

void write_report(ErrorNumber number, const FailurePlace& place) {
    Console& out = console();
    out.write_report("\r\n");
    out.write_report(error_message(static_cast<int>(number)));
    out.write_report(" in ");
    out.write_report("Zeile ");
    out.write_report("Keine Zeilennummer in ");
    out.write_report("Modul ");
    out.write_report(kProgramName);
    out.write_report(" an Adresse ");
    out.write_report(place.text());
    out.write_report("\r\n");
    out.flush();
}

void report_failed_closing(int number) {
    write_report(static_cast<ErrorNumber>(number), g_current_place);
}

// The terminal's settings from before the key prompt, given back also when a signal ends the
// process while it waits.
termios g_saved_terminal{};
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGQUIT};

void restore_terminal_and_end(int signal_number) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// Waits for one key without echo, with what was typed ahead thrown away; the terminal gets its
// settings back whatever happens.
void key_prompt() {
    Console& out = console();
    out.write_report("\r\n");
    out.write_report(kKeyPrompt);
    out.flush();
    struct timespec pause = {0, 150 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    tcflush(STDIN_FILENO, TCIFLUSH);
    bool have_settings = tcgetattr(STDIN_FILENO, &g_saved_terminal) == 0;
    if (have_settings) {
        for (int signal_number : kEndingSignals) ::signal(signal_number, restore_terminal_and_end);
        termios raw = g_saved_terminal;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    char key = 0;
    while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    if (have_settings) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
    out.write_report("\r\n");
    out.flush();
}

[[noreturn]] void close_prompt_and_exit() {
    // Every file with its buffer written first: a hook writes out the work files held in
    // memory, which the run's open files write into.
    OpenFiles::instance().close_all(report_failed_closing);
    // A run ended early leaves every work file, also those put in place by renaming or held in
    // memory, and takes its rooms with it: the hooks of the folders it works in.
    FailureCleanup::run_all();
    if (person_at_console()) key_prompt();
    console().flush();
    std::_Exit(0);
}

}  // namespace

std::string_view error_message(int number) {
    for (const MessageRow& row : kMessages) {
        if (row.number == number) return row.text;
    }
    return "Fehler kann nicht ausgegeben werden";
}

FailurePlace FailurePlace::from(std::source_location where) {
    return FailurePlace{module_number(where.file_name()), static_cast<std::uint16_t>(where.line())};
}

std::string FailurePlace::text() const {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04X:%04X", static_cast<unsigned>(module),
                  static_cast<unsigned>(line));
    return buffer;
}

FailureCleanup::FailureCleanup(std::function<void()> clean)
    : clean_(std::move(clean)), earlier_(g_cleanups) {
    g_cleanups = this;
}

FailureCleanup::~FailureCleanup() {
    for (FailureCleanup** at = &g_cleanups; *at != nullptr; at = &(*at)->earlier_) {
        if (*at == this) {
            *at = earlier_;
            return;
        }
    }
}

void FailureCleanup::run_all() {
    while (FailureCleanup* hook = g_cleanups) {
        g_cleanups = hook->earlier_;
        hook->clean_();
    }
}

void set_failure_handler(FailureHandler handler) {
    g_handler = handler;
}

namespace {

// The line on standard error after a report, built in a buffer of its own: memory may have run
// out, and the line must still be written.
class FailureLine {
  public:
    void add(std::string_view text) {
        const std::size_t room = sizeof bytes_ - 1 - size_;
        const std::size_t count = text.size() < room ? text.size() : room;
        std::memcpy(bytes_ + size_, text.data(), count);
        size_ += count;
    }
    // The report's message without code page 850's letters, whose reader may have any
    // character set.
    void add_message(ErrorNumber number) {
        for (const char c : error_message(static_cast<int>(number))) {
            switch (static_cast<unsigned char>(c)) {
                case 0x84:
                    add("ae");
                    break;
                case 0x94:
                    add("oe");
                    break;
                case 0x81:
                    add("ue");
                    break;
                case 0xE1:
                    add("ss");
                    break;
                default:
                    add(std::string_view(&c, 1));
            }
        }
    }
    void add_number(int number) {
        char digits[16];
        const int count = std::snprintf(digits, sizeof digits, "%d", number);
        if (count > 0) add(std::string_view(digits, static_cast<std::size_t>(count)));
    }
    void write() {
        bytes_[size_++] = '\n';
        std::size_t done = 0;
        while (done < size_) {
            const ssize_t n = ::write(STDERR_FILENO, bytes_ + done, size_ - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // nobody to tell: the report stands as it is
            done += static_cast<std::size_t>(n);
        }
    }

  private:
    char bytes_[2048];
    std::size_t size_ = 0;
};

void write_failure_line(ErrorNumber number, const FailureWords* words) {
    FailureLine line;
    line.add("bildfang: ");
    if (words == nullptr || words->step.empty()) {
        line.add("abgebrochen mit Fehler ");
        line.add_number(static_cast<int>(number));
        line.add(" (");
        line.add_message(number);
        line.add(")");
    } else {
        line.add(words->step);
        if (!words->subject.empty()) {
            line.add(" \"");
            line.add(words->subject);
            line.add("\"");
        }
        line.add(": ");
        if (words->system_error != 0) {
            line.add(std::strerror(words->system_error));
        } else if (!words->what.empty()) {
            line.add(words->what);
        } else {
            line.add_message(number);
        }
        if (!words->hint.empty()) {
            line.add(" - ");
            line.add(words->hint);
        }
    }
    line.write();
}

[[noreturn]] void report_and_end(ErrorNumber number, const FailureWords* words,
                                 std::source_location where) {
    FailurePlace place = FailurePlace::from(where);
    if (g_handler != nullptr) {
        g_handler(number, place);
        std::abort();  // a handler must not return
    }
    g_current_place = place;
    write_report(number, place);
    write_failure_line(number, words);
    close_prompt_and_exit();
}

}  // namespace

void fail(ErrorNumber number, std::source_location where) {
    report_and_end(number, nullptr, where);
}

void fail(ErrorNumber number, const FailureWords& words, std::source_location where) {
    report_and_end(number, &words, where);
}

void install_out_of_memory_report() {
    constexpr std::size_t kReserveBytes = 64 * 1024;
    // Not by operator new: where it fails it throws, and with memory this short even the
    // exception may find no room.
    if (g_memory_reserve == nullptr) {
        g_memory_reserve = static_cast<char*>(std::malloc(kReserveBytes));
    }
    std::set_new_handler(on_out_of_memory);
}

void install_break_handler() {
    struct sigaction action {};
    action.sa_handler = on_break_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

bool break_pending() {
    return g_break_requested != 0;
}

void set_command_running(bool running) {
    g_command_running = running ? 1 : 0;
}

void break_check() {
    if (g_break_requested) end_after_break();
}

void end_after_break() {
    g_break_requested = 0;
    if (isatty(STDIN_FILENO) == 1) tcflush(STDIN_FILENO, TCIFLUSH);
    console().write_report("*Unterbrochen*");
    console().flush();
    close_prompt_and_exit();
}

}  // namespace bildfang
