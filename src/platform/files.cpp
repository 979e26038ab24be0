#include "platform/files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/failure.h"
#include "platform/site/ascii_case.h"
#include "platform/site/byte_copy.h"
#include "platform/site/dos_names.h"
#include "platform/site/folder_state.h"
#include "platform/site/held_directories.h"
#include "platform/site/posix_io.h"
#include "platform/site/site_safety.h"
#include "platform/text.h"

namespace bildfang {
namespace {

FileOperation operation_for(OpenMode mode) {
    switch (mode) {
        case OpenMode::kReading:
            return FileOperation::kOpenForReading;
        case OpenMode::kWritingEmptied:
        case OpenMode::kWritingOver:
            return FileOperation::kOpenForWriting;
        case OpenMode::kRandomAccess:
            return FileOperation::kOpenForRandomAccess;
    }
    return FileOperation::kOpenForReading;
}

// The refusals after which random access tries again with fewer rights. Any other errno, such as
// ENOENT or EMFILE, is reported from the try that met it.
bool denied(int errno_value) {
    return errno_value == EACCES || errno_value == EPERM || errno_value == EROFS;
}

// Opens by the rules of the mode; returns the descriptor or -1 with errno set. No opening waits
// or follows a symbolic link, so that what the program reads and writes stays in the directory
// it names; a file written is never written through a hard link (site_safety).
int open_by_mode(site::FolderState& folder, const std::string& path, OpenMode mode, bool missing,
                 site_safety::ScratchOpening& opening) {
    using site_safety::open_scratch_file;
    const site_safety::ScratchKind kind = site_safety::is_work_file_name(path)
                                              ? site_safety::ScratchKind::kPrivate
                                              : site_safety::ScratchKind::kKeepsOwnRights;
    switch (mode) {
        case OpenMode::kReading:
            return site_safety::open_regular_for_reading(folder, path, &opening.facts);
        case OpenMode::kWritingEmptied:
            return open_scratch_file(folder, path, O_WRONLY | O_TRUNC, kind, &opening, missing);
        case OpenMode::kWritingOver:
            return open_scratch_file(folder, path, O_WRONLY, kind, &opening, missing);
        case OpenMode::kRandomAccess: {
            int fd = open_scratch_file(folder, path, O_RDWR, kind, &opening, missing);
            if (fd < 0 && denied(errno)) {
                fd = open_scratch_file(folder, path, O_WRONLY, kind, &opening);
            }
            if (fd < 0 && denied(errno)) {
                fd = open_scratch_file(folder, path, O_RDONLY, kind, &opening);
            }
            return fd;
        }
    }
    return -1;
}

// The work file that a command has just written and kept open (its answer's), taken over instead
// of opened again, while its name still holds it as the command left it; -1 when there is none.
int take_over_kept(const site::FolderState& folder, site::CommandAnswer& answer,
                   const std::string& path, OpenMode mode, site_safety::ScratchOpening& opening) {
    if (mode != OpenMode::kRandomAccess && mode != OpenMode::kReading) return -1;
    if (!answer.kept || answer.kept->written.path != path) return -1;
    const site::WrittenFile written = answer.kept->written;
    site::FileDescriptor kept(std::move(answer.kept->descriptor));
    answer.kept.reset();
    const std::optional<site_safety::FileFacts> now = site_safety::facts_of(folder, path);
    if (!now || !written.is(*now) || !now->is_regular() || now->links != 1) return -1;
    if (mode == OpenMode::kReading && ::lseek(kept.get(), 0, SEEK_SET) != 0) return -1;
    opening.facts = *now;
    return kept.release();
}

}  // namespace

File::~File() {
    if (is_open()) release_descriptor();
}

void File::open(site::FolderState& folder, std::string_view dos_name, OpenMode mode,
                std::source_location where) {
    break_check();
    close(where);
    open_operation_ = operation_for(mode);
    if (open_held(folder, dos_name, mode, where)) return;
    site_safety::ScratchOpening opening;
    bool exists = true;
    std::optional<std::string> path = mode == OpenMode::kReading
                                          ? dos_names::find_existing(folder, dos_name)
                                          : dos_names::path_for_writing(folder, dos_name, &exists);
    if (!path) {
        // Tell a missing directory from a missing file: POSIX says ENOENT for both.
        int reported = dos_names::directory_exists(folder, dos_name) ? ENOENT : ENOTDIR;
        fail(classify_failure(open_operation_, reported),
             FailureWords{"Datei oeffnen", std::string(dos_name), reported, {}}, where);
    }
    int fd = open_by_mode(folder, *path, mode, !exists, opening);
    if (fd < 0) {
        int reported = errno;
        if (reported == ENOENT && !dos_names::directory_exists(folder, dos_name))
            reported = ENOTDIR;
        fail(classify_failure(open_operation_, reported),
             FailureWords{"Datei oeffnen", std::string(dos_name), reported,
                          reported == EACCES || reported == EPERM
                              ? "der Benutzer darf sie nicht schreiben; ihre Rechte pruefen"
                              : ""},
             where);
    }
    if (opening.created) folder.made_entry(*path);
    adopt(folder, fd, std::move(*path), mode, opening);
}

bool File::open_held(site::FolderState& folder, std::string_view dos_name, OpenMode mode,
                     std::source_location where) {
    site::WorkFileStore* store = folder.work_file_store();
    const std::optional<std::size_t> slot =
        store != nullptr ? site::WorkFileStore::slot_of(dos_name) : std::nullopt;
    // One the store has never held is read from disk, as it stands there.
    if (!slot || (mode == OpenMode::kReading && !store->holds(*slot))) return false;
    const bool emptied = mode == OpenMode::kWritingOver || mode == OpenMode::kWritingEmptied;
    // A work file of the page's is read and written in the store's buffer, without a call.
    // One written anew goes where the store says; any other is read where it is held.
    std::string* bytes = store->buffer(*slot);
    if (emptied || !store->holds(*slot) ? store->takes_buffer(*slot) : bytes != nullptr) {
        if (mode == OpenMode::kWritingOver) {
            bytes = store->buffer_to_write_over(*slot);
        } else if (mode == OpenMode::kWritingEmptied || bytes == nullptr) {
            bytes = &store->take_buffer(*slot);
        }
        if (bytes == nullptr) {
            const int reported = errno;
            fail(classify_failure(open_operation_, reported),
                 FailureWords{"Datei oeffnen", std::string(dos_name), reported, {}}, where);
        }
        adopt_buffer(*bytes, dos_name, mode == OpenMode::kWritingOver);
        return true;
    }
    // A file written anew is written over by position and cut to what was written at its
    // closing, which the store is told: no call at its opening.
    std::uint64_t held_length = 0;
    int fd = mode == OpenMode::kReading ? store->held(*slot)
             : emptied                  ? store->take_to_write_over(*slot, held_length)
                                        : store->take(*slot, false);
    // Lines are read from the position.
    if (mode == OpenMode::kReading && fd >= 0 && ::lseek(fd, 0, SEEK_SET) != 0) fd = -1;
    if (fd < 0) {
        const int reported = errno;
        fail(classify_failure(open_operation_, reported),
             FailureWords{"Datei oeffnen", std::string(dos_name), reported, {}}, where);
    }
    std::uint64_t size = held_length;
    if (!emptied) {
        struct stat status {};
        if (::fstat(fd, &status) == 0) size = static_cast<std::uint64_t>(status.st_size);
    }
    adopt_held(fd, dos_name, size);
    if (emptied) {
        written_over_in_ = store;
        written_over_slot_ = *slot;
        cut_at_close_ = true;
    }
    return true;
}

void File::open_result(site::FolderState& folder, site::CommandAnswer& answer,
                       std::string_view dos_name, OpenMode mode, std::source_location where) {
    // A result held in memory is read there: the store's memory file is nobody else's to replace.
    if (answer.in_memory_bytes != nullptr && answer.result &&
        ascii::equal_without_case(answer.result->path, dos_name)) {
        break_check();
        close(where);
        open_operation_ = operation_for(mode);
        return adopt_buffer(*answer.in_memory_bytes, dos_name, false);
    }
    if (answer.in_memory_result >= 0 && answer.result &&
        ascii::equal_without_case(answer.result->path, dos_name)) {
        break_check();
        close(where);
        open_operation_ = operation_for(mode);
        if (mode == OpenMode::kReading && ::lseek(answer.in_memory_result, 0, SEEK_SET) != 0) {
            fail(classify_failure(FileOperation::kRead, errno), where);
        }
        return adopt_held(answer.in_memory_result, dos_name, answer.in_memory_size);
    }
    // A work file that the command has just written under this very name needs no look-up.
    if (dos_name.find_first_of("\\/") == std::string_view::npos) {
        break_check();
        close(where);
        open_operation_ = operation_for(mode);
        site_safety::ScratchOpening opening;
        const std::string bare(dos_name);
        const int kept = take_over_kept(folder, answer, bare, mode, opening);
        if (kept >= 0) return adopt(folder, kept, bare, mode, opening);
    }
    open(folder, dos_name, mode, where);
    const std::optional<site::CommandResult>& expected = answer.result;
    if (!expected || !ascii::equal_without_case(expected->path, dos_name)) return;
    // A command that made nothing leaves the name to the run: a file this opening has just made
    // is the run's own, and its being empty tells the reader that the command failed.
    if (!expected->file ? !created_
                        : (expected->file->device != opened_.device ||
                           expected->file->inode != opened_.inode)) {
        close_reporting();
        fail(ErrorNumber::kPathFileAccessError,
             FailureWords{"Ergebnis lesen", std::string(dos_name), 0,
                          "unter dem Namen steht eine andere Datei als die, die der Lauf fuer den "
                          "Befehl angelegt hat"},
             where);
    }
}

void File::adopt(site::FolderState& folder, int fd, std::string path, OpenMode mode,
                 const site_safety::ScratchOpening& opening) {
    fd_ = fd;
    opened_ = opening.facts;
    created_ = opening.created;
    borrowed_ = false;
    if (mode != OpenMode::kReading && site_safety::is_work_file_name(path)) {
        site_safety::note_own_work_file(folder, path, opening.facts);
    }
    path_ = std::move(path);
    cut_at_close_ = mode == OpenMode::kWritingOver;
    size_at_open_ = opening.facts.size_bytes;
    written_ = 0;
    OpenFiles::instance().add(this);
}

void File::adopt_buffer(std::string& bytes, std::string_view dos_name, bool written_over) {
    fd_ = -1;
    held_bytes_ = &bytes;
    buffer_position_ = 0;
    opened_ = site_safety::FileFacts{};
    opened_.size_bytes = bytes.size();
    created_ = false;
    borrowed_ = false;
    path_ = std::string(dos_name);
    cut_at_close_ = written_over;
    written_over_in_ = nullptr;
    size_at_open_ = bytes.size();
    written_ = 0;
    OpenFiles::instance().add(this);
}

std::size_t File::read_buffer_on(char* data, std::size_t count) {
    const std::string& bytes = *held_bytes_;
    const std::size_t taken =
        buffer_position_ >= bytes.size() ? 0 : std::min(count, bytes.size() - buffer_position_);
    std::copy_n(bytes.data() + buffer_position_, taken, data);
    buffer_position_ += taken;
    return taken;
}

void File::adopt_held(int fd, std::string_view dos_name, std::uint64_t size) {
    fd_ = fd;
    opened_ = site_safety::FileFacts{};
    opened_.size_bytes = size;
    created_ = false;
    borrowed_ = true;
    path_ = std::string(dos_name);
    cut_at_close_ = false;
    written_over_in_ = nullptr;
    size_at_open_ = size;
    written_ = 0;
    OpenFiles::instance().add(this);
}

int File::release_descriptor() {
    if (std::string* bytes = std::exchange(held_bytes_, nullptr)) {
        // Written over: cut to what was written. The buffer stays the store's.
        OpenFiles::instance().remove(this);
        if (cut_at_close_ && bytes->size() > written_) {
            bytes->resize(static_cast<std::size_t>(written_));
        }
        return 0;
    }
    int fd = fd_;
    fd_ = -1;
    OpenFiles::instance().remove(this);
    if (std::exchange(borrowed_, false)) {
        // Written over: cut to what was written, and the store told. The file stays its.
        site::WorkFileStore* store = std::exchange(written_over_in_, nullptr);
        if (store == nullptr) return 0;
        if (size_at_open_ > written_ && site::retry_on_interrupt([&] {
                                            return ::ftruncate(fd, static_cast<off_t>(written_));
                                        }) != 0) {
            last_error_ = errno;
            store->release(written_over_slot_);
            return last_error_;
        }
        store->note_length(written_over_slot_, written_);
        return 0;
    }
    int error = 0;
    if (cut_at_close_ && size_at_open_ > written_ &&
        site::retry_on_interrupt([&] { return ::ftruncate(fd, static_cast<off_t>(written_)); }) !=
            0) {
        error = errno;
    }
    if (::close(fd) != 0 && errno != EINTR && error == 0) error = errno;
    if (error != 0) last_error_ = error;
    return error;
}

int File::close_reporting() {
    if (!is_open()) return 0;
    int number = flush_buffer();
    if (!is_open()) return number;  // a short write has closed the file already
    const int error = release_descriptor();
    if (error != 0 && number == 0) {
        number = static_cast<int>(classify_failure(FileOperation::kClose, error));
    }
    return number;
}

void File::close(std::source_location where) {
    int number = close_reporting();
    if (number != 0) fail(static_cast<ErrorNumber>(number), words("Datei schreiben"), where);
}

FailureWords File::words(std::string_view step) const {
    FailureWords words{step, path_, last_error_, {}};
    if (last_error_ == ENOSPC || last_error_ == EDQUOT || last_error_ == EFBIG) {
        words.hint = "Platz schaffen (oder das Kontingent erhoehen) und neu starten";
    }
    return words;
}

std::uint64_t File::size(std::source_location where) const {
    if (held_bytes_ != nullptr) return held_bytes_->size();
    struct stat info {};
    if (fstat(fd_, &info) != 0) fail(classify_failure(FileOperation::kRead, errno), where);
    return static_cast<std::uint64_t>(info.st_size);
}

int File::write_all(const char* data, std::size_t size) {
    if (held_bytes_ != nullptr) {
        // Written over from its start: what it held beyond the bytes written stays until the
        // closing cuts it off, as on disk.
        std::string& bytes = *held_bytes_;
        const std::size_t at = static_cast<std::size_t>(written_);
        const std::size_t over = std::min(size, bytes.size() - std::min(at, bytes.size()));
        std::memcpy(bytes.data() + at, data, over);
        bytes.append(data + over, size - over);
        written_ += size;
        return 0;
    }
    std::size_t done = 0;
    while (done < size) {
        // A file written over in memory is written by position: its position is nobody's.
        ssize_t n = written_over_in_ != nullptr
                        ? ::pwrite(fd_, data + done, size - done, static_cast<off_t>(written_))
                        : ::write(fd_, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int reported = errno;
            last_error_ = reported;
            ErrorNumber number = classify_failure(FileOperation::kWrite, reported);
            if (number == ErrorNumber::kDiskFull) {
                // The disk took less than it was handed: this file is closed before the report,
                // so that the closing of all files does not meet it again.
                release_descriptor();
            }
            return static_cast<int>(number);
        }
        if (n == 0) {
            last_error_ = ENOSPC;
            release_descriptor();
            return static_cast<int>(ErrorNumber::kDiskFull);
        }
        done += static_cast<std::size_t>(n);
        written_ += static_cast<std::uint64_t>(n);
    }
    return 0;
}

// The buffer has to go out here, while the call still reaches TextWriter::flush_buffer. A
// destructor has nobody to report to, so the error number is dropped.
TextWriter::~TextWriter() {
    if (is_open()) close_reporting();
}

char* TextWriter::buffer(std::size_t& capacity) {
    if (!held_in_memory()) {
        capacity = kBufferBytes;
        return buffer_;
    }
    if (!held_buffer_) {
        held_buffer_ = std::make_unique_for_overwrite<char[]>(kHeldBufferBytes);
        std::memcpy(held_buffer_.get(), buffer_, buffered_);
    }
    capacity = kHeldBufferBytes;
    return held_buffer_.get();
}

int TextWriter::flush_buffer() {
    if (buffered_ == 0 || !is_open()) return 0;
    std::size_t count = buffered_;
    buffered_ = 0;
    std::size_t capacity = 0;
    return write_all(buffer(capacity), count);
}

void TextWriter::flush_or_fail(std::source_location where) {
    int number = flush_buffer();
    if (number != 0) fail(static_cast<ErrorNumber>(number), words("Datei schreiben"), where);
}

void TextWriter::write(std::string_view bytes, std::source_location where) {
    // A buffer of the store's takes the bytes as they come: nothing to gather for a call.
    if (in_buffer()) {
        write_all(bytes.data(), bytes.size());
        return;
    }
    std::size_t capacity = 0;
    char* data = buffer(capacity);
    while (!bytes.empty()) {
        if (buffered_ == capacity) flush_or_fail(where);
        std::size_t take = std::min(bytes.size(), capacity - buffered_);
        std::memcpy(data + buffered_, bytes.data(), take);
        buffered_ += take;
        bytes.remove_prefix(take);
    }
    if (buffered_ == capacity) flush_or_fail(where);
}

void TextWriter::write_line(std::string_view bytes, std::source_location where) {
    write(bytes, where);
    write("\r\n", where);
}

void TextWriter::write_from(const File& source, std::uint64_t offset, std::uint64_t count,
                            std::source_location where) {
    flush_or_fail(where);
    if (source.in_buffer() || in_buffer()) return copy_through_memory(source, offset, count, where);
    // The kernel's copy writes at the position, which a file written by position has not moved.
    if (held_in_memory() &&
        ::lseek(descriptor(), static_cast<off_t>(bytes_written()), SEEK_SET) < 0) {
        fail(classify_failure(FileOperation::kWrite, errno), words("Datei schreiben"), where);
    }
    // The run's own file, which never hides bytes behind its size: a copy that moves none has
    // found its end, before the bytes asked for.
    const site::CopySpan span = site::CopySpan::range(offset, count);
    const site::CopyProgress progress{[] { break_check(); },
                                      [this](std::uint64_t bytes) { note_written(bytes); }};
    const site::CopyResult copied =
        site::copy_bytes(source.descriptor(), descriptor(), span, &progress);
    switch (copied.failure) {
        case site::CopyFailure::kNone:
            return;
        case site::CopyFailure::kSourceEnded:
            fail(ErrorNumber::kDeviceIoError, where);
        case site::CopyFailure::kReading:
            fail(classify_failure(FileOperation::kRead, copied.error), where);
        case site::CopyFailure::kCopying:
        case site::CopyFailure::kWriting:
            break;
    }
    const ErrorNumber number = classify_failure(FileOperation::kWrite, copied.error);
    // The disk took less than it was handed: this file is closed before the report, so that the
    // closing of all files does not meet it again.
    if (number == ErrorNumber::kDiskFull) File::close_reporting();
    last_error_ = copied.error;
    fail(number, words("Datei schreiben"), where);
}

void TextWriter::copy_through_memory(const File& source, std::uint64_t offset, std::uint64_t count,
                                     std::source_location where) {
    break_check();
    int number = 0;
    if (source.in_buffer()) {
        // The run's own bytes, which end where they end: a range beyond them is no copy.
        const std::string_view bytes = source.held_bytes();
        if (offset > bytes.size() || count > bytes.size() - offset) {
            fail(ErrorNumber::kDeviceIoError, where);
        }
        number = write_all(bytes.data() + offset, static_cast<std::size_t>(count));
    } else {
        constexpr std::size_t kChunkBytes = 64 * 1024;
        const std::unique_ptr<char[]> chunk = std::make_unique_for_overwrite<char[]>(kChunkBytes);
        while (count > 0 && number == 0) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(count, kChunkBytes));
            const ssize_t n = site::retry_on_interrupt([&] {
                return ::pread(source.descriptor(), chunk.get(), want, static_cast<off_t>(offset));
            });
            if (n < 0) fail(classify_failure(FileOperation::kRead, errno), where);
            if (n == 0) fail(ErrorNumber::kDeviceIoError, where);
            number = write_all(chunk.get(), static_cast<std::size_t>(n));
            offset += static_cast<std::uint64_t>(n);
            count -= static_cast<std::uint64_t>(n);
            break_check();
        }
    }
    if (number != 0) fail(static_cast<ErrorNumber>(number), words("Datei schreiben"), where);
}

bool LineReader::fill(std::source_location where) {
    if (hit_end_) return false;
    begin_ = 0;
    end_ = 0;
    for (;;) {
        ssize_t n = in_buffer() ? static_cast<ssize_t>(read_buffer_on(buffer_.get(), kBufferBytes))
                                : ::read(descriptor(), buffer_.get(), kBufferBytes);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(classify_failure(FileOperation::kRead, errno), where);
        if (n == 0) {
            hit_end_ = true;
            return false;
        }
        end_ = static_cast<std::size_t>(n);
        // Ctrl-Z ends the file: nothing after it is ever read.
        if (void* stop = std::memchr(buffer_.get(), 0x1A, end_)) {
            end_ = static_cast<std::size_t>(static_cast<char*>(stop) - buffer_.get());
            hit_end_ = true;
            return end_ > 0;
        }
        return true;
    }
}

// May read ahead to find out; the bytes loaded stay in the buffer for read_line.
bool LineReader::at_end(std::source_location where) {
    break_check();
    if (begin_ < end_) return false;
    return !fill(where);
}

namespace {

// Collects one line's bytes, within the text limit.
struct LineCollector {
    std::string& line;
    std::source_location where;
    bool ended = false;
    // The limit is enforced as parts arrive, so an overlong line fails before it has been
    // collected whole.
    void bytes(std::string_view part) { append_text(line, part, where); }
    void end_line() { ended = true; }
};

}  // namespace

std::string LineReader::read_line(std::source_location where) {
    break_check();
    std::string line;
    LineCollector collector{line, where};
    while (!collector.ended) {
        if (begin_ == end_ && !fill(where)) return line;  // a last line without CR
        begin_ +=
            lines_.feed(std::string_view(buffer_.get() + begin_, end_ - begin_), collector, true);
    }
    // The end of the file is tested before the next line: an LF that belongs to this line's end
    // must not be taken for one.
    if (lines_.line_end_open() && (begin_ < end_ || fill(where))) {
        begin_ += lines_.take_line_feed(std::string_view(buffer_.get() + begin_, end_ - begin_));
    }
    return line;
}

std::size_t ByteFile::read_at(std::uint64_t offset, char* data, std::size_t count,
                              std::source_location where) {
    if (in_buffer()) {
        const std::string_view bytes = held_bytes();
        if (offset >= bytes.size()) return 0;
        const std::size_t taken = std::min<std::size_t>(count, bytes.size() - offset);
        std::memcpy(data, bytes.data() + offset, taken);
        return taken;
    }
    for (;;) {
        ssize_t n = ::pread(descriptor(), data, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(classify_failure(FileOperation::kRead, errno), where);
        return static_cast<std::size_t>(n);
    }
}

bool same_bytes(const File& file, int other_fd) {
    if (file.in_buffer()) {
        const std::string_view bytes = file.held_bytes();
        std::vector<char> theirs(bytes.size() + 1);
        std::size_t got = 0;
        for (;;) {
            const ssize_t n = site::retry_on_interrupt([&] {
                return ::pread(other_fd, theirs.data() + got, theirs.size() - got,
                               static_cast<off_t>(got));
            });
            if (n < 0) return false;
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
            if (got == theirs.size()) return false;  // longer than ours
        }
        return got == bytes.size() && std::memcmp(theirs.data(), bytes.data(), got) == 0;
    }
    struct stat first {};
    struct stat second {};
    if (::fstat(file.descriptor(), &first) != 0 || ::fstat(other_fd, &second) != 0 ||
        first.st_size != second.st_size) {
        return false;
    }
    constexpr std::size_t kChunkBytes = 64 * 1024;
    std::vector<char> ours(kChunkBytes);
    std::vector<char> theirs(kChunkBytes);
    off_t offset = 0;
    for (;;) {
        const ssize_t got = site::retry_on_interrupt(
            [&] { return ::pread(file.descriptor(), ours.data(), kChunkBytes, offset); });
        if (got < 0) return false;
        std::size_t matched = 0;
        while (matched < static_cast<std::size_t>(got)) {
            const ssize_t other = site::retry_on_interrupt([&] {
                return ::pread(other_fd, theirs.data() + matched,
                               static_cast<std::size_t>(got) - matched,
                               offset + static_cast<off_t>(matched));
            });
            if (other <= 0) return false;
            matched += static_cast<std::size_t>(other);
        }
        if (got == 0) {
            // Both at their ends: the other file must not have grown meanwhile.
            char extra;
            return site::retry_on_interrupt([&] { return ::pread(other_fd, &extra, 1, offset); }) ==
                   0;
        }
        if (std::memcmp(ours.data(), theirs.data(), static_cast<std::size_t>(got)) != 0) {
            return false;
        }
        offset += got;
    }
}

void require_own_work_file_or_none(site::FolderState& folder, std::string_view dos_name,
                                   OpenMode mode, std::source_location where) {
    const std::optional<std::string> path = dos_names::find_existing(folder, dos_name);
    if (!path) return;
    const std::optional<site_safety::FileFacts> facts = site_safety::facts_of(folder, *path);
    if (!facts) return;
    if (!facts->is_regular()) {
        fail(classify_failure(operation_for(mode), EACCES),
             FailureWords{"Arbeitsdatei pruefen", *path, 0,
                          "sie ist keine gewoehnliche Datei (ein Ordner, eine Verknuepfung, eine "
                          "FIFO); entfernen und neu starten"},
             where);
    }
    if (facts->owner == site_safety::RunningUser::current().user) return;
    if (site::retry_on_interrupt([&] { return folder.remove_entry(*path); }) != 0 &&
        errno != ENOENT) {
        fail(ErrorNumber::kPathFileAccessError,
             FailureWords{"fremde Arbeitsdatei entfernen", *path, errno,
                          "sie gehoert einem anderen Benutzer, der sie entfernen muss"},
             where);
    }
}

void remove_if_present(site::FolderState& folder, std::string_view dos_name) {
    if (std::optional<std::string> path = dos_names::find_existing(folder, dos_name)) {
        folder.remove_entry(*path);
    }
}

bool no_room_for(site::FolderState& folder, std::string_view dos_name, std::uint64_t bytes) {
    std::optional<std::string> path = dos_names::path_for_writing(folder, dos_name);
    std::string directory = ".";
    if (path) {
        std::size_t slash = path->rfind('/');
        if (slash != std::string::npos) directory = slash == 0 ? "/" : path->substr(0, slash);
    }
    // A file-size limit of the process is as good as a full disk to the file being written.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        bytes > limit.rlim_cur) {
        return true;
    }
    struct statvfs info {};
    if (::statvfs(directory.c_str(), &info) != 0) return false;
    const std::uint64_t free_bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    return free_bytes < bytes + info.f_frsize;
}

}  // namespace bildfang
