// The work files held in memory while the run goes on, for the embedded interpreter: nobody can
// see a work file before the run ends, breaks off or reports a failure, so until then each lives
// in the run's own memory, and only at those moments is it written to the current directory with
// the bytes the last command that wrote it left. The files made anew for every page live in byte
// buffers of the store, kept from page to page, so that writing and reading them costs no system
// call; the listing, made once per run and large for a large folder, lives in a memory file,
// whose bytes do not count against the run's own memory. So do the page's other work files while
// its work copy is too large to hold and stays on disk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/site/posix_io.h"
#include "platform/site/work_files.h"

namespace bildfang::site {

class FolderState;

class WorkFileStore {
  public:
    // A page larger than this keeps its work copy on disk, so that the run's memory stays small
    // whatever the page's size.
    static constexpr std::uint64_t kLargestHeldBytes = 64ULL * 1024 * 1024;
    // A work copy up to this size is held in a buffer, and the page's other work files with it;
    // a larger one in a memory file, whose bytes do not count against the run's own memory, so
    // that a large page costs the run no more than a small one.
    static constexpr std::uint64_t kLargestBufferedBytes = 1024 * 1024;

    WorkFileStore() = default;
    WorkFileStore(const WorkFileStore&) = delete;
    WorkFileStore& operator=(const WorkFileStore&) = delete;
    WorkFileStore(WorkFileStore&&) = default;
    WorkFileStore& operator=(WorkFileStore&&) = default;

    // Which work file a DOS name of the current directory names (any letter case, "./" allowed);
    // nullopt for any other name.
    static std::optional<std::size_t> slot_of(std::string_view dos_name);

    // The memory file for the work file in `slot`, emptied (or, with `emptied` false, as it is),
    // positioned at its start and from now on what the work file holds; -1 with errno set where
    // none could be made. The descriptor stays the store's.
    int take(std::size_t slot, bool emptied);
    // The memory file for the work file in `slot`, to be written over from its start by
    // position (pwrite) and cut by its writer to what it wrote; `length` is told the bytes it
    // holds now. No call is made where the file is there already. -1 with errno set where none
    // could be made.
    int take_to_write_over(std::size_t slot, std::uint64_t& length);
    // What a writer left in the memory file: its length now.
    void note_length(std::size_t slot, std::uint64_t length) { slots_[slot].length = length; }
    // The bytes the memory file of a work file held holds, as its writers told.
    std::uint64_t length(std::size_t slot) const {
        const Slot& held_slot = slots_[slot];
        return held_slot.in_buffer ? held_slot.bytes.size() : held_slot.length;
    }
    // The memory file of a work file held, wherever its position stands (a reader reads it by
    // position or moves it to the start itself); -1 where it is not held.
    int held(std::size_t slot);
    // Whether the store holds the work file (a command or the run wrote it in memory).
    bool holds(std::size_t slot) const { return slots_[slot].held; }
    // The work file is no longer the store's: removed, or written on disk instead.
    void release(std::size_t slot) { slots_[slot].held = false; }

    // Whether the work file in `slot`, made anew now, is to be held in a byte buffer: the work
    // copy where its copy of `incoming` bytes is no larger than kLargestBufferedBytes, a file of
    // the page's while its work copy is held in one; never the listing.
    bool takes_buffer(std::size_t slot, std::uint64_t incoming = 0) const;
    // The buffer of the work file in `slot`, emptied (its room kept) and from now on what the
    // work file holds.
    std::string& take_buffer(std::size_t slot);
    // The buffer of the work file in `slot` as it is, to be written over from its start and cut
    // by its writer to what it wrote (what a memory file held comes along); from now on what the
    // work file holds. nullptr with errno set where a memory file could not be read.
    std::string* buffer_to_write_over(std::size_t slot);
    // The buffer of a work file held in one, or nullptr where it is held in a memory file or
    // not held at all.
    std::string* buffer(std::size_t slot) {
        Slot& held_slot = slots_[slot];
        return held_slot.held && held_slot.in_buffer ? &held_slot.bytes : nullptr;
    }

    // Writes every work file held to the current directory, each as the run makes its own work
    // files (private, never through a link, nobody else's file written), and from then on holds
    // none: 0, or the errno of the first that could not be written, which is then left as the
    // failed writing left it.
    int write_out(FolderState& folder);

  private:
    struct Slot {
        FileDescriptor memory;
        // Its bytes where it is held in a buffer (`in_buffer`): the buffer's size is its length.
        std::string bytes;
        bool in_buffer = false;
        bool held = false;
        // The bytes it holds, as its writers told.
        std::uint64_t length = 0;
    };
    std::array<Slot, work_files::kAll.size()> slots_;
};

}  // namespace bildfang::site
