// The one sequence by which a file takes a target's place, shared by the copy and by the hand-over
// of a work file: decide whether the target may be replaced and what the new file takes from it,
// prepare the new file, order its data, give it the rights, look at the target one last time, and
// commit, by an exchange through the run's room or by a rename.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/site/placement.h"
#include "platform/site/posix_io.h"
#include "platform/site/site_safety.h"

namespace bildfang::site {

// Whether a file may be put at a target that is as `existing` tells (nullopt: none), before
// anything is written: kPlaced where it may. Never over a directory (kRefused), nor over a
// regular file that the running user may not replace (site_safety::may_replace: kRefused). A copy
// that is to replace one very file (`rights->replaces`) replaces nothing else, and one that is to
// replace nothing, nothing at all (kTargetChanged: another file stands there since).
Placing may_put_in_place(const std::optional<site_safety::FileFacts>& existing,
                         const PlacedFileRights* rights);

// The mode a new file that is to take `model`'s owner and bits within `permissions` is made
// with, while `running_user` writes it: those very bits where the file stays his, has no ACL
// entries and lets others no more than read (the group no more than all others); else 0600,
// private until its rights are given.
mode_t creation_mode_for(const site_safety::FileFacts& model, mode_t permissions,
                         uid_t running_user);

// Whether the work file `source` can simply take the target's name (existing: what stands there,
// nullopt: nothing): a plain file of `user`'s own, with no other name, on the target's file system.
// Anything else is copied (kMustCopy), into a new file in the target's own directory.
bool can_change_its_name(const site_safety::FileFacts& source,
                         const std::optional<site_safety::FileFacts>& existing, uid_t user);

class Replacement;

// The file that is to take the target's place, as the copy or the hand-over brings it. The
// replacement calls these in this order; each that fails has told the replacement why
// (Replacement::stop), and `undo` is called on every way out but success.
class NewFile {
  public:
    virtual ~NewFile() = default;
    // Makes the file complete: written in full, its data ordered before a rename over the target
    // (Replacement::flush_where_needed), and waiting in the room where the replacement has one
    // (Replacement::room), else beside the target.
    virtual bool stage(Replacement& replacement) = 0;
    virtual int fd() const = 0;
    // The file's facts as it is open, where the caller has them (nullptr: looked up).
    virtual const site_safety::FileFacts* facts() const { return nullptr; }
    // Whether the run made it anew for this replacement (no file that stood before).
    virtual bool made_anew() const { return false; }
    // Whether it took the target's name already while it was staged (a new target).
    virtual bool named_at_target() const { return false; }
    // After the last look: anything that must still hold before the commit (a copy's closing,
    // where a deferred write error shows).
    virtual bool finish(Replacement&) { return true; }
    // Without a room: gives the file the target's name by a rename.
    virtual bool commit_by_name(Replacement& replacement) = 0;
    // Once it stands at the target: what it is there.
    virtual WrittenFile placed(const Replacement& replacement) = 0;
    // On any way out but success; `rights_given` where it was given the target's rights.
    virtual void undo(const Replacement& replacement, bool rights_given) = 0;
};

class Replacement {
  public:
    // Whether a new target, too, is put in place through the room (a file that has a name
    // already, which a rename by name could put over a file that took the target's name
    // meanwhile), or only a replaced one.
    enum class Rooms { kForReplacing, kAlways };

    Replacement(FolderState& folder, const std::string& target_path,
                const std::optional<site_safety::FileFacts>& existing,
                const PlacedFileRights* rights, Rooms rooms);

    // Puts `file` at the target, or leaves the target as it was and tells why.
    Placement run(NewFile& file);

    // For the new file's steps.
    const std::string& target_path() const { return target_path_; }
    FolderState& folder() const { return folder_; }
    bool replacing() const { return existing_.has_value(); }
    // The mode a new file is made with: private where it takes another's rights before its name,
    // unless those rights are the running user's own bits and let no one else write.
    mode_t creation_mode(mode_t new_file_mode) const;
    // The run's room beside the target (looked up on first ask), or -1: the file goes by name.
    int room();
    // Flushes the file before it is renamed over a page, where the file system does not write
    // the data ahead of the rename by itself: a crash then leaves the old page or the new one,
    // never an empty one. A new target has no old bytes to lose.
    bool flush_where_needed(int fd);
    // Gives the file the owner, group, rights and extended attributes it is to take; none for a
    // new target of a plain copy.
    bool give_rights(int fd, const site_safety::FileFacts* facts, bool made_anew = false);
    // Ends the replacement with `outcome`, unless an earlier step has ended it already; false.
    bool stop(Placing outcome, int error = 0);
    // Ends it as a write that failed with `error` did: for want of room, or else.
    bool stop_writing(int error);

  private:
    bool decide();
    bool look_at_target(const PageBytes* bytes);
    bool commit_from_room();

    FolderState& folder_;
    const std::string& target_path_;
    const std::optional<site_safety::FileFacts>& existing_;
    const PlacedFileRights* const rights_;
    const PageBytes* const bytes_;
    const Rooms rooms_;
    std::optional<int> room_;
    // The owner, group and permission bits the new file takes, from a model file.
    std::optional<std::pair<site_safety::FileFacts, mode_t>> giving_;
    // A replaced target with extended attributes to hand on, open as a path.
    FileDescriptor attribute_source_;
    std::optional<Placement> ended_;
};

}  // namespace bildfang::site
