#include "platform/site/replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/site/file_attributes.h"
#include "platform/site/last_look.h"
#include "platform/site/private_room.h"
#include "platform/site/rename_order.h"
#include "platform/site/room_commit.h"

namespace bildfang::site {
namespace {

// What a replacement of the regular target `existing` takes from it: its facts with its access
// ACL, read from the file that stands at the target now, and in `attribute_source` that file
// where it has extended attributes to copy. The page as it was taken (`taken`) is not read again
// where it is still the same file to its change time, which any change of its ACL or attributes
// moves, and it had no attributes to copy. kTargetChanged where the target is no longer that
// file, kFailed where its attributes cannot be read: it is then not replaced.
Placing model_for_replacing(const FolderState& folder, const std::string& target_path,
                            const site_safety::FileFacts& existing,
                            const std::optional<site_safety::FileFacts>& taken,
                            FileDescriptor& attribute_source, site_safety::FileFacts& model) {
    if (taken && taken->access_acl && !taken->other_attributes &&
        site_safety::same_identity(*taken, existing)) {
        model = *taken;
        return Placing::kPlaced;
    }
    attribute_source = open_file(folder, target_path, O_PATH | O_NOFOLLOW);
    if (!attribute_source.is_open()) return Placing::kTargetChanged;
    const std::optional<site_safety::FileFacts> now = site_safety::facts_of(attribute_source.get());
    if (!now || now->device != existing.device || now->inode != existing.inode) {
        return Placing::kTargetChanged;
    }
    std::optional<CarriedAttributes> carried =
        read_carried_attributes(attribute_source.get(), now->mode, /*opened_as_path=*/true);
    if (!carried) return Placing::kFailed;
    if (!carried->other_attributes) attribute_source.reset();
    model = existing;
    model.access_acl = std::move(carried->access_acl);
    model.other_attributes = carried->other_attributes;
    return Placing::kPlaced;
}

}  // namespace

Placing may_put_in_place(const std::optional<site_safety::FileFacts>& existing,
                         const PlacedFileRights* rights) {
    if (existing && S_ISDIR(existing->mode)) return Placing::kRefused;
    if (rights != nullptr && rights->replaces_nothing && existing) return Placing::kTargetChanged;
    if (rights != nullptr && rights->replaces &&
        !(existing && site_safety::same_identity(*rights->replaces, *existing))) {
        return Placing::kTargetChanged;
    }
    // A regular target is replaced only by a file that keeps its owner, group and rights.
    if (existing && existing->is_regular() &&
        site_safety::may_replace(*existing) != site_safety::Replacing::kAllowed) {
        return Placing::kRefused;
    }
    return Placing::kPlaced;
}

bool can_change_its_name(const site_safety::FileFacts& source,
                         const std::optional<site_safety::FileFacts>& existing, uid_t user) {
    return source.is_regular() && source.links == 1 && source.owner == user &&
           !(existing && existing->device != source.device);
}

Replacement::Replacement(FolderState& folder, const std::string& target_path,
                         const std::optional<site_safety::FileFacts>& existing,
                         const PlacedFileRights* rights, Rooms rooms)
    : folder_(folder),
      target_path_(target_path),
      existing_(existing),
      rights_(rights),
      bytes_(rights != nullptr ? rights->holds : nullptr),
      rooms_(rooms) {}

Placement Replacement::run(NewFile& file) {
    bool ok = decide() && file.stage(*this);
    const bool in_room = ok && room() >= 0;
    // The target's bytes are looked at before the rights are given, so that only the look at its
    // status stands between those and the exchange, which looks at the bytes once more.
    if (in_room && replacing() && bytes_ != nullptr) ok = look_at_target(bytes_);
    // The rights come right before the last looks and the commit, so that the file carries
    // another's rights for as short a time as can be, where others might reach it.
    const bool rights_given = ok && giving_ && !file.named_at_target();
    if (rights_given) ok = give_rights(file.fd(), file.facts(), file.made_anew());
    // A file system that orders a rename's data by itself does not for an exchange (a flush,
    // where it needs one, was part of the staging).
    if (ok && in_room && replacing() && renames_keep_data_order(existing_->device)) {
        start_writing_out(file.fd());
    }
    if (ok && !in_room && replacing()) ok = look_at_target(bytes_);
    ok = file.finish(*this) && ok;
    if (ok) ok = in_room ? commit_from_room() : file.commit_by_name(*this);
    if (ok) return Placement{Placing::kPlaced, file.placed(*this), 0};
    file.undo(*this, rights_given);
    return ended_.value_or(Placement{});
}

mode_t creation_mode_for(const site_safety::FileFacts& model, mode_t permissions,
                         uid_t running_user) {
    const mode_t bits = model.mode & permissions & 0777;
    // A file made with the very bits it is to have needs no change of them (a write of its inode)
    // when its rights are given. That is as safe as private only where it is to stay the running
    // user's, without entries of an ACL, and lets no one else write it: anyone else may then at
    // most read, before its name, what those rights let him read of the page once it stands, and
    // the group no more than all others.
    const bool own_bits_only =
        model.owner == running_user && (!model.access_acl || !model.access_acl->is_extended());
    const bool read_only_for_others = (bits & (S_IWGRP | S_IWOTH)) == 0 &&
                                      ((bits >> 3) & ~bits & 07) == 0 &&
                                      (bits & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR);
    return own_bits_only && read_only_for_others ? bits : 0600;
}

mode_t Replacement::creation_mode(mode_t new_file_mode) const {
    if (!giving_) return new_file_mode;
    return creation_mode_for(giving_->first, giving_->second,
                             site_safety::RunningUser::current().user);
}

int Replacement::room() {
    if (!room_) {
        room_ = rooms_ == Rooms::kAlways || replacing() ? private_room_beside(folder_, target_path_)
                                                        : -1;
    }
    return *room_;
}

bool Replacement::decide() {
    const Placing allowed = may_put_in_place(existing_, rights_);
    if (allowed != Placing::kPlaced) return stop(allowed);
    // The owner and rights a file put at the target takes: those the caller names, or the
    // target's own where it is a regular file; none for a new target of a plain copy.
    const bool keeps_target_rights = existing_ && existing_->is_regular();
    if (rights_ != nullptr) {
        giving_.emplace(rights_->model, rights_->permissions);
    } else if (keeps_target_rights) {
        giving_.emplace(*existing_, site_safety::kPagePermissions);
    }
    if (!keeps_target_rights) return true;
    // A replaced target hands on its extended attributes, and its access ACL where the caller
    // names no rights of its own.
    site_safety::FileFacts model;
    const Placing taken = model_for_replacing(folder_, target_path_, *existing_,
                                              rights_ != nullptr ? rights_->replaces : std::nullopt,
                                              attribute_source_, model);
    if (taken != Placing::kPlaced) return stop(taken);
    if (rights_ == nullptr) giving_->first = std::move(model);
    return true;
}

bool Replacement::flush_where_needed(int fd) {
    if (!replacing() || renames_keep_data_order(existing_->device)) return true;
    return retry_on_interrupt([&] { return ::fsync(fd); }) == 0 || stop(Placing::kFailed, errno);
}

bool Replacement::give_rights(int fd, const site_safety::FileFacts* facts, bool made_anew) {
    if (!giving_) return true;
    const auto& [model, permissions] = *giving_;
    // A file the run has just made beside the target took an ACL only from a default ACL of
    // the directory, which the look for a room tells once.
    const bool without_entries = made_anew && new_files_take_no_acl(folder_, target_path_);
    const bool given =
        (facts != nullptr
             ? site_safety::give_owner_and_rights(fd, *facts, model, permissions, without_entries)
             : site_safety::give_owner_and_rights(fd, model, permissions)) &&
        (!attribute_source_.is_open() || copy_extended_attributes(attribute_source_.get(), fd));
    // The new owner's quota counts once the file is his: giving it to him fails like a write.
    return given || stop_writing(errno);
}

// A target saved by someone else while its replacement was made keeps that save: it is replaced
// only while it is still the file it was when the replacement began, and, where `bytes` are
// given, still holds them (an edit saved in place within the time stamps' resolution).
bool Replacement::look_at_target(const PageBytes* bytes) {
    return still_as_it_was(folder_, target_path_, *existing_, bytes) ||
           stop(Placing::kTargetChanged);
}

bool Replacement::commit_from_room() {
    const Placing committed =
        put_in_place_from_room(folder_, *room_, target_path_, existing_, bytes_);
    return committed == Placing::kPlaced ||
           stop(committed, committed == Placing::kFailed ? errno : 0);
}

bool Replacement::stop(Placing outcome, int error) {
    if (!ended_) ended_ = Placement{outcome, {}, error};
    return false;
}

bool Replacement::stop_writing(int error) {
    return stop(is_want_of_room(error) ? Placing::kNoRoom : Placing::kFailed, error);
}

}  // namespace bildfang::site
