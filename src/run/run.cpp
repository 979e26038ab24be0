#include "run/run.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "listing/listing_reader.h"
#include "pages/build_constants.h"
#include "pages/work_files.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/run_and_wait.h"
#include "platform/run_lock.h"
#include "platform/site/dos_names.h"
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
}

void end_of_run(RunValues& run) {
    run.transfer_script.write_line("quit");
    OpenFiles::instance().close_all([](int number) { fail(static_cast<ErrorNumber>(number)); });
    // Each work file exists when its deletion command runs.
    constexpr std::string_view kRemoved[] = {work_files::kListing, work_files::kImagePage,
                                             work_files::kAnnotatedPage, work_files::kWorkCopy};
    for (std::string_view name : kRemoved) {
        ByteFile file;
        file.open(name, OpenMode::kRandomAccess);
        file.close();
        std::string line = "del ";
        line += name;
        line += " >nul";
        run_and_wait(line);
    }
}

// Work files that are not regular files, or files of another owner that cannot be removed, end
// the run before anything is written, the transfer script above all: the opening of each would
// refuse them later, after it was emptied.
void check_work_files() {
    constexpr std::pair<std::string_view, OpenMode> kWorkFiles[] = {
        {work_files::kListing, OpenMode::kReading},
        {work_files::kTransferScript, OpenMode::kWritingEmptied},
        {work_files::kWorkCopy, OpenMode::kRandomAccess},
        {work_files::kAnnotatedPage, OpenMode::kWritingOver},
        {work_files::kImagePage, OpenMode::kWritingOver},
        {work_files::kLinkList, OpenMode::kWritingOver},
        {work_files::kSortedLinkList, OpenMode::kReading},
    };
    for (const auto& [name, mode] : kWorkFiles) require_own_work_file_or_none(name, mode);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The directory the file specification names, as the listing reads it: the specification itself
// where it names a directory, else its part before the last separator (without that separator,
// but for the root); "" for none. Blanks around it name nothing, unless a separator follows the
// leading ones.
std::string specified_directory(std::string_view spec) {
    while (!spec.empty() && spec.back() == kBlank) spec.remove_suffix(1);
    std::string_view trimmed = spec;
    while (!trimmed.empty() && trimmed.front() == kBlank) trimmed.remove_prefix(1);
    if (trimmed.empty() || !is_separator(trimmed.front())) spec = trimmed;
    if (spec.empty()) return "";
    if (spec.find_first_of("*?") == std::string_view::npos) {
        const std::optional<std::string> named = dos_names::find_existing(spec);
        if (named && dos_names::names_directory(*named)) return std::string(spec);
    }
    const std::size_t last = spec.find_last_of("\\/");
    if (last == std::string_view::npos) return "";
    return std::string(spec.substr(0, last == 0 ? 1 : last));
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

void run_listing(const CommandLine& command_line, const std::vector<std::string_view>& arguments,
                 ScanMode scan_mode) {
    if (!quotable_in_command_line(command_line.file_spec)) fail(ErrorNumber::kIllegalFunctionCall);
    // One run at a time in this directory, before anything in it is changed.
    lock_directory("");
    check_work_files();
    std::string listing_command = "dir \"";
    listing_command += command_line.file_spec;
    listing_command += "\" >bildfang.dir";
    run_and_wait(listing_command);

    RunValues run;
    run.no_open = command_line.no_open;
    run.scan_mode = scan_mode;
    run.scanner = make_page_scanner(scan_mode);
    run.listing_directory.clear();
    run.specified_directory = specified_directory(command_line.file_spec);
    LineReader listing;
    listing.open_result(work_files::kListing, OpenMode::kReading);
    run.transfer_script.open(work_files::kTransferScript, OpenMode::kWritingEmptied);

    ListingReader reader;
    bool any_page = false;
    while (!listing.at_end()) {
        std::optional<std::string> page_name = reader.take_line(listing.read_line());
        run.listing_directory = reader.listing_directory();
        if (run.first_listing_directory.empty()) {
            run.first_listing_directory = run.listing_directory;
        }
        if (page_name) {
            any_page = true;
            run_page(run, *page_name);
        }
    }
    end_of_run(run);
    if (!any_page) report_no_match(command_line, arguments);
}

}  // namespace

int run_program(const std::vector<std::string_view>& arguments) {
    install_break_handler();
    Console& out = console();
    try {
        out.clear_screen();
        print_banner(out);
        std::vector<std::string_view> words = arguments;
        const ScanMode scan_mode =
            take_html5_option(words) ? ScanMode::kHtml5 : ScanMode::kByteWindows;
        const std::string tail = command_tail(words);
        const InfoRequest request = info_request(tail);
        const CommandLine command_line = parse_command_line(tail);
        // For "--version" the banner, already shown, is the whole answer.
        if (command_line.empty || request == InfoRequest::kUsage) {
            print_usage(out);
        } else if (request == InfoRequest::kNone) {
            if (command_line.no_open) out.write_line("Option \"noopen\" gewaehlt.");
            run_listing(command_line, arguments, scan_mode);
        }
    } catch (const std::bad_alloc&) {
        fail(ErrorNumber::kOutOfStringSpace);
    }
    out.flush();
    return 0;
}

}  // namespace bildfang
