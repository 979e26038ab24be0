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

bool WorkFileStore::takes_buffer(std::size_t slot, std::uint64_t incoming) const {
    constexpr std::size_t kWorkCopy = 1;
    static_assert(work_files::kAll[kWorkCopy] == work_files::kWorkCopy);
    if (work_files::kAll[slot] == work_files::kListing || incoming > kLargestBufferedBytes) {
        return false;
    }
    if (slot == kWorkCopy) return true;
    const Slot& work_copy = slots_[kWorkCopy];
    return work_copy.held && work_copy.in_buffer;
}

std::string& WorkFileStore::take_buffer(std::size_t slot) {
    Slot& held_slot = slots_[slot];
    held_slot.bytes.clear();
    held_slot.in_buffer = true;
    held_slot.held = true;
    held_slot.length = 0;
    return held_slot.bytes;
}

int WorkFileStore::take(std::size_t slot, bool emptied) {
    Slot& held_slot = slots_[slot];
    if (held_slot.in_buffer) {
        // From now on in the memory file: the buffer's bytes go there first where they are kept.
        held_slot.in_buffer = false;
        const bool keep = held_slot.held && !emptied;
        held_slot.held = false;
        if (take(slot, true) < 0) return -1;
        if (keep) {
            if (!write_all(held_slot.memory.get(), held_slot.bytes) ||
                ::lseek(held_slot.memory.get(), 0, SEEK_SET) != 0) {
                return -1;
            }
            held_slot.length = held_slot.bytes.size();
        }
        // Its room goes too: what moves to a memory file is too large to keep at hand.
        std::string().swap(held_slot.bytes);
        return held_slot.memory.get();
    }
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

std::string* WorkFileStore::buffer_to_write_over(std::size_t slot) {
    Slot& held_slot = slots_[slot];
    if (!held_slot.held) return &take_buffer(slot);
    if (!held_slot.in_buffer) {
        // What the memory file holds comes along, to be written over as it would be there.
        std::string bytes(static_cast<std::size_t>(held_slot.length), '\0');
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = retry_on_interrupt([&] {
                return ::pread(held_slot.memory.get(), bytes.data() + got, bytes.size() - got,
                               static_cast<off_t>(got));
            });
            if (n < 0) return nullptr;
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        take_buffer(slot).swap(bytes);
        held_slot.length = held_slot.bytes.size();
    }
    return &held_slot.bytes;
}

int WorkFileStore::take_to_write_over(std::size_t slot, std::uint64_t& length) {
    Slot& held_slot = slots_[slot];
    if (held_slot.held && held_slot.in_buffer) {
        if (take(slot, false) < 0) return -1;
    } else if (!held_slot.memory.is_open() || !held_slot.held) {
        if (take(slot, true) < 0) return -1;
    }
    held_slot.held = true;
    length = held_slot.length;
    return held_slot.memory.get();
}

int WorkFileStore::held(std::size_t slot) {
    Slot& held_slot = slots_[slot];
    if (held_slot.held && held_slot.in_buffer) {
        // Asked for by descriptor: moved to the memory file, positioned at its start.
        return take(slot, false);
    }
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
        // One held in a buffer is written out through the memory file, as every other one: the
        // same opening and copy, at a moment that comes once per run.
        held_slot.held = held_slot.in_buffer && path.has_value();
        const bool in_memory_file = !held_slot.held || take(slot, false) >= 0;
        held_slot.held = false;
        if (!path) {
            error = ENOTDIR;
        } else if (!in_memory_file || ::fstat(held_slot.memory.get(), &status) != 0 ||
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
