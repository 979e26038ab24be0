// The commit of a replacement through the run's room (private_room.h): the file waiting there
// takes the target's name in one step that replaces nothing the run has not checked.
#pragma once

#include <optional>
#include <string>

#include "platform/site/placement.h"
#include "platform/site/site_safety.h"

namespace bildfang::site {

// What stands in `room` under the waiting name, never followed; nullopt when nothing does.
std::optional<site_safety::FileFacts> waiting_in(int room);

// Puts the file waiting in `room` at the target: in exchange for the target `existing` where
// there is one, else under a name nothing has taken meanwhile. Where the file system can do
// neither in one step, by taking the target into the room first; where even that cannot be, by a
// plain rename after the last look at the target. `bytes`, where given, are what the target must
// hold (they were looked at before, the file's status is looked at last).
// kPlaced; kTargetChanged where the target is not as it was, or a file has taken a new target's
// name (the file checked, or that one, stands at the name, untouched, and the run's file waits in
// the room again); kFailed (errno set) where a rename failed.
Placing put_in_place_from_room(const FolderState& folder, int room, const std::string& target_path,
                               const std::optional<site_safety::FileFacts>& existing,
                               const PageBytes* bytes);

}  // namespace bildfang::site
