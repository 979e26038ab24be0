// What the run knows of one folder of the site, in one object: made where the run starts on the
// folder, passed down by reference to every step that looks or acts there, and given back when
// the run is done with it. Nothing of it lives in module state, so that a run over a tree has one
// per folder and a test makes a fresh one instead of resetting anything.
#pragma once

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/site/command_runner.h"
#include "platform/site/dos_names.h"
#include "platform/site/handed_over_files.h"
#include "platform/site/held_directories.h"
#include "platform/site/private_room.h"
#include "platform/site/site_safety.h"
#include "platform/site/work_file_store.h"

namespace bildfang::site {

using DirectoryKey = std::pair<dev_t, ino_t>;

// The directories the run has locked against a second run. The current directory's lock lives as
// long as the process (its descriptor is never closed), so a later folder must know it is taken;
// the lock descriptors no held directory took over are closed with the folder.
struct FolderLocks {
    std::set<DirectoryKey> locked;
    std::optional<DirectoryKey> current;
    std::vector<int> owned;
};

class FolderState {
  public:
    FolderState() = default;
    // The next folder of a run over a tree. The work files stand in the current directory, which
    // is the same for every folder: what the run knows of them (its own, the tainted, those
    // handed over), the current directory's lock and the command runner go on; the held
    // directories, the names kept, the settled folder, the rooms and the other locks stay with
    // `previous`.
    struct NextFolder {};
    FolderState(NextFolder, FolderState& previous);
    FolderState(const FolderState&) = delete;
    FolderState& operator=(const FolderState&) = delete;
    // Gives back the folder's locks but the current directory's, its rooms and held directories.
    ~FolderState();

    // The changes the run makes to a directory itself, told here so that the names kept of it
    // stay valid without reading it again. Only these change the name index.
    // Removes the entry (beneath its held directory); the result and errno of unlink. A name
    // found gone (ENOENT) leaves the index as well.
    int remove_entry(const std::string& posix_path);
    // An entry the run has just made (an O_CREAT opening, a link), or renamed into place.
    void made_entry(const std::string& posix_path);
    // The entry at `from` now stands at `to`.
    void moved_entry(const std::string& from, const std::string& to);
    // After another program may have changed directories (an external command interpreter).
    void forget_names();

    // What a failure report must leave behind before the process ends at once: every work file
    // handed over given its name back, those held in memory written, the rooms gone.
    void clean_up_after_failure();

    // The work files held in memory while the run goes on (the embedded interpreter's; see
    // WorkFileStore), or nullptr where they are files on disk (another interpreter, a dry run, a
    // test's folder). Like the record of the work files, it goes on to the next folder.
    WorkFileStore* work_file_store() { return held_in_memory ? &*held_in_memory : nullptr; }

    HeldDirectories held;
    site_safety::WorkFileRecord work_files;
    PrivateRooms rooms;
    HandedOverFiles handed_over;
    FolderLocks locks;
    std::optional<WorkFileStore> held_in_memory;
    // What carries out the run's command lines, the same for every folder of a run; none in a
    // state in which no command runs.
    CommandRunner* commands = nullptr;
    // Whether the running user may name an unnamed file through its descriptor alone (a privilege
    // root holds); learnt at the first refusal, and the same for every folder of the run.
    bool names_unnamed_by_descriptor = true;

    // The look-ups of dos_names read and refresh the index; they never change it as a directory
    // change would.
    dos_names::NameIndex& names() { return names_; }

  private:
    dos_names::NameIndex names_;
};

}  // namespace bildfang::site
