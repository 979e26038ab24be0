// What carries out one command line: the embedded interpreter, another program, or in a unit test
// a fake that records the line and makes what the command would leave. It is chosen where the run
// starts and reaches run-and-wait with the folder's state (FolderState::commands); run-and-wait
// makes every decision around it (the line's length, the folder of a page, the result file, what
// an answer that is not known leaves to be read back).
#pragma once

#include <source_location>
#include <string_view>

#include "platform/site/command_answer.h"

namespace bildfang::site {

class FolderState;

// One command line and what the embedded copy is given besides it (see run_and_wait.h).
struct CommandRequest {
    std::string_view line;
    const PlacedFileRights* placing = nullptr;
    const OpenedPage* source = nullptr;
};

class CommandRunner {
  public:
    virtual ~CommandRunner() = default;

    // Whether the runner tells what each command did (its answers are known), or what a command
    // did shows only on disk. Asked before each command, which is prepared for it accordingly.
    virtual bool answers_known() const = 0;

    // Ends the run where this runner can start no command at all; asked before anything is
    // prepared for a command (its result file), so that such a run leaves nothing behind.
    virtual void check_startable(std::source_location /*where*/) {}

    // Carries out the line in `folder` and returns once it has ended. A runner whose answers are
    // known fills in `answer` (answer.known set); one whose are not finds `answer` holding the
    // result file made for the command (where the line writes a work file) and leaves it so. It
    // may end the run where the command cannot be started (`where` names the call site).
    virtual void carry_out(FolderState& folder, const CommandRequest& request,
                           CommandAnswer& answer, std::source_location where) = 0;
};

}  // namespace bildfang::site
