// What a replacement carries over besides owner, group and mode bits: the access ACL and the
// extended attributes. Without them a replaced page would give its named users' rights to the
// owning group (through the ACL mask), or a directory's default ACL would open it to others.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>

namespace bildfang::site {

// A file's access ACL, read once. A file without entries beyond owner, group and others, or on
// a file system without ACLs, has the minimal one its mode bits make. Copies share the ACL read.
class AccessAcl {
  public:
    // The access ACL of the file open as fd (a descriptor opened with O_PATH will do); nullopt
    // when it cannot be read.
    static std::optional<AccessAcl> of(int fd);
    // The minimal ACL of these mode bits; nullopt when there is no memory for it.
    static std::optional<AccessAcl> from_mode(mode_t mode);

    // Whether it grants what the mode bits cannot tell (named users or groups, a mask).
    bool is_extended() const { return extended_; }

    // Gives the file open as fd (mode `current_mode` now) this ACL with each class's rights
    // narrowed to `permission_mask` (0666: no execute), and with it the matching permission
    // bits; entries the file had of its own (a directory's default ACL) go. Never a set-ID bit.
    // False when a change failed, or the file system cannot hold an extended ACL.
    // `made_without_entries`: the file is known to have taken none when it was made (see
    // new_files_take_no_acl), so its own ACL is not looked at.
    bool give_to(int fd, mode_t current_mode, mode_t permission_mask,
                 bool made_without_entries = false) const;

  private:
    std::shared_ptr<void> acl_;  // an acl_t, freed with acl_free
    bool extended_ = false;
};

// What a file carries besides its owner, group and mode bits, read in one look at the names of
// its extended attributes: most files have none, and then nothing more is read.
struct CarriedAttributes {
    AccessAcl access_acl;
    // Attributes besides the ACLs and file capabilities, for copy_extended_attributes to carry
    // over.
    bool other_attributes = false;
};
// Of the file open as fd, whose mode is `mode`; `opened_as_path`: fd was opened with O_PATH.
// nullopt when they cannot be read.
std::optional<CarriedAttributes> read_carried_attributes(int fd, mode_t mode, bool opened_as_path);

// Copies the extended attributes of the file open as `from_fd` (a descriptor opened with O_PATH
// will do) to the file open as `to_fd`, but the ACLs, which AccessAcl carries, file capabilities
// (security.capability, which any write of a file drops) and those the system marks as not to be
// copied. An attribute the running user may not set (trusted.*, and
// security.* for anyone but root), or may not read, is left out, as he could not have given it
// in the first place; false when copying one failed otherwise.
bool copy_extended_attributes(int from_fd, int to_fd);

// Whether the directory open as fd has a default ACL, which files made in it take; true where
// that cannot be told.
bool has_default_acl(int directory_fd);

}  // namespace bildfang::site
