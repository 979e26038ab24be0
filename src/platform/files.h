// Files by descriptor: the three kinds of opening, 512-byte write buffers, text lines read by the
// system's rules, and one registry of open files so that any way out closes them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"
#include "platform/file_errors.h"
#include "platform/open_files.h"
#include "platform/site/command_answer.h"
#include "platform/site/site_safety.h"
#include "platform/site/text_lines.h"
#include "platform/site/work_file_store.h"

namespace bildfang {

enum class OpenMode {
    kReading,
    kWritingEmptied,  // created when missing, else cut to length 0
    // A work file written anew for every page: created when missing, else written over from its
    // start and cut to what was written when it is closed. It holds exactly what an emptied file
    // would, but the file system keeps its blocks instead of freeing them at the opening and
    // allocating them again (ext4 also flushes a file emptied at its opening when it is closed).
    // Not for a file that must never show a mix of old and new bytes, should the run be killed.
    kWritingOver,
    kRandomAccess,  // created empty when missing; read-write, else write-only, else read-only
};

class File : public OpenFile {
  public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    virtual ~File();

    // Opens the file under a DOS name in the current directory (looked up without regard to
    // letter case); any failure ends the run through the failure report. A work file that the
    // folder's store holds in memory is opened there (for writing, always; emptied for
    // kWritingOver and kWritingEmptied).
    void open(site::FolderState& folder, std::string_view dos_name, OpenMode mode,
              std::source_location where = std::source_location::current());
    // Opens the result of a command as open does, but only the very file the command was given
    // to write (its answer's result): anything else in its place, a file planted under the name,
    // ends the run with error 75. A work file the command wrote in full and kept open is taken
    // over from the answer instead of opened again, while its name still holds it.
    void open_result(site::FolderState& folder, site::CommandAnswer& answer,
                     std::string_view dos_name, OpenMode mode,
                     std::source_location where = std::source_location::current());
    // Writes what is buffered and closes. Closing a closed file does nothing.
    void close(std::source_location where = std::source_location::current());
    // The closing of the failure path: the error number of a failed closing, or 0.
    int close_reporting() override;

    bool is_open() const { return fd_ >= 0 || held_bytes_ != nullptr; }
    // -1 for a work file held in a buffer of the store, which has no descriptor.
    int descriptor() const { return fd_; }
    // The bytes of a work file held in a buffer of the store, as they stand; empty for any other.
    std::string_view held_bytes() const {
        return held_bytes_ != nullptr ? std::string_view(*held_bytes_) : std::string_view();
    }
    bool in_buffer() const { return held_bytes_ != nullptr; }
    const std::string& path() const { return path_; }
    std::uint64_t size(std::source_location where = std::source_location::current()) const;
    // Its size when it was opened, as the opening found it: no system call.
    std::uint64_t size_at_open() const { return size_at_open_; }

  protected:
    // Writes out a subclass's buffer; returns 0 or the error number of a failed write.
    virtual int flush_buffer() { return 0; }
    // Writes bytes straight to the descriptor; 0 or the error number. A short write closes the
    // file before it reports 61.
    int write_all(const char* data, std::size_t size);
    // Counts bytes written to the descriptor some other way (the kernel's copy).
    void note_written(std::uint64_t bytes) { written_ += bytes; }
    // A work file held in memory (the folder's store's), which nobody sees while the run goes on.
    bool held_in_memory() const { return borrowed_; }
    // The bytes written since the opening.
    std::uint64_t bytes_written() const { return written_; }
    // Reads from a work file held in a buffer, on from where the last such read ended: the bytes
    // read, 0 at its end.
    std::size_t read_buffer_on(char* data, std::size_t count);

  private:
    // Takes the descriptor of a file opened by the rules of `mode` as this file's.
    void adopt(site::FolderState& folder, int fd, std::string path, OpenMode mode,
               const site_safety::ScratchOpening& opening);
    // A work file that the folder's store holds in memory (or, for writing, is to hold), opened
    // there: false where it is on disk.
    bool open_held(site::FolderState& folder, std::string_view dos_name, OpenMode mode,
                   std::source_location where);
    // Takes a memory file of the work-file store, which stays the store's, holding `size` bytes.
    void adopt_held(int fd, std::string_view dos_name, std::uint64_t size);
    // Takes a buffer of the work-file store, which stays the store's; `written_over`: written
    // from its start and cut to what was written at the closing.
    void adopt_buffer(std::string& bytes, std::string_view dos_name, bool written_over);
    // Closes the descriptor, first cutting a file written over to what was written; 0 or the
    // errno of what failed.
    int release_descriptor();

    int fd_ = -1;
    std::string path_;
    site_safety::FileFacts opened_;  // the file as it was opened
    bool created_ = false;           // made by the opening
    FileOperation open_operation_ = FileOperation::kOpenForReading;
    bool cut_at_close_ = false;
    // A memory file of the work-file store: never closed here, for the store holds it on.
    bool borrowed_ = false;
    // A buffer of the work-file store, read and written in place of a descriptor; where it is
    // read on, for lines.
    std::string* held_bytes_ = nullptr;
    std::size_t buffer_position_ = 0;
    // Such a file written over by position: its store, told its length when it is closed.
    site::WorkFileStore* written_over_in_ = nullptr;
    std::size_t written_over_slot_ = 0;
    // A file written over is written from its start only, so what it held beyond the bytes
    // written is what the closing cuts off: no position or size is asked for.
    std::uint64_t size_at_open_ = 0;
    std::uint64_t written_ = 0;

  protected:
    // What failed writing, cutting or closing it last (an errno value), for the words after a
    // failure report.
    int last_error_ = 0;
    // The words for a failure of this file at the step named.
    FailureWords words(std::string_view step) const;
};

// Text written in lines through a buffer of 512 bytes; a work file held in memory, whose bytes
// nobody sees before the run ends, through one of 64 KiB.
class TextWriter : public File {
  public:
    static constexpr std::size_t kBufferBytes = 512;
    static constexpr std::size_t kHeldBufferBytes = 64 * 1024;
    ~TextWriter() override;

    void write(std::string_view bytes,
               std::source_location where = std::source_location::current());
    void write_line(std::string_view bytes,
                    std::source_location where = std::source_location::current());
    // Writes the buffer, then copies the bytes [offset, offset + count) of another open file
    // behind it, in kernel space where the system allows.
    void write_from(const File& source, std::uint64_t offset, std::uint64_t count,
                    std::source_location where = std::source_location::current());

  protected:
    int flush_buffer() override;

  private:
    void flush_or_fail(std::source_location where);
    // write_from where either file is a buffer of the store's: read and written in memory.
    void copy_through_memory(const File& source, std::uint64_t offset, std::uint64_t count,
                             std::source_location where);
    // The buffer in use and its size: the 512 bytes, or for a file held in memory the large
    // buffer, made at its first write.
    char* buffer(std::size_t& capacity);
    char buffer_[kBufferBytes];
    std::unique_ptr<char[]> held_buffer_;
    std::size_t buffered_ = 0;
};

// Text lines read: a line ends at CR and an LF right after it is skipped; a lone LF stays in the
// line; NUL bytes are dropped; Ctrl-Z ends the file; a last line without CR is returned whole.
class LineReader : public File {
  public:
    bool at_end(std::source_location where = std::source_location::current());
    // A line longer than 32767 bytes ends the run with error 5.
    std::string read_line(std::source_location where = std::source_location::current());

  private:
    bool fill(std::source_location where);
    static constexpr std::size_t kBufferBytes = 64 * 1024;
    // Read into without being set first: a short file costs no more than its bytes.
    std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(kBufferBytes);
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool hit_end_ = false;
    site::TextLineSplitter lines_;
};

// The work copy: bytes read by position through a buffer.
class ByteFile : public File {
  public:
    // Reads up to count bytes from offset (0-based) into data; returns how many were read, 0 at
    // the end of the file.
    std::size_t read_at(std::uint64_t offset, char* data, std::size_t count,
                        std::source_location where = std::source_location::current());
};

// Whether the open file and the file open as other_fd hold the same bytes (read from their
// starts, through buffers of 64 KiB each). False also when either cannot be read.
bool same_bytes(const File& file, int other_fd);

// Ends the run through the failure report of an opening in this mode when the name is taken by
// something that is not a regular file (a directory, a FIFO, a device, a symbolic link): such a
// work file is never opened, so nothing waits on it or is written through it. A regular file of
// another owner is removed now, so that he never holds what the run writes there; where it cannot
// be removed (a directory with the sticky bit, say), the run ends with error 75.
void require_own_work_file_or_none(site::FolderState& folder, std::string_view dos_name,
                                   OpenMode mode,
                                   std::source_location where = std::source_location::current());

// Removes a file of the current directory, if it is there; failures are left to the next step
// that needs the file.
void remove_if_present(site::FolderState& folder, std::string_view dos_name);

// True when the file system that a file of this DOS name would be written to has no room left
// for the given number of bytes: what tells a full disk from any other failed copy.
bool no_room_for(site::FolderState& folder, std::string_view dos_name, std::uint64_t bytes);

}  // namespace bildfang
