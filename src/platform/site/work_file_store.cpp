#include "platform/site/work_file_store.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/site/ascii_case.h"
#include "platform/site/atomic_copy.h"
#include "platform/site/dos_names.h"
#include "platform/site/folder_state.h"
#include "platform/site/site_safety.h"

namespace bildfang::site {

std::optional<std::size_t> WorkFileStore::slot_of(std::string_view dos_name) {
    while (dos_name.size() >= 2 && dos_name[0] == '.' &&
           (dos_name[1] == '/' || dos_name[1] == '\\')) {
        dos_name.remove_prefix(2);
    }
    for (std::size_t slot = 0; slot < work_files::kAll.size(); ++slot) {
        if (ascii::equal_without_case(dos_name, work_files::kAll[slot])) return slot;
    }
    return std::nullopt;
}

int WorkFileStore::take(std::size_t slot, bool emptied) {
    Slot& held_slot = slots_[slot];
    if (!held_slot.memory.is_open()) {
        // Not sealed and never mapped: its bytes count against no one's view of the directory,
        // and it goes with the process, whatever ends it.
        held_slot.memory =
            FileDescriptor(::memfd_create(work_files::kAll[slot].data(), MFD_CLOEXEC));
        if (!held_slot.memory.is_open()) return -1;
    } else if (emptied || !held_slot.held) {
        if (retry_on_interrupt([&] { return ::ftruncate(held_slot.memory.get(), 0); }) != 0) {
            return -1;
        }
        held_slot.length = 0;
    }
    if (::lseek(held_slot.memory.get(), 0, SEEK_SET) != 0) return -1;
    held_slot.held = true;
    return held_slot.memory.get();
}

int WorkFileStore::take_to_write_over(std::size_t slot, std::uint64_t& length) {
    Slot& held_slot = slots_[slot];
    if (!held_slot.memory.is_open() || !held_slot.held) {
        if (take(slot, true) < 0) return -1;
    }
    held_slot.held = true;
    length = held_slot.length;
    return held_slot.memory.get();
}

int WorkFileStore::held(std::size_t slot) {
    Slot& held_slot = slots_[slot];
    return held_slot.held ? held_slot.memory.get() : -1;
}

int WorkFileStore::write_out(FolderState& folder) {
    int first_error = 0;
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
        Slot& held_slot = slots_[slot];
        if (!held_slot.held) continue;
        // Not held from here on: a failure that ends the run while it is written does not
        // write it again.
        held_slot.held = false;
        struct stat status {};
        int error = 0;
        const std::optional<std::string> path =
            dos_names::path_for_writing(folder, work_files::kAll[slot]);
        if (!path) {
            error = ENOTDIR;
        } else if (::fstat(held_slot.memory.get(), &status) != 0 ||
                   ::lseek(held_slot.memory.get(), 0, SEEK_SET) != 0) {
            error = errno;
        } else {
            site_safety::FileFacts facts;
            facts.mode = status.st_mode;
            facts.device = status.st_dev;
            facts.inode = status.st_ino;
            facts.size_bytes = static_cast<std::uint64_t>(status.st_size);
            const Placement written =
                write_scratch_file_contents(folder, held_slot.memory.get(), facts, *path);
            if (!written.placed()) error = written.error != 0 ? written.error : EIO;
        }
        if (error != 0 && first_error == 0) first_error = error;
    }
    return first_error;
}

}  // namespace bildfang::site
