#include "platform/site/folder_state.h"

#include <unistd.h>

#include <utility>

namespace bildfang::site {

FolderState::FolderState(NextFolder, FolderState& previous)
    : work_files(std::move(previous.work_files)),
      handed_over(std::move(previous.handed_over)),
      held_in_memory(std::exchange(previous.held_in_memory, std::nullopt)),
      commands(previous.commands),
      names_unnamed_by_descriptor(previous.names_unnamed_by_descriptor) {
    locks.current = previous.locks.current;
    if (locks.current) locks.locked.insert(*locks.current);
}

FolderState::~FolderState() {
    // In the order a folder was always left: its locks, its rooms, its held directories.
    for (const int fd : locks.owned) ::close(fd);
    rooms.clear();
    held.release();
}

void FolderState::clean_up_after_failure() {
    // A run ended early leaves every work file, also those put in place by renaming.
    handed_over.restore(*this);
    // The report is written already: what cannot be written now stays as it is.
    if (held_in_memory) held_in_memory->write_out(*this);
    rooms.clear();
}

}  // namespace bildfang::site
