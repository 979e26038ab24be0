#include "run/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "listing/listing_reader.h"
#include "pages/build_constants.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/file_errors.h"
#include "platform/files.h"
#include "platform/page_access.h"
#include "platform/run_and_wait.h"
#include "platform/run_lock.h"
#include "platform/text.h"
#include "run/command_line.h"
#include "run/page_run.h"

namespace bildfang {
namespace {

void print_banner(Console& out) {
    out.write_line("BILDFANG - Images listen.");
    std::string rights(build_constants::kRightsHolder);
    rights += ", Version ";
    rights += build_constants::kVersionText;
    rights += build_constants::kVersionDate;
    out.write_line(rights);
    std::string see_also = "Siehe auch ";
    see_also += build_constants::kMakerAddress;
    out.write_line(see_also);
}

void print_usage(Console& out) {
    out.write_line("");
    out.write_line("Syntax: bildfang [noopen] Dateiname (Qualifier erlaubt).");
    out.write_line("noopen (ohne eckige Klammern) - Bilderfenster wird nicht neu geoeffnet.");
    out.write_line("--html5 (an beliebiger Stelle) - Links werden wie im Browser gelesen.");
    out.write_line("--dry-run, -n (an beliebiger Stelle) - zeigt, was geschaehe; schreibt nichts.");
    out.write_line("--recursive, -r (an beliebiger Stelle) - auch alle Ordner darunter.");
}

// A folder's state with the failure report's hook on it, for as long as the run works there.
struct FolderRun {
    explicit FolderRun(site::CommandRunner& commands) { state.commands = &commands; }
    FolderRun(FolderState::NextFolder next, FolderRun& previous) : state(next, previous.state) {}
    FolderState state;
    FailureCleanup cleanup{[this] { state.clean_up_after_failure(); }};
};

void end_of_run(RunValues& run, FolderState& folder) {
    run.transfer_script.file.write_line("quit");
    OpenFiles::instance().close_all([](int number) { fail(static_cast<ErrorNumber>(number)); });
    // Each work file exists when its deletion command runs.
    constexpr std::string_view kRemoved[] = {work_files::kListing, work_files::kImagePage,
                                             work_files::kAnnotatedPage, work_files::kWorkCopy};
    for (std::string_view name : kRemoved) {
        ByteFile file;
        file.open(folder, name, OpenMode::kRandomAccess);
        file.close();
        std::string line = "del ";
        line += name;
        line += " >nul";
        run_and_wait(folder, line);
    }
    // The work files held in memory take their place on disk now that the run is over.
    if (site::WorkFileStore* store = folder.work_file_store()) {
        if (const int error = store->write_out(folder); error != 0) {
            fail(
                classify_failure(FileOperation::kWrite, error),
                FailureWords{"Arbeitsdateien schreiben",
                             {},
                             error,
                             site::is_want_of_room(error) ? "Platz schaffen und neu starten" : ""});
        }
    }
    // Ctrl-C while they were written: they stand whole, and the run ends as broken off.
    break_check();
}

// Work files that are not regular files, or files of another owner that cannot be removed, end
// the run before anything is written, the transfer script above all: the opening of each would
// refuse them later, after it was emptied.
void check_work_files(FolderState& folder) {
    constexpr std::pair<std::string_view, OpenMode> kWorkFiles[] = {
        {work_files::kListing, OpenMode::kReading},
        {work_files::kTransferScript, OpenMode::kWritingEmptied},
        {work_files::kWorkCopy, OpenMode::kRandomAccess},
        {work_files::kAnnotatedPage, OpenMode::kWritingOver},
        {work_files::kImagePage, OpenMode::kWritingOver},
        {work_files::kLinkList, OpenMode::kWritingOver},
        {work_files::kSortedLinkList, OpenMode::kReading},
    };
    for (const auto& [name, mode] : kWorkFiles) require_own_work_file_or_none(folder, name, mode);
}

// What the options taken out of the arguments ask of the run.
struct RunOptions {
    ScanMode scan_mode = ScanMode::kByteWindows;
    bool dry_run = false;
    bool recursive = false;
};

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// The file specification as the listing reads it: blanks around it name nothing, unless a
// separator follows the leading ones. The same range serves both spellings.
std::pair<std::size_t, std::size_t> specification_range(std::string_view spec) {
    std::size_t end = spec.size();
    while (end > 0 && spec[end - 1] == kBlank) --end;
    std::size_t begin = 0;
    while (begin < end && spec[begin] == kBlank) ++begin;
    if (begin < end && is_separator(spec[begin])) begin = 0;
    if (begin == end) begin = 0;
    return {begin, end - begin};
}

// The directory the file specification names, as the listing reads it: the specification itself
// where it names a directory, else its part before the last separator (without that separator,
// but for the root); "" for none.
std::string specified_directory(FolderState& folder, std::string_view spec) {
    const auto [begin, length] = specification_range(spec);
    spec = spec.substr(begin, length);
    if (spec.empty()) return "";
    if (spec.find_first_of("*?") == std::string_view::npos) {
        const std::optional<std::string> named = dos_names::find_existing(folder, spec);
        if (named && dos_names::names_directory(folder, *named)) return std::string(spec);
    }
    const std::size_t last = spec.find_last_of("\\/");
    if (last == std::string_view::npos) return "";
    return std::string(spec.substr(0, last == 0 ? 1 : last));
}

std::string quoted_list(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) {
        if (!list.empty()) list += ", ";
        list += '"';
        list += name;
        list += '"';
    }
    return list;
}

// Ends the run where the folder the user typed cannot be told, or lies behind another user's
// link: before anything is written.
void refuse_typed_folder(const site::TypedFolder& found, std::string_view typed) {
    using Outcome = site::TypedFolder::Outcome;
    if (found.outcome == Outcome::kAmbiguous) {
        fail(ErrorNumber::kPathNotFound,
             FailureWords{"Ordner finden", std::string(typed), 0,
                          "mehrdeutig, es passen " + quoted_list(found.names) +
                              "; bitte genau so schreiben, wie er heisst"});
    }
    if (found.outcome == Outcome::kForeignLink) {
        fail(ErrorNumber::kPathFileAccessError,
             FailureWords{"Verknuepfung folgen", found.names.front(), 0,
                          "sie gehoert einem anderen Benutzer und wird nicht verfolgt"});
    }
}

bool leads_to_folder(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The folder of the file specification is found by the spelling the user typed, before any
// command reads the lower-cased one: a "sub" that another user put beside the user's "Sub" is
// never taken for it. From here on every name in that folder leads into the one found, which the
// run holds.
void settle_typed_folder(FolderState& folder, const CommandLine& command_line) {
    using Outcome = site::TypedFolder::Outcome;
    const auto [begin, length] = specification_range(command_line.file_spec);
    const std::string_view lowered = std::string_view(command_line.file_spec).substr(begin, length);
    const std::string_view typed = std::string_view(command_line.typed_spec).substr(begin, length);
    if (lowered.empty()) return;
    const auto settle = [&folder](std::string_view dos_folder, site::TypedFolder& found) {
        if (found.outcome != Outcome::kFound) {
            dos_names::settle_folder(folder, dos_folder, std::nullopt);
            return;
        }
        dos_names::settle_folder(folder, dos_folder, found.posix_path);
        site::hold_found_directory(folder, found.posix_path, std::exchange(found.fd, -1));
    };
    std::optional<site::TypedFolder> folder_part;
    const std::size_t last = lowered.find_last_of("\\/");
    if (last != std::string_view::npos && last > 0) {
        folder_part = site::find_typed_folder(typed.substr(0, last));
        refuse_typed_folder(*folder_part, typed.substr(0, last));
    }
    // A specification without wildcards may name the folder itself.
    if (lowered.find_first_of("*?") == std::string_view::npos && last + 1 != lowered.size()) {
        site::TypedFolder whole = site::find_typed_folder(typed);
        if (whole.outcome == Outcome::kFound) {
            settle(lowered, whole);
            return;
        }
        // What only matters where a folder is named: twins or a link that lead to one.
        if ((whole.outcome == Outcome::kAmbiguous &&
             std::any_of(whole.names.begin(), whole.names.end(), leads_to_folder)) ||
            (whole.outcome == Outcome::kForeignLink && leads_to_folder(whole.names.front()))) {
            refuse_typed_folder(whole, typed);
        }
    }
    if (folder_part) settle(lowered.substr(0, last), *folder_part);
}

// A specification that names a folder lists every file in it, each read as a page: what the
// user meant was most likely the pages in it. The run goes on as asked.
void tell_of_folder_named(FolderState& folder, const CommandLine& command_line) {
    const auto [begin, length] = specification_range(command_line.file_spec);
    const std::string_view spec = std::string_view(command_line.file_spec).substr(begin, length);
    if (spec.empty() || spec.find_first_of("*?") != std::string_view::npos) return;
    const std::optional<std::string> named = dos_names::find_existing(folder, spec);
    if (!named || !dos_names::names_directory(folder, *named)) return;
    std::string typed_folder(std::string_view(command_line.typed_spec).substr(begin, length));
    while (typed_folder.size() > 1 && is_separator(typed_folder.back())) typed_folder.pop_back();
    write_error_line("bildfang: \"" + typed_folder +
                     "\" ist ein Ordner: jede Datei darin wird als Seite gelesen; gemeint war "
                     "wohl '" +
                     (typed_folder == "." ? std::string() : typed_folder + "/") + "*.html'");
}

// A default run over pages that --html5 would publish more of says so at its end.
void tell_of_html5(const RunValues& run, const CommandLine& command_line) {
    if (run.pages_for_html5 == 0) return;
    const auto [begin, length] = specification_range(command_line.typed_spec);
    write_error_line("bildfang: " + std::to_string(run.pages_for_html5) +
                     (run.pages_for_html5 == 1 ? " Seite hat" : " Seiten haben") +
                     " weniger als zwei Bilderlinks, mit --html5 (Links, wie ein Browser sie "
                     "liest) zwei oder mehr: bildfang --html5 '" +
                     command_line.typed_spec.substr(begin, length) + "'");
}

// Tells the person at the shell why the run did nothing: a wrong command line shows no error on
// the console, only the banner. Arguments that the shell expanded from an unquoted pattern
// arrive as several, which joined name no file.
void report_no_match(const CommandLine& command_line,
                     const std::vector<std::string_view>& arguments) {
    const std::string_view spec = command_line.file_spec;
    const std::size_t first = spec.find_first_not_of(kBlank);
    const std::string_view shown =
        first == std::string_view::npos
            ? std::string_view()
            : spec.substr(first, spec.find_last_not_of(kBlank) + 1 - first);
    std::string line = "bildfang: keine Datei passt zu \"";
    line += shown;
    line += '"';
    // Two words that are no option are what the shell makes of an unquoted pattern, with or
    // without an option beside them.
    if (std::count_if(arguments.begin(), arguments.end(),
                      [](std::string_view word) { return !is_option_word(word); }) > 1) {
        line += " - das Muster gehoert in Anfuehrungszeichen, etwa: bildfang '*.html'";
    }
    write_error_line(line);
}

// The lines of a listing held in memory, split by the rules of text lines.
std::vector<std::string> lines_of(std::string_view text) {
    struct Collect {
        std::vector<std::string> lines;
        std::string line;
        void bytes(std::string_view part) { line.append(part); }
        void end_line() { lines.push_back(std::exchange(line, {})); }
    } collect;
    site::TextLineSplitter splitter;
    splitter.feed(text, collect);
    splitter.finish(collect);
    return std::move(collect.lines);
}

std::string listing_command_for(const CommandLine& command_line,
                                const std::vector<std::string_view>& arguments) {
    std::string listing_command = "dir \"";
    listing_command += command_line.file_spec;
    listing_command += "\" >";
    listing_command += work_files::kListing;
    if (listing_command.size() > kCommandLineLimit) {
        std::string hint = "die Dateiangabe ist zu lang";
        if (std::count_if(arguments.begin(), arguments.end(),
                          [](std::string_view word) { return !is_option_word(word); }) > 1) {
            hint =
                "die Shell hat das Muster zu vielen Namen erweitert: das Muster gehoert in "
                "Anfuehrungszeichen, etwa: bildfang '*.html'";
        }
        fail(ErrorNumber::kIllegalFunctionCall,
             FailureWords{"Verzeichnis auflisten",
                          {},
                          0,
                          hint,
                          "Befehlszeile von " + std::to_string(listing_command.size()) +
                              " Zeichen, erlaubt sind " + std::to_string(kCommandLineLimit)});
    }
    return listing_command;
}

// Hands every page the listing names to the page run, each line read by `next_line` (nullopt at
// the end); false when it named none.
bool run_pages(RunValues& run, FolderState& folder,
               const std::function<std::optional<std::string>()>& next_line,
               const std::function<void()>& before_first_page = {}) {
    ListingReader reader;
    bool any_page = false;
    while (const std::optional<std::string> line = next_line()) {
        std::optional<std::string> page_name = reader.take_line(*line);
        run.listing_directory = reader.listing_directory();
        if (run.first_listing_directory.empty()) {
            run.first_listing_directory = run.listing_directory;
        }
        if (page_name) {
            if (!any_page && before_first_page) before_first_page();
            any_page = true;
            run_page(run, folder, *page_name);
        }
    }
    return any_page;
}

// Lists the folder of `specification` (made in memory for a dry run, else by the listing
// command) and hands its pages to the page run.
bool list_and_run(RunValues& run, FolderState& folder, const std::string& specification,
                  const std::vector<std::string_view>& arguments,
                  const std::function<void()>& before_first_page = {}) {
    CommandLine folder_line;
    folder_line.empty = false;
    folder_line.file_spec = specification;
    const std::string listing_command = listing_command_for(folder_line, arguments);
    run.start_folder(specified_directory(folder, specification));
    if (run.dry_run) {
        const std::vector<std::string> lines = lines_of(embedded_listing(folder, specification));
        std::size_t next = 0;
        return run_pages(
            run, folder,
            [&]() -> std::optional<std::string> {
                if (next == lines.size()) return std::nullopt;
                return lines[next++];
            },
            before_first_page);
    }
    CommandAnswer listed = run_and_wait(folder, listing_command);
    LineReader listing;
    listing.open_result(folder, listed, work_files::kListing, OpenMode::kReading);
    return run_pages(
        run, folder,
        [&]() -> std::optional<std::string> {
            if (listing.at_end()) return std::nullopt;
            return listing.read_line();
        },
        before_first_page);
}

// Whether the walk of a tree enters a folder of this name: not a hidden one, and none that the
// listing would leave out as a name DOS could not show.
bool enterable(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20) return false;
        if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) return false;
    }
    return lower_case(name).find("verzeichnis von ") == std::string::npos;
}

std::string joined_folder(const std::string& folder, std::string_view name) {
    if (folder.empty() || folder == ".") return std::string(name);
    return folder.back() == '/' ? folder + std::string(name) : folder + "/" + std::string(name);
}

struct TreeWalk {
    const std::vector<std::string_view>& arguments;
    std::string pattern;
    dev_t device = 0;
    RunValues& run;
    // The state of the folder the walk is in; each folder gets a fresh one when the walk leaves
    // the one before, so that what the run holds is bounded by one folder, not by the tree.
    std::unique_ptr<FolderRun>& here;
    bool any_page = false;
};

// Gives back what the run held for the folder it has just worked: its locks but the current
// directory's, its held directories, its rooms and the names kept of it.
void leave_folder(TreeWalk& walk) {
    walk.here = std::make_unique<FolderRun>(FolderState::NextFolder{}, *walk.here);
}

// The folders of `fd` that the walk enters, by their names compared without regard to letter
// case (names equal so, in byte order): no link, nothing on another file system.
std::vector<std::string> subfolders_of(int fd, dev_t device) {
    std::vector<std::string> names = site::entry_names_of(fd);
    std::erase_if(names, [&](const std::string& name) {
        struct stat status;
        return !enterable(name) || ::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
               !S_ISDIR(status.st_mode) || status.st_dev != device;
    });
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string fa = lower_case(a);
        const std::string fb = lower_case(b);
        return fa != fb ? fa < fb : a < b;
    });
    return names;
}

// One folder of the tree as 'folder/pattern' would be worked, then its subfolders. `shown` is
// the folder as the console names it.
void work_folder(TreeWalk& walk, const std::string& folder, const std::string& shown) {
    site::TypedFolder found = site::find_typed_folder(folder.empty() ? "." : folder);
    if (found.outcome != site::TypedFolder::Outcome::kFound || found.fd < 0) {
        write_error_line("bildfang: Ordner \"" + shown +
                         "\" nicht lesbar - uebersprungen (die Rechte pruefen)");
        if (found.fd >= 0) ::close(found.fd);
        return;
    }
    const std::vector<std::string> subfolders = subfolders_of(found.fd, walk.device);
    const std::string specification =
        folder.empty() ? walk.pattern : joined_folder(folder, walk.pattern);
    // "dir" with its quotes and redirection holds 20 characters more than the specification.
    if (specification.size() + 20 > kCommandLineLimit) {
        ::close(found.fd);
        write_error_line("bildfang: Ordner \"" + shown + "\": Pfad zu lang - uebersprungen");
        return;
    }
    FolderState& state = walk.here->state;
    if (!folder.empty()) {
        dos_names::settle_folder(state, folder, found.posix_path);
        site::hold_found_directory(state, found.posix_path, found.fd);
    } else {
        ::close(found.fd);
    }
    const bool any = list_and_run(walk.run, state, specification, walk.arguments, [&] {
        console().write_item("Ordner: " + shown);
        console().end_line();
    });
    walk.any_page = walk.any_page || any;
    leave_folder(walk);
    for (const std::string& name : subfolders) {
        work_folder(walk, joined_folder(folder, name), joined_folder(shown, name));
    }
}

void set_up(RunValues& run, const CommandLine& command_line, const RunOptions& options) {
    run.no_open = command_line.no_open;
    run.dry_run = options.dry_run;
    run.scan_mode = options.scan_mode;
    run.scanner = make_page_scanner(options.scan_mode);
}

// The top folder and every folder below it, with one transfer script for all.
// `start` is the state in which the run took its lock and settled the folder typed: the top
// folder is worked in it.
void run_tree(const CommandLine& command_line, const std::vector<std::string_view>& arguments,
              const RunOptions& options, std::unique_ptr<FolderRun>& start) {
    const auto [begin, length] = specification_range(command_line.file_spec);
    const std::string_view lowered = std::string_view(command_line.file_spec).substr(begin, length);
    const std::string_view typed = std::string_view(command_line.typed_spec).substr(begin, length);
    const std::size_t last = lowered.find_last_of("\\/");
    std::string top;
    std::string shown = ".";
    std::string pattern(lowered);
    if (last != std::string_view::npos) {
        pattern = std::string(lowered.substr(last + 1));
        const std::string_view folder = typed.substr(0, last == 0 ? 1 : last);
        const site::TypedFolder found = site::find_typed_folder(folder);
        if (found.fd >= 0) ::close(found.fd);
        top = found.outcome == site::TypedFolder::Outcome::kFound ? found.posix_path
                                                                  : std::string(folder);
        shown = std::string(folder);
    }
    if (pattern.empty()) pattern = "*";
    struct stat top_status;
    if (::stat(top.empty() ? "." : top.c_str(), &top_status) != 0) top_status.st_dev = 0;
    RunValues run;
    set_up(run, command_line, options);
    run.skips_long_paths = true;
    run.transfer_script.makes_folders = true;
    if (!options.dry_run) {
        check_work_files(start->state);
        run.transfer_script.file.open(start->state, work_files::kTransferScript,
                                      OpenMode::kWritingEmptied);
    }
    TreeWalk walk{arguments, pattern, top_status.st_dev, run, start};
    work_folder(walk, top, shown);
    if (!options.dry_run) end_of_run(run, walk.here->state);
    if (!walk.any_page) report_no_match(command_line, arguments);
    tell_of_html5(run, command_line);
}

void work_listing(const CommandLine& command_line, const std::vector<std::string_view>& arguments,
                  const RunOptions& options, std::unique_ptr<FolderRun>& start) {
    if (!quotable_in_command_line(command_line.file_spec)) fail(ErrorNumber::kIllegalFunctionCall);
    // One run at a time in this directory, before anything in it is changed; a dry run changes
    // nothing and takes no lock.
    FolderState& folder = start->state;
    if (!options.dry_run) lock_directory(folder, "");
    settle_typed_folder(folder, command_line);
    // With the embedded interpreter (a runner whose answers are known) nobody sees a work file
    // before the run ends: they are held in memory until then. A dry run writes none.
    if (!options.dry_run && folder.commands->answers_known()) folder.held_in_memory.emplace();
    if (options.recursive) return run_tree(command_line, arguments, options, start);
    tell_of_folder_named(folder, command_line);
    RunValues run;
    set_up(run, command_line, options);
    if (options.dry_run) {
        const bool any_page = list_and_run(run, folder, command_line.file_spec, arguments);
        if (!any_page) report_no_match(command_line, arguments);
        tell_of_html5(run, command_line);
        return;
    }
    check_work_files(folder);
    // The listing first, then the transfer script emptied, as the run always did.
    const std::string listing_command = listing_command_for(command_line, arguments);
    CommandAnswer listed = run_and_wait(folder, listing_command);
    run.start_folder(specified_directory(folder, command_line.file_spec));
    LineReader listing;
    listing.open_result(folder, listed, work_files::kListing, OpenMode::kReading);
    run.transfer_script.file.open(folder, work_files::kTransferScript, OpenMode::kWritingEmptied);
    const bool any_page = run_pages(run, folder, [&]() -> std::optional<std::string> {
        if (listing.at_end()) return std::nullopt;
        return listing.read_line();
    });
    end_of_run(run, folder);
    if (!any_page) report_no_match(command_line, arguments);
    tell_of_html5(run, command_line);
}

void run_listing(const CommandLine& command_line, const std::vector<std::string_view>& arguments,
                 const RunOptions& options) {
    // The one runner of every command line of the run; like the last folder's state, it stays
    // until the process ends, for a failure report that may still come.
    std::unique_ptr<site::CommandRunner> commands = command_runner_from_environment();
    auto folder = std::make_unique<FolderRun>(*commands);
    work_listing(command_line, arguments, options, folder);
    // The rooms go, as at any normal end. The held directories and lock descriptors of the last
    // folder stay open until the process ends, which closes them without a call of the run's
    // own, as the current directory's lock always does; its hook stays for a failure report
    // that may still come (a file that cannot be closed).
    folder->state.rooms.clear();
    [[maybe_unused]] FolderRun* const kept_until_exit = folder.release();
    [[maybe_unused]] site::CommandRunner* const runner_kept = commands.release();
}

}  // namespace

int run_program(const std::vector<std::string_view>& arguments) {
    install_break_handler();
    Console& out = console();
    try {
        out.clear_screen();
        print_banner(out);
        std::vector<std::string_view> words = arguments;
        // A mistyped option would otherwise become the file specification: the run would list
        // nothing and empty the transfer script. It gets the usage text and nothing is written.
        if (const std::optional<std::string_view> unknown = unknown_option(words)) {
            std::string line = "bildfang: unbekannte Option \"";
            line += *unknown;
            line += '"';
            write_error_line(line);
            print_usage(out);
            out.flush();
            return 0;
        }
        RunOptions options;
        options.scan_mode =
            take_option(words, kHtml5Option) ? ScanMode::kHtml5 : ScanMode::kByteWindows;
        options.dry_run = take_option(words, kDryRunOption);
        options.recursive = take_option(words, kRecursiveOption);
        const std::string tail = command_tail(words);
        const InfoRequest request = info_request(tail);
        const CommandLine command_line = parse_command_line(tail);
        // For "--version" the banner, already shown, is the whole answer.
        if (command_line.empty || request == InfoRequest::kUsage) {
            print_usage(out);
        } else if (request == InfoRequest::kNone) {
            if (command_line.no_open) out.write_line("Option \"noopen\" gewaehlt.");
            run_listing(command_line, arguments, options);
        }
    } catch (const std::bad_alloc&) {
        fail(ErrorNumber::kOutOfStringSpace);
    }
    out.flush();
    return 0;
}

}  // namespace bildfang
