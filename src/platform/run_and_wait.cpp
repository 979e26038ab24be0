#include "platform/run_and_wait.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/failure.h"
#include "platform/file_errors.h"
#include "platform/site/dos_names.h"
#include "platform/interpreter/interpreter.h"

extern char** environ;

namespace bildfang {
namespace {

// Starts the interpreter named by COMSPEC and waits for it; its status is never looked at.
void run_external(const char* comspec, std::string_view command_line, std::source_location where) {
    // A program is never started by a relative name: it would be looked up from the site.
    if (comspec[0] != '/') {
        set_command_running(false);
        fail(ErrorNumber::kIllegalFunctionCall, where);
    }
    std::string program(comspec);
    std::string switch_c("/C");
    std::string line(command_line);
    char* argv[] = {program.data(), switch_c.data(), line.data(), nullptr};
    pid_t child = 0;
    int started = posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ);
    if (started != 0) {
        set_command_running(false);
        fail(classify_failure(FileOperation::kStartCommand, started), where);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The other interpreter changed directories behind the names kept of them.
    dos_names::forget_directories();
}

}  // namespace

bool commands_run_in_process() {
    const char* comspec = std::getenv("COMSPEC");
    return comspec == nullptr || *comspec == '\0';
}

CommandAnswer run_and_wait(std::string_view command_line, std::source_location where) {
    break_check();
    if (command_line.size() > kCommandLineLimit) fail(ErrorNumber::kIllegalFunctionCall, where);
    console().flush();
    set_command_running(true);
    CommandAnswer answer;
    if (commands_run_in_process()) {
        interpreter::Outcome outcome =
            interpreter::execute(command_line, interpreter::WorkFileCopies::kMayHandOver);
        answer.known = true;
        answer.done = outcome.done;
        answer.put_in_place = std::move(outcome.put_in_place);
        answer.put_in_place_descriptor = outcome.put_in_place_descriptor;
    } else {
        run_external(std::getenv("COMSPEC"), command_line, where);
    }
    set_command_running(false);
    return answer;
}

}  // namespace bildfang
