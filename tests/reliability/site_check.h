// What the reliability tests share: sites built in a sandbox whose surroundings must stay as they
// were, runs of the built binary under the preloaded fault shim, and the check of the promise
// that no page is lost or half-written.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace bildfang::reliability {

namespace fs = std::filesystem;

// Every entry below a directory by its relative path: a file's bytes, "<dir>" for a directory,
// "-> target" for a symbolic link.
using Tree = std::map<std::string, std::string>;

// A directory in a tree that its group may change too (0775), unlike "<dir>"; read back as
// "<dir>".
inline constexpr const char* kSharedDirectory = "<dir 0775>";

Tree read_tree(const fs::path& root);
void write_tree(const fs::path& root, const Tree& tree);

// The example site of the repository, plus an empty page: pages with three, two, one and no
// image links, one of them longer than a write buffer.
Tree example_site();

// A site of the given number of pages with none to several image links each, of a few hundred
// bytes to a few kilobytes.
Tree generated_site(int pages);

// A directory whose "site" subdirectory is the run's directory; beside it lie files that no run
// may touch (a page of the same name as one of the site's among them).
class Sandbox {
  public:
    explicit Sandbox(const Tree& site_files);
    fs::path site() const { return root_.path() / "site"; }
    fs::path root() const { return root_.path(); }
    // A file for the shim's log, kept apart from the sandbox.
    fs::path log(std::string_view name) const { return logs_ / name; }
    // Everything outside the site, now.
    Tree outside() const;
    const Tree& outside_before() const { return outside_before_; }

  private:
    e2e::TempDir root_;
    e2e::TempDir logs_;
    Tree outside_before_;
};

// The site after one clean run, to tell a page's original from its complete annotated form.
struct Reference {
    Tree original;
    Tree after;
};
Reference clean_reference(const Tree& site, const std::vector<std::string>& arguments,
                          int runs = 1);

// The preloaded shim and what it is told to do.
struct ShimSettings {
    long at = -1;                // the operation to act on, counted from 1
    std::string action;          // ENOSPC, EIO, EACCES, EMFILE, EROFS, KILL, INT
    std::string deny;            // a file name that cannot be opened (EACCES)
    std::string vanish;          // a file name removed just before it is first opened for reading
    std::string acl_unreadable;  // a file name whose access ACL cannot be read (EIO)
    std::string chown_error;     // EDQUOT: every change of owner or group fails with it
    bool trace = false;          // log every operation
    long then_at = -1;           // a later operation to act on as well
    std::string then_action;     // what to do there
};
e2e::Environment shim_environment(const fs::path& log, const ShimSettings& settings);

struct LoggedOperation {
    std::string what;       // op, fault, kill, break, outside
    long index = 0;         // its number in the run
    std::string operation;  // open, read, write, close, copy, rename, unlink, fsync, fchmod
    int error = 0;
    int open_flags = 0;
    std::string path;
};
std::vector<LoggedOperation> read_log(const fs::path& log);
// The file operations of a clean run of the site, as the shim counts them.
std::vector<LoggedOperation> trace_operations(const Tree& site,
                                              const std::vector<std::string>& arguments);

// The index of the operation that begins the end of a traced run: the transfer script's last
// write ("quit") before it is closed, or its closing. After it come the removals of the work
// files and the writing of those held in memory. 0 where the trace has none.
long end_of_run_in(const std::vector<LoggedOperation>& trace);

// The error numbers of the failure reports in a run's output, in order, told by their messages
// and a location line of the documented form; 0 for a report whose message is not in the table.
std::vector<int> reported_numbers(std::string_view output);

// The run wrote its "quit": it ended normally.
bool completed(const Tree& site_after);

bool is_work_file(std::string_view name);
bool is_temporary(std::string_view name);

// Which step opened a file that a command and the program both open read-only, and alike: the
// source of a copy-out, then publishing's check that reads it back beside its target; a page's
// copy-in and the copy-out's last look at the page's bytes, then the check that reads the page
// back once it is replaced. Told by turn.
enum class Reader { kCommand, kCheck };

class ReadTurns {
  public:
    // Fed every operation of a trace in the order of the run; the reader of the file that the
    // operation concerns (kCommand for files that only one of them reads).
    Reader reader_of(const LoggedOperation& operation);

  private:
    std::map<std::string, int> opens_;  // read-only opens since the file was last written
    std::map<std::string, Reader> current_;
};

struct PageCheck {
    int annotated = 0;    // pages in their complete annotated form
    int original = 0;     // pages as they were
    int image_pages = 0;  // complete image pages
};

// The promise, checked with gtest assertions: every page byte-identical to its original or to
// its annotated form of the reference; every image page complete or absent, and present only
// beside its annotated page; no other file but work files (and, when allowed, the temporary
// file of an interrupted copy); every send line of the transfer script names a complete image
// page.
PageCheck expect_pages_whole(const Reference& reference, const Tree& after,
                             int temporaries_allowed = 0);

// The sandbox's surroundings are unchanged, and the shim saw no change asked for outside.
void expect_outside_untouched(const Sandbox& sandbox, const std::vector<LoggedOperation>& log);

// For long test loops: stop at the first case that failed, with its description.
#define RELIABILITY_STOP_ON_FAILURE(description)                  \
    if (::testing::Test::HasFailure()) {                          \
        ADD_FAILURE() << "first failing case: " << (description); \
        return;                                                   \
    }

}  // namespace bildfang::reliability
