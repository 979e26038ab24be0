// Hands one command line to the command interpreter and waits for its end, and answers with what
// the command is known to have done. What a command of another interpreter did shows only on
// disk: no result code or output of it is ever read, so its answer is "not known".
#pragma once

#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "platform/site/atomic_copy.h"
#include "platform/site/command_answer.h"
#include "platform/site/command_runner.h"

namespace bildfang {

inline constexpr std::size_t kCommandLineLimit = 124;

// What a command is known to have done (site::CommandAnswer): the embedded interpreter knows;
// for another one nothing is known, and the caller reads back what it left on disk. The answer
// owns what it holds open; its result file is the one the run made or emptied for the command.
using CommandAnswer = site::CommandAnswer;

// The embedded interpreter: carries each line out in-process and tells what it did.
class EmbeddedInterpreter final : public site::CommandRunner {
  public:
    bool answers_known() const override { return true; }
    void carry_out(site::FolderState& folder, const site::CommandRequest& request,
                   CommandAnswer& answer, std::source_location where) override;
};

// Another interpreter, the program at `program` (an absolute path, else error 5 at the first
// command): started with the two arguments "/C" and the line (error 7 when memory is short, 5
// for any other reason it cannot start), and waited for. Nothing it did is known.
class OtherInterpreter final : public site::CommandRunner {
  public:
    explicit OtherInterpreter(std::string program) : program_(std::move(program)) {}
    bool answers_known() const override { return false; }
    void check_startable(std::source_location where) override;
    void carry_out(site::FolderState& folder, const site::CommandRequest& request,
                   CommandAnswer& answer, std::source_location where) override;

  private:
    std::string program_;
};

// The runner the environment names, chosen once where the run starts: COMSPEC set and not empty,
// that program; otherwise the embedded interpreter.
std::unique_ptr<site::CommandRunner> command_runner_from_environment();

// Longer than 124 characters: error 5 before anything runs. Otherwise the folder's command runner
// (`folder.commands`, which must be set) carries it out; for a runner whose answers are not known
// the result file is made first, and a listing or sorted list it left is looked at afterwards.
CommandAnswer run_and_wait(site::FolderState& folder, std::string_view command_line,
                           std::source_location where = std::source_location::current());

// The same for a copy that puts one of the run's pages in place: the embedded copy gives the file
// the owner and rights of `placing` right before it takes the target's name, and replaces only
// the file `placing` names (another interpreter is told nothing of it; publishing gives the
// rights afterwards).
CommandAnswer run_and_wait(site::FolderState& folder, std::string_view command_line,
                           const site::PlacedFileRights& placing,
                           std::source_location where = std::source_location::current());

// The same for a copy of one of the run's pages, the page at `page_path` (a POSIX path beneath a
// held folder) or its image page beside it. Another interpreter finds the page by its path, which
// must still lead into the held folder the page was taken from: where it no longer does, the
// command does not run and the answer says `folder_moved`. `placing`, where given, is as above.
// `source`, where given, is the page as taken and held open, which the embedded copy-in reads
// instead of opening its name again; another interpreter finds it by its path.
CommandAnswer run_and_wait_for_page(site::FolderState& folder, std::string_view command_line,
                                    const std::string& page_path,
                                    const site::PlacedFileRights* placing = nullptr,
                                    const site::OpenedPage* source = nullptr,
                                    std::source_location where = std::source_location::current());

// The listing the embedded interpreter's `dir "<specification>"` would write, in memory: for a
// look that writes nothing (a dry run), whichever interpreter COMSPEC names.
std::string embedded_listing(site::FolderState& folder, std::string_view file_specification);

// Whether the folder's command runner tells what each command did (the embedded interpreter).
bool answers_known(const site::FolderState& folder);

}  // namespace bildfang
