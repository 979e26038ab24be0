#include "platform/run_and_wait.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/console.h"
#include "platform/failure.h"
#include "platform/file_errors.h"
#include "platform/files.h"
#include "platform/interpreter/command_line.h"
#include "platform/interpreter/dir_listing.h"
#include "platform/interpreter/interpreter.h"
#include "platform/site/dos_names.h"
#include "platform/site/folder_state.h"
#include "platform/site/held_directories.h"
#include "platform/site/posix_io.h"
#include "platform/site/site_safety.h"

extern char** environ;

namespace bildfang {
namespace {

// The work file a command line writes its result into: the redirected output or a copy's target,
// where that is one of the tool's work files.
std::optional<std::string> result_work_file(std::string_view command_line) {
    try {
        const interpreter::CommandLine line = interpreter::parse_command_line(command_line);
        std::string name;
        if (line.output && !interpreter::names_null_device(*line.output)) {
            name = *line.output;
        } else if (line.command == "copy" && line.arguments.size() >= 2) {
            name = line.arguments[1];
        }
        if (!name.empty() && name.find_first_of("\\/") == std::string::npos &&
            site_safety::is_work_file_name(name)) {
            return name;
        }
    } catch (const std::exception&) {
        // A line that cannot be parsed names no result of its own.
    }
    return std::nullopt;
}

// Another interpreter writes a command's result into a work file that the run has made (or
// emptied) for it, private and the run's own, so that the result never takes that interpreter's
// umask or owner, and no file put there by someone else is read as the result. The run holds it
// open (`held`) until the result is checked, so that no other file can take its inode number
// meanwhile and pass for it.
site::CommandResult make_result_file(site::FolderState& folder, const std::string& name,
                                     std::source_location where) {
    const std::optional<std::string> path = dos_names::path_for_writing(folder, name);
    if (!path) {
        fail(classify_failure(FileOperation::kOpenForWriting, ENOTDIR),
             FailureWords{"Arbeitsdatei anlegen", name, ENOTDIR, {}}, where);
    }
    site_safety::ScratchOpening opening;
    const int fd = site_safety::open_scratch_file(folder, *path, O_WRONLY | O_TRUNC,
                                                  site_safety::ScratchKind::kPrivate, &opening);
    if (fd < 0) {
        const int error = errno;
        fail(classify_failure(FileOperation::kOpenForWriting, error),
             FailureWords{"Arbeitsdatei anlegen", name, error, {}}, where);
    }
    // The interpreter gets no descriptor of it: it writes the file by its name, as any command.
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    site_safety::note_own_work_file(folder, *path, opening.facts);
    return site::CommandResult{name, opening.facts, site::FileDescriptor(fd)};
}

// Removes the result file the run made for a command, where its name still holds that very file
// (and, with `only_if_empty`, that file is still empty).
void remove_made(site::FolderState& folder, const std::string& name,
                 const site_safety::FileFacts& made, bool only_if_empty) {
    const std::optional<std::string> path = dos_names::find_existing(folder, name);
    if (!path) return;
    const std::optional<site_safety::FileFacts> now = site_safety::facts_of(folder, *path);
    if (now && now->device == made.device && now->inode == made.inode &&
        (!only_if_empty || now->size_bytes == 0)) {
        folder.remove_entry(*path);
    }
}

// What another interpreter left of a listing or a sorted list is read back from disk. Where the
// disk has no room left and the result is missing or (a listing) empty, the disk took fewer bytes
// than it was handed: a full disk, not a file that was never written. A listing is never empty
// when its command succeeded, so an empty one that the run made goes, and its reader reports it
// missing rather than reading no result as a complete one. A sorted list may be empty (DOS SORT
// leaves it so for a list it cannot hold), and is then read as one without lines.
void check_listing_or_sorted_list(site::FolderState& folder, std::string_view command_line,
                                  const std::string& name, const site_safety::FileFacts& made,
                                  std::source_location where) {
    const std::string_view word = command_line.substr(0, command_line.find(' '));
    if (word != "dir" && word != "sort") return;
    const std::optional<std::string> path = dos_names::find_existing(folder, name);
    const std::optional<site_safety::FileFacts> now =
        path ? site_safety::facts_of(folder, *path) : std::nullopt;
    const bool missing = !now;
    const bool empty_listing = now && now->size_bytes == 0 && word == "dir";
    if ((missing || empty_listing) && no_room_for(folder, name, 1)) {
        fail(ErrorNumber::kDiskFull,
             FailureWords{"Befehlsergebnis schreiben", name, ENOSPC,
                          "Platz schaffen und neu starten"},
             where);
    }
    if (empty_listing) remove_made(folder, name, made, true);
}

site::CommandRunner& commands_of(const site::FolderState& folder) {
    // A state made for a step that runs no command (a unit test's, say) has none.
    if (folder.commands == nullptr) throw std::logic_error("no command runner for the folder");
    return *folder.commands;
}

}  // namespace

void OtherInterpreter::check_startable(std::source_location where) {
    // A program is never started by a relative name: it would be looked up from the site.
    if (program_[0] != '/') {
        set_command_running(false);
        fail(ErrorNumber::kIllegalFunctionCall,
             FailureWords{"Befehlsinterpreter starten", program_, 0,
                          "COMSPEC muss einen absoluten Pfad nennen", "kein absoluter Pfad"},
             where);
    }
}

// Starts the interpreter named by COMSPEC and waits for it; its status is never looked at.
void OtherInterpreter::carry_out(site::FolderState& folder, const site::CommandRequest& request,
                                 CommandAnswer& answer, std::source_location where) {
    std::string program(program_);
    std::string switch_c("/C");
    std::string line(request.line);
    char* argv[] = {program.data(), switch_c.data(), line.data(), nullptr};
    pid_t child = 0;
    // Whatever else the interpreter makes is private too.
    const mode_t run_umask = ::umask(077);
    int started = posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ);
    ::umask(run_umask);
    if (started != 0) {
        set_command_running(false);
        // Nothing ran, so the file made for its result is no result and goes again: a run whose
        // interpreter cannot be started at all leaves no work file behind.
        if (answer.result && answer.result->file) {
            answer.result->held.close();
            remove_made(folder, answer.result->path, *answer.result->file, false);
        }
        fail(classify_failure(FileOperation::kStartCommand, started),
             FailureWords{"Befehlsinterpreter starten", program, started,
                          "COMSPEC nennt kein ausfuehrbares Programm"},
             where);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

void EmbeddedInterpreter::carry_out(site::FolderState& folder, const site::CommandRequest& request,
                                    CommandAnswer& answer, std::source_location) {
    answer = interpreter::execute(folder, request.line, interpreter::WorkFileCopies::kMayHandOver,
                                  request.placing, request.source);
}

std::unique_ptr<site::CommandRunner> command_runner_from_environment() {
    const char* comspec = std::getenv("COMSPEC");
    if (comspec == nullptr || *comspec == '\0') return std::make_unique<EmbeddedInterpreter>();
    return std::make_unique<OtherInterpreter>(comspec);
}

bool answers_known(const site::FolderState& folder) {
    return commands_of(folder).answers_known();
}

std::string embedded_listing(site::FolderState& folder, std::string_view file_specification) {
    bool complete = true;
    return interpreter::listing_text(folder, file_specification, complete);
}

namespace {

CommandAnswer run_command(site::FolderState& folder, std::string_view command_line,
                          const site::PlacedFileRights* placing, const std::string* page_path,
                          const site::OpenedPage* source, std::source_location where) {
    break_check();
    if (command_line.size() > kCommandLineLimit) {
        fail(ErrorNumber::kIllegalFunctionCall,
             FailureWords{"Befehl ausfuehren",
                          {},
                          0,
                          {},
                          "Befehlszeile von " + std::to_string(command_line.size()) +
                              " Zeichen, erlaubt sind " + std::to_string(kCommandLineLimit)},
             where);
    }
    site::CommandRunner& runner = commands_of(folder);
    const bool known = runner.answers_known();
    if (page_path != nullptr && !known && !site::held_directory_still_named(folder, *page_path)) {
        CommandAnswer not_run;
        not_run.folder_moved = true;
        return not_run;
    }
    console().flush();
    set_command_running(true);
    CommandAnswer answer;
    const site::CommandRequest request{command_line, placing, source};
    if (known) {
        runner.carry_out(folder, request, answer, where);
        // A copy onto a work file that failed may have written part of it, and a copy leaves its
        // target as it was where it could not begin: either way no byte of an earlier file stays
        // there to be read as this copy's.
        if (!answer.done && command_line.starts_with("copy ")) {
            if (const std::optional<std::string> result = result_work_file(command_line)) {
                remove_if_present(folder, *result);
                // Read back only as a file the reader makes itself: empty, the sign of a copy that
                // failed.
                if (answer.result) answer.result->file.reset();
                answer.kept.reset();
            }
        }
        // A listing or sorted list written short on a full disk is a full disk, never a file
        // that was not found.
        if (answer.output_found_no_room) {
            set_command_running(false);
            fail(ErrorNumber::kDiskFull,
                 FailureWords{"Befehlsausgabe schreiben",
                              answer.result ? answer.result->path : std::string(), ENOSPC,
                              "Platz schaffen (oder das Kontingent erhoehen) und neu starten"},
                 where);
        }
    } else {
        runner.check_startable(where);
        const std::optional<std::string> result = result_work_file(command_line);
        if (result) answer.result = make_result_file(folder, *result, where);
        runner.carry_out(folder, request, answer, where);
        // The other interpreter changed directories behind the names kept of them.
        folder.forget_names();
        if (result) {
            check_listing_or_sorted_list(folder, command_line, *result, *answer.result->file,
                                         where);
        }
    }
    set_command_running(false);
    return answer;
}

}  // namespace

CommandAnswer run_and_wait(site::FolderState& folder, std::string_view command_line,
                           std::source_location where) {
    return run_command(folder, command_line, nullptr, nullptr, nullptr, where);
}

CommandAnswer run_and_wait(site::FolderState& folder, std::string_view command_line,
                           const site::PlacedFileRights& placing, std::source_location where) {
    return run_command(folder, command_line, &placing, nullptr, nullptr, where);
}

CommandAnswer run_and_wait_for_page(site::FolderState& folder, std::string_view command_line,
                                    const std::string& page_path,
                                    const site::PlacedFileRights* placing,
                                    const site::OpenedPage* source, std::source_location where) {
    return run_command(folder, command_line, placing, &page_path, source, where);
}

}  // namespace bildfang
