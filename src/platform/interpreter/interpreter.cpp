#include "platform/interpreter/interpreter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "platform/interpreter/command_line.h"
#include "platform/interpreter/dir_listing.h"
#include "platform/interpreter/text_sort.h"
#include "platform/site/atomic_copy.h"
#include "platform/site/byte_copy.h"
#include "platform/site/dos_names.h"
#include "platform/site/folder_state.h"
#include "platform/site/held_directories.h"
#include "platform/site/posix_io.h"
#include "platform/site/site_safety.h"
#include "platform/site/work_files.h"

namespace bildfang::interpreter {

// The interpreter stands on the site room: its descriptors, copies and names.
using namespace bildfang::site;
namespace {

// Where a command's standard input and output go once the redirections are set up.
struct Streams {
    explicit Streams(FolderState& state) : folder(state) {}
    // The folder the command works in.
    FolderState& folder;
    FileDescriptor input;   // not open: no input redirection
    FileDescriptor output;  // not open and `discard`: the null device
    bool discard = false;
    bool write_failed = false;
    // The output was written short, or could not be cut or closed, for want of room.
    bool output_found_no_room = false;
    // The output file was opened without emptying it and is cut to what the command wrote.
    bool cut_output_at_end = false;
    std::optional<std::uint64_t> output_size_at_open;  // where the opening told it
    // A work file written over and open for reading too: kept open once it is complete.
    std::string keepable_output_path;
    std::optional<site_safety::FileFacts> output_facts;  // where the opening told them
    WorkFileCopies work_file_copies = WorkFileCopies::kCopied;
    // What a copy put in place; a copy that failed clears `asked_done`.
    bool asked_done = true;
    std::optional<Placing> placing;
    std::optional<WrittenFile> put_in_place;
    FileDescriptor put_in_place_descriptor;
    std::optional<std::uint64_t> source_size;
    // What a copy that puts a file in place gives it (execute's `placing`).
    const PlacedFileRights* rights = nullptr;
    // The page a copy reads, held open (execute's `source`).
    const OpenedPage* source = nullptr;
    // The work file the command writes its result into, and one it wrote in full and kept open.
    std::optional<CommandResult> result;
    std::optional<KeptWorkFile> kept;
    // The work files held in memory (the folder's store), and the memory files of the store that
    // this command reads and writes in place of a file's descriptor; -1 for none.
    WorkFileStore* store = nullptr;
    int held_input = -1;
    int held_output = -1;
    std::optional<std::size_t> output_slot;
    // A copy's target held in memory: the memory file and the bytes the copy wrote.
    int copied_into_memory = -1;
    std::uint64_t copied_bytes = 0;
    // The same for work files held in the store's buffers: the input read, the output written
    // and a copy's target; nullptr for none.
    const std::string* held_input_bytes = nullptr;
    std::string* held_output_bytes = nullptr;
    std::string* copied_into_bytes = nullptr;

    int output_fd() const {
        if (held_output >= 0) return held_output;
        return output.is_open() ? output.get() : STDOUT_FILENO;
    }
    int input_fd() const { return held_input >= 0 ? held_input : input.get(); }
    bool has_input() const {
        return held_input_bytes != nullptr || held_input >= 0 || input.is_open();
    }
    // The slot of a work file that the store holds in memory; nullopt where there is no store or
    // the name is no work file of it.
    std::optional<std::size_t> held_slot(std::string_view dos_name) const {
        if (store == nullptr) return std::nullopt;
        return WorkFileStore::slot_of(dos_name);
    }
    void write(std::string_view text) {
        if (!discard && held_output_bytes != nullptr) {
            held_output_bytes->append(text);
            return;
        }
        if (discard || write_all(output_fd(), text)) return;
        write_failed = true;
        note_output_failure(errno);
    }
    void note_output_failure(int error) {
        if (is_want_of_room(error)) output_found_no_room = true;
    }
};

std::string copied_message(int count) {
    return "        " + std::to_string(count) + " Datei(en) kopiert\r\n";
}

std::optional<struct stat> stat_of(const FolderState& folder, const std::string& posix_path) {
    struct stat status;
    if (retry_on_interrupt([&] { return site::status_of(folder, posix_path, status, 0); }) != 0) {
        return std::nullopt;
    }
    return status;
}

// Whether the entry with these facts is a directory, or a symbolic link to one.
bool names_directory(const FolderState& folder, const std::string& posix_path,
                     const site_safety::FileFacts& facts) {
    if (S_ISDIR(facts.mode)) return true;
    if (!S_ISLNK(facts.mode)) return false;
    const std::optional<struct stat> followed = stat_of(folder, posix_path);
    return followed && S_ISDIR(followed->st_mode);
}

// A name of the current directory, without any separator.
bool is_bare_name(std::string_view dos_path) {
    return !dos_path.empty() && dos_path.find_first_of("\\/") == std::string_view::npos;
}

std::string_view last_component(std::string_view path) {
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// Each command returns whether its output is complete: false when a read or a write failed on
// the way.

bool run_dir(const CommandLine& line, Streams& streams) {
    // Without an argument dir lists everything, as on DOS.
    const std::string_view specification =
        line.arguments.empty() ? std::string_view("*") : std::string_view(line.arguments.front());
    bool complete = true;
    write_listing(streams.folder, specification, complete, [&streams](std::string_view piece) {
        streams.write(piece);
        return !streams.write_failed;
    });
    return !streams.write_failed && complete;
}

// Reads the regular file open as `in_fd` from its start into `bytes`, where the look at it found
// `size` bytes: room is made for one byte more, so that a file that grew since shows in the one
// read as a copy longer than the page, and its reader asks why. A regular file reads short only
// at its end, so a short read is taken as the end without asking again. One that ended early
// leaves fewer bytes; an edit of the same length shows at the looks before anything is put in
// place. 0, or the errno of a read that failed.
int read_from_start(int in_fd, std::uint64_t size, std::string& bytes) {
    bytes.resize(static_cast<std::size_t>(size) + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const std::size_t wanted = bytes.size() - got;
        const ssize_t n = retry_on_interrupt(
            [&] { return ::pread(in_fd, bytes.data() + got, wanted, static_cast<off_t>(got)); });
        if (n < 0) return errno;
        got += static_cast<std::size_t>(n);
        if (static_cast<std::size_t>(n) < wanted) break;
    }
    bytes.resize(got);
    return 0;
}

// The copy onto a work file held in a buffer of the store; one that failed leaves it empty.
Placement copy_into_buffer(int in_fd, const std::string* held_bytes,
                           const site_safety::FileFacts& source_facts, std::size_t slot,
                           std::string_view target, Streams& streams) {
    std::string& bytes = streams.store->take_buffer(slot);
    streams.result = CommandResult{std::string(work_files::kAll[slot]), std::nullopt, {}};
    streams.copied_into_bytes = &bytes;
    if (held_bytes != nullptr) {
        bytes.assign(*held_bytes);
    } else if (const int error = read_from_start(in_fd, source_facts.size_bytes, bytes);
               error != 0) {
        bytes.clear();
        return Placement{Placing::kFailed, {}, error};
    }
    site_safety::FileFacts facts;
    facts.size_bytes = bytes.size();
    streams.result->file = facts;
    streams.copied_bytes = bytes.size();
    return Placement{Placing::kPlaced, WrittenFile{0, 0, bytes.size(), std::string(target)}, 0};
}

// The copy onto a work file held in memory: its memory file emptied and written. One that failed
// is left empty, so that no earlier file's bytes stay there to be read as this copy's.
Placement copy_into_memory(int in_fd, const std::string* held_bytes,
                           const site_safety::FileFacts& source_facts, std::size_t slot,
                           std::string_view target, Streams& streams) {
    if (streams.store->takes_buffer(slot, source_facts.size_bytes)) {
        return copy_into_buffer(in_fd, held_bytes, source_facts, slot, target, streams);
    }
    const int memory = streams.store->take(slot, true);
    if (memory < 0) return Placement{Placing::kFailed, {}, errno};
    CopySpan span = CopySpan::to_end_of(source_facts.size_bytes, source_facts.size_bytes > 0);
    // A memory file lies on no file system of the site's.
    span.across_file_systems = true;
    CopyResult copied;
    if (held_bytes != nullptr) {
        copied.moved = write_all(memory, *held_bytes) ? held_bytes->size() : 0;
        if (copied.moved != held_bytes->size()) {
            copied.failure = CopyFailure::kWriting;
            copied.error = errno;
        }
    } else {
        copied = copy_bytes(in_fd, memory, span);
    }
    streams.result = CommandResult{std::string(work_files::kAll[slot]), std::nullopt, {}};
    streams.copied_into_memory = memory;
    if (!copied.complete()) {
        retry_on_interrupt([&] { return ::ftruncate(memory, 0); });
        streams.store->note_length(slot, 0);
        return Placement{
            is_want_of_room(copied.error) ? Placing::kNoRoom : Placing::kFailed, {}, copied.error};
    }
    struct stat status;
    site_safety::FileFacts facts;
    if (::fstat(memory, &status) == 0) {
        facts.device = status.st_dev;
        facts.inode = status.st_ino;
    }
    facts.size_bytes = copied.moved;
    streams.result->file = facts;
    streams.copied_bytes = copied.moved;
    streams.store->note_length(slot, copied.moved);
    return Placement{Placing::kPlaced,
                     WrittenFile{facts.device, facts.inode, copied.moved, std::string(target)}, 0};
}

// How the copy of `source` onto `target` ended; `put_in_place` takes the source where it was
// renamed into place itself.
Placement copy_one(const std::string& source, const std::string& target, Streams& streams,
                   FileDescriptor& put_in_place) {
    FolderState& folder = streams.folder;
    const WorkFileCopies copies = streams.work_file_copies;
    Placement not_copied{Placing::kFailed, {}, 0};
    // The page the run holds open is read as it was taken; any other source is looked up.
    std::optional<std::string> source_path;
    site_safety::FileFacts source_facts;
    FileDescriptor in;
    int held_source = -1;
    const std::string* held_source_bytes = nullptr;
    if (streams.source != nullptr) {
        source_path = source;
        source_facts = streams.source->facts;
    } else if (const std::optional<std::size_t> slot = streams.held_slot(source);
               slot && streams.store->holds(*slot)) {
        // A work file held in memory is read there, as the run wrote it.
        // Its length is the store's, as its writer left it; it is no file of the site, and a new
        // file copied from it gets read and write bits for all, less the umask, as from a memory
        // file's own mode.
        held_source_bytes = streams.store->buffer(*slot);
        if (held_source_bytes == nullptr) {
            held_source = streams.store->held(*slot);
            if (held_source < 0) return not_copied;
        }
        source_path = source;
        source_facts.mode = S_IFREG | 0666;
        source_facts.size_bytes = streams.store->length(*slot);
    } else {
        source_path = dos_names::find_existing(folder, source);
        if (!source_path) return not_copied;
        // The source is never reached through a symbolic link, and a FIFO in its place does not
        // stop the run in open; only regular files are copied.
        in = FileDescriptor(
            site_safety::open_regular_for_reading(folder, *source_path, &source_facts));
        if (!in.is_open()) return not_copied;
        // A work file is copied only as the run wrote it, never a file put under its name since.
        if (site_safety::is_work_file_name(*source_path) &&
            !site_safety::is_own_work_file(folder, *source_path, source_facts)) {
            return not_copied;
        }
    }
    streams.source_size = source_facts.size_bytes;
    const int in_fd = streams.source != nullptr ? streams.source->fd
                      : held_source >= 0        ? held_source
                                                : in.get();

    // A work file held in memory takes the copy there, unless its source is too large to hold.
    if (const std::optional<std::size_t> slot = streams.held_slot(target)) {
        if (source_facts.size_bytes <= WorkFileStore::kLargestHeldBytes) {
            return copy_into_memory(in_fd, held_source_bytes, source_facts, *slot, target, streams);
        }
        // From now on on disk, where the copy below writes it.
        streams.store->release(*slot);
    }

    // A target that is there is written under the name it has; a directory (or a link to one)
    // takes the copy under the source's name.
    const PlacedFileRights* rights = streams.rights;
    struct statx target_status;
    std::optional<std::string> target_path;
    std::optional<site_safety::FileFacts> target_facts;
    if (rights != nullptr && rights->name_as_spelt) {
        target_path = dos_names::path_spelt_exactly(folder, target);
        if (!target_path) return not_copied;
        target_facts = site_safety::facts_of(folder, *target_path);
    } else {
        target_path = dos_names::find_existing(folder, target, &target_status);
        if (target_path) target_facts = site_safety::facts_from(target_status);
    }
    // A file put in place for the page run takes the place of a regular file or of nothing: a
    // directory, a link (to a directory, too), a FIFO or a device found there, put there since
    // the place was checked, stays as it is and the copy fails.
    if (rights != nullptr && target_facts && !target_facts->is_regular()) return not_copied;
    if (target_facts && names_directory(folder, *target_path, *target_facts)) {
        target_path = dos_names::path_for_writing(
            folder, *target_path + '/' + std::string(last_component(*source_path)));
        target_facts = target_path ? site_safety::facts_of(folder, *target_path) : std::nullopt;
    } else if (!target_path) {
        // A bare name that is not there in any letter case is written as it is spelt.
        target_path = is_bare_name(target) ? std::optional<std::string>(target)
                                           : dos_names::path_for_writing(folder, target);
    }
    if (!target_path) return not_copied;
    // As on DOS a file is never copied onto itself; here that would at best rewrite it unchanged.
    if (target_facts && target_facts->device == source_facts.device &&
        target_facts->inode == source_facts.inode) {
        return not_copied;
    }
    if (held_source_bytes != nullptr) {
        // A work file held in a buffer goes to a new file by plain writes of its bytes.
        if (!site_safety::is_work_file_name(*target_path)) {
            return replace_file_contents(folder, *held_source_bytes, source_facts, *target_path,
                                         target_facts, rights);
        }
        // Another work file on disk takes it as from a memory file.
        held_source = streams.store->held(*streams.held_slot(source));
        if (held_source < 0) return not_copied;
    }
    if (site_safety::is_work_file_name(*target_path)) {
        FileDescriptor kept;
        Placement copied = write_scratch_file_contents(
            folder, held_source >= 0 ? held_source : in_fd, source_facts, *target_path, &kept);
        const WrittenFile& written = copied.written;
        CommandResult result{*target_path, std::nullopt, {}};
        if (copied.placed()) {
            site_safety::FileFacts facts;
            facts.device = written.device;
            facts.inode = written.inode;
            facts.size_bytes = written.size_bytes;
            result.file = facts;
            site_safety::note_own_work_file(folder, *target_path, facts);
        }
        streams.result = std::move(result);
        if (copied.placed() && kept.is_open()) {
            streams.kept = KeptWorkFile{written, std::move(kept)};
        }
        return copied;
    }
    if (copies == WorkFileCopies::kMayHandOver && streams.source == nullptr && held_source < 0 &&
        site_safety::is_made_anew_for_each_page(*source_path)) {
        // Copying it would only write the same bytes once more.
        Placement handed_over = hand_over_scratch_file(folder, in.get(), source_facts, *source_path,
                                                       *target_path, target_facts, rights);
        if (handed_over.placed()) put_in_place = std::move(in);
        if (handed_over.outcome != Placing::kMustCopy) return handed_over;
    }
    return replace_file_contents(folder, in_fd, source_facts, *target_path, target_facts, rights,
                                 held_source >= 0);
}

bool run_copy(const CommandLine& line, Streams& streams) {
    FileDescriptor put_in_place;
    Placement copied;
    if (line.arguments.size() >= 2) {
        copied = copy_one(line.arguments[0], line.arguments[1], streams, put_in_place);
    }
    streams.placing = copied.outcome;
    if (copied.placed()) {
        streams.put_in_place = std::move(copied.written);
        streams.put_in_place_descriptor = std::move(put_in_place);
    } else {
        streams.asked_done = false;
    }
    // Its output is the message, which is complete whether or not the copy succeeded.
    streams.write(copied_message(copied.placed() ? 1 : 0));
    return !streams.write_failed;
}

// The sort of a work file held in a buffer, no larger than one run of sort_file's: it is sorted
// in memory whole, as sort_file would sort it, and written to its output.
bool sort_in_memory(Streams& streams) {
    if (streams.discard) return true;
    const std::string sorted = sort_text(*streams.held_input_bytes);
    if (streams.held_output_bytes != nullptr) {
        streams.held_output_bytes->assign(sorted);
        return true;
    }
    streams.write(sorted);
    return !streams.write_failed;
}

bool run_sort(const CommandLine& line, Streams& streams) {
    // Without "<name" DOS SORT would read the keyboard; in-process that would hang the run.
    if (!streams.has_input()) return false;
    if (streams.held_input_bytes != nullptr) return sort_in_memory(streams);
    FileDescriptor null_device;
    int output = streams.output_fd();
    if (streams.discard) {
        null_device = open_system_file("/dev/null", O_WRONLY);
        if (!null_device.is_open()) return false;
        output = null_device.get();
    }
    // Worked out only for an input larger than one run: the output's name has to be looked up.
    const auto spill_directories = [&line, &streams] {
        std::optional<std::string> output_path;
        if (line.output && !names_null_device(*line.output) && !streams.output_slot) {
            output_path = dos_names::find_existing(streams.folder, *line.output);
        }
        return spill_directories_for(output_path.value_or(""));
    };
    int write_error = 0;
    const bool sorted =
        sort_file(streams.folder, streams.input_fd(), output, spill_directories, {}, &write_error);
    if (!sorted) streams.note_output_failure(write_error);
    return sorted;
}

bool run_del(const CommandLine& line, Streams& streams) {
    if (line.arguments.empty()) return true;
    FolderState& folder = streams.folder;
    // A work file held in memory goes there; its name on disk, where it stands, goes too.
    if (const std::optional<std::size_t> slot = streams.held_slot(line.arguments.front())) {
        streams.store->release(*slot);
    }
    const std::optional<std::string> path =
        dos_names::find_existing(folder, line.arguments.front());
    struct stat status;
    if (!path || retry_on_interrupt([&] {
                     return site::status_of(folder, *path, status, AT_SYMLINK_NOFOLLOW);
                 }) != 0) {
        streams.write("Datei nicht gefunden\r\n");
        return true;
    }
    if (S_ISDIR(status.st_mode)) return true;
    retry_on_interrupt([&] { return folder.remove_entry(*path); });
    return true;
}

struct Command {
    std::string_view word;
    bool (*run)(const CommandLine&, Streams&);
    // A listing shows its own output file, which DOS creates or empties before the command runs.
    // Any other command's output file is written over from its start and cut to what was
    // written at the end: the same bytes, and the file system keeps the file's blocks instead of
    // freeing and allocating them again for every page.
    bool empties_output_first;
};

// Sets up the redirections as DOS does before a command starts: the input must exist, and the
// output file is created before the command runs, so a listing shows its own file.
// False when either fails; then the command does not run, and `streams` tells what was set up.
bool redirect(const CommandLine& line, const Command& command, Streams& streams) {
    FolderState& folder = streams.folder;
    std::optional<site_safety::FileFacts> input_facts;
    if (line.input) {
        if (line.input->empty()) return false;
        const std::optional<std::size_t> slot = streams.held_slot(*line.input);
        // Sorted in memory where it fits one run of the sort's; a larger one goes to a memory
        // file and is sorted there, in runs, as any other input.
        if (const std::string* bytes = slot ? streams.store->buffer(*slot) : nullptr;
            bytes != nullptr && bytes->size() <= SortLimits{}.run_bytes) {
            streams.held_input_bytes = bytes;
        } else if (slot && streams.store->holds(*slot)) {
            streams.held_input = streams.store->held(*slot);
            // The sort reads it from its position.
            if (streams.held_input < 0 || ::lseek(streams.held_input, 0, SEEK_SET) != 0) {
                return false;
            }
        } else if (!names_null_device(*line.input)) {
            const std::optional<std::string> path = dos_names::find_existing(folder, *line.input);
            if (!path) return false;
            site_safety::FileFacts facts;
            streams.input =
                FileDescriptor(site_safety::open_regular_for_reading(folder, *path, &facts));
            if (!streams.input.is_open()) return false;
            if (site_safety::is_work_file_name(*path) &&
                !site_safety::is_own_work_file(folder, *path, facts)) {
                return false;
            }
            input_facts = facts;
        } else {
            streams.input = open_system_file("/dev/null", O_RDONLY);
        }
    }
    if (line.output) {
        if (line.output->empty()) return false;
        const std::optional<std::size_t> slot = streams.held_slot(*line.output);
        if (names_null_device(*line.output)) {
            streams.discard = true;
        } else if (slot && line.output_mode != OutputMode::append) {
            // A listing shows its own output file, which DOS makes or empties before the
            // command runs: that file stands on disk, empty, while its bytes are held.
            if (command.empties_output_first) {
                const std::optional<std::string> path =
                    dos_names::path_for_writing(folder, *line.output);
                if (!path) return false;
                site_safety::ScratchOpening opening{true, {}};
                FileDescriptor shown(
                    site_safety::open_scratch_file(folder, *path, O_WRONLY | O_TRUNC,
                                                   site_safety::ScratchKind::kPrivate, &opening));
                if (!shown.is_open()) return false;
                if (opening.created) folder.made_entry(*path);
                if (!shown.close()) {
                    streams.note_output_failure(errno);
                    return false;
                }
            }
            streams.output_slot = slot;
            streams.result = CommandResult{std::string(work_files::kAll[*slot]), std::nullopt, {}};
            // Into a buffer where the input, if any, is in one too: what the sort then writes is
            // no larger than what it read.
            if (streams.store->takes_buffer(*slot) &&
                (!line.input || streams.held_input_bytes != nullptr)) {
                // Output onto the input itself: the input was emptied first, as below.
                streams.held_output_bytes = &streams.store->take_buffer(*slot);
                return true;
            }
            streams.held_output = streams.store->take(*slot, true);
            if (streams.held_output < 0) return false;
            // Output onto the input itself reads nothing, as on DOS: it was emptied first.
        } else {
            const std::optional<std::string> path =
                dos_names::path_for_writing(folder, *line.output);
            if (!path) return false;
            const bool appending = line.output_mode == OutputMode::append;
            const int mode = appending ? O_APPEND : command.empties_output_first ? O_TRUNC : 0;
            // A symbolic link in the output's place is not followed: the output stays in the
            // directory it names. A work file is never written through a hard link either, and
            // no open waits for the reader of a FIFO.
            site_safety::ScratchOpening opening{true, {}};
            if (site_safety::is_work_file_name(*path)) {
                // A work file written over is opened for reading as well, so that its reader can
                // take it over once it is complete.
                bool readable = false;
                streams.output =
                    FileDescriptor(mode == 0 ? site_safety::open_scratch_file_readable(
                                                   folder, *path, 0, &opening, readable)
                                             : site_safety::open_scratch_file(
                                                   folder, *path, O_WRONLY | mode,
                                                   site_safety::ScratchKind::kPrivate, &opening));
                if (readable) streams.keepable_output_path = *path;
                if (streams.output.is_open()) {
                    streams.output_facts = opening.facts;
                    site_safety::note_own_work_file(folder, *path, opening.facts);
                }
                streams.result = CommandResult{*path, streams.output_facts, {}};
            } else {
                streams.output =
                    open_file(folder, *path,
                              O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | mode, 0666);
            }
            if (!streams.output.is_open()) return false;
            if (opening.created) folder.made_entry(*path);
            streams.cut_output_at_end = mode == 0;
            if (streams.cut_output_at_end && streams.output_facts) {
                streams.output_size_at_open = streams.output_facts->size_bytes;
            }
            // Output onto the input itself: emptied first, as on DOS, so the command reads
            // nothing rather than what it is writing.
            std::optional<site_safety::FileFacts> output_facts = streams.output_facts;
            if (!output_facts && streams.cut_output_at_end && input_facts) {
                output_facts = site_safety::facts_of(streams.output.get());
            }
            if (streams.cut_output_at_end && input_facts && output_facts &&
                input_facts->device == output_facts->device &&
                input_facts->inode == output_facts->inode) {
                if (!cut_to_position(streams.output.get())) return false;
                streams.output_size_at_open = 0;
            }
        }
    }
    return true;
}

// A command whose output is not complete, or that could not run, leaves no output file behind: a
// listing or sorted list cut short by a full disk, or one left from an earlier command, would
// otherwise be read as this command's complete result. Its absence is what the next reader meets
// and reports.
void remove_output_file(FolderState& folder, const std::string& dos_name) {
    if (const std::optional<std::string> path = dos_names::find_existing(folder, dos_name)) {
        struct stat status;
        // A symbolic link in the output's place goes too (the link, never what it names); a
        // directory, FIFO or device stays, for the reader of the output to meet and report.
        if (retry_on_interrupt(
                [&] { return site::status_of(folder, *path, status, AT_SYMLINK_NOFOLLOW); }) == 0 &&
            (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode))) {
            retry_on_interrupt([&] { return folder.remove_entry(*path); });
        }
    }
}

void remove_output(FolderState& folder, const CommandLine& line) {
    if (!line.output || line.output->empty() || names_null_device(*line.output)) return;
    remove_output_file(folder, *line.output);
}

constexpr std::array kCommands{
    Command{"copy", run_copy, false},
    Command{"del", run_del, false},
    Command{"dir", run_dir, true},
    Command{"sort", run_sort, false},
};

}  // namespace

CommandAnswer execute(FolderState& folder, std::string_view command_line, WorkFileCopies copies,
                      const PlacedFileRights* placing, const OpenedPage* source) {
    CommandAnswer answer;
    answer.known = true;
    std::optional<CommandLine> line;
    try {
        line = parse_command_line(command_line);
        for (const Command& command : kCommands) {
            if (command.word != line->command) continue;
            Streams streams(folder);
            streams.work_file_copies = copies;
            streams.rights = placing;
            streams.source = source;
            streams.store = folder.work_file_store();
            bool done = redirect(*line, command, streams) && command.run(*line, streams);
            std::optional<std::uint64_t> length;
            if (done && streams.cut_output_at_end) {
                length = cut_to_position(streams.output.get(), streams.output_size_at_open);
                done = length.has_value();
                if (!done) streams.note_output_failure(errno);
            }
            answer.put_in_place = std::move(streams.put_in_place);
            answer.found_no_room = streams.placing == Placing::kNoRoom;
            answer.put_in_place_descriptor = std::move(streams.put_in_place_descriptor);
            answer.source_size = streams.source_size;
            if (done && length && !streams.keepable_output_path.empty()) {
                // Its reader takes it over; a deferred write error then shows when he closes it.
                const site_safety::FileFacts& facts = *streams.output_facts;
                streams.kept = KeptWorkFile{
                    WrittenFile{facts.device, facts.inode, *length, streams.keepable_output_path},
                    std::move(streams.output)};
            } else if (!streams.output.close()) {
                // A deferred write error shows when the output is closed.
                streams.note_output_failure(errno);
                done = false;
            }
            answer.output_found_no_room = streams.output_found_no_room;
            if (done && streams.held_output_bytes != nullptr) {
                answer.in_memory_bytes = streams.held_output_bytes;
                answer.in_memory_size = streams.held_output_bytes->size();
                site_safety::FileFacts facts;
                facts.size_bytes = answer.in_memory_size;
                streams.result->file = facts;
            } else if (done && streams.output_slot) {
                const off_t end = ::lseek(streams.held_output, 0, SEEK_CUR);
                done = end >= 0;
                if (done) {
                    answer.in_memory_result = streams.held_output;
                    answer.in_memory_size = static_cast<std::uint64_t>(end);
                    streams.store->note_length(*streams.output_slot, answer.in_memory_size);
                    site_safety::FileFacts facts;
                    facts.size_bytes = answer.in_memory_size;
                    streams.result->file = facts;
                }
            }
            if (streams.copied_into_bytes != nullptr) {
                answer.in_memory_bytes = streams.copied_into_bytes;
                answer.in_memory_size = streams.copied_bytes;
            }
            if (streams.copied_into_memory >= 0) {
                answer.in_memory_result = streams.copied_into_memory;
                answer.in_memory_size = streams.copied_bytes;
            }
            if (!done) {
                if (streams.output_slot) streams.store->release(*streams.output_slot);
                remove_output(folder, *line);
                // What it left is no result, even where it could not be removed.
                if (streams.result) streams.result->file.reset();
                streams.kept.reset();
            }
            answer.done = done && streams.asked_done;
            answer.result = std::move(streams.result);
            answer.kept = std::move(streams.kept);
            return answer;
        }
    } catch (...) {
        // Out of memory in the middle of a command: like a failed command, it shows only in what
        // is left on disk.
        if (line) {
            if (line->output && folder.work_file_store() != nullptr) {
                if (const std::optional<std::size_t> slot = WorkFileStore::slot_of(*line->output)) {
                    folder.work_file_store()->release(*slot);
                }
            }
            remove_output(folder, *line);
        }
    }
    return answer;
}

}  // namespace bildfang::interpreter
