// How the scan goes through a page's bytes: in chunks of 64 KiB, read into one buffer kept for
// the run, with a Break looked for before each read. The scanners and the closing tag search all
// read so, and where they stop is counted the same way, so that each finds its end where the
// others do. The loop is a template so that each reader's step over a chunk is compiled into it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/failure.h"
#include "scan/scan_output.h"

namespace bildfang {

inline constexpr std::size_t kChunkBytes = 64 * 1024;

// The read buffer, made on first use, so that a reader that never reads costs no chunk; a copy of
// a reader makes its own rather than sharing it.
class ChunkBuffer {
  public:
    ChunkBuffer() = default;
    ChunkBuffer(const ChunkBuffer& /*other*/) {}
    ChunkBuffer& operator=(const ChunkBuffer& /*other*/) { return *this; }
    ChunkBuffer(ChunkBuffer&&) = default;
    ChunkBuffer& operator=(ChunkBuffer&&) = default;
    ~ChunkBuffer() = default;

    char* get() {
        // Every byte looked at is read into it first.
        if (!bytes_) bytes_ = std::make_unique_for_overwrite<char[]>(kChunkBytes);
        return bytes_.get();
    }

  private:
    std::unique_ptr<char[]> bytes_;
};

// Hands the source's bytes from `from` up to `to` (0-based) to take(bytes, count), chunk by chunk
// in order. take returns nullopt to go on, or where in the chunk the reading ends (counted from
// the chunk's first byte); read_chunks then returns that place as a position in the source. With
// an overlap, each chunk after the first begins with the last `overlap` bytes of the one before,
// so that a text of overlap + 1 bytes across their border is seen whole. A source that ends
// before `to` ends the run with a device error: the page changed while it was read.
template <typename Take>
std::optional<std::uint64_t> read_chunks(ByteSource& source, std::uint64_t from, std::uint64_t to,
                                         ChunkBuffer& buffer, Take&& take,
                                         std::size_t overlap = 0) {
    char* const chunk = buffer.get();
    std::uint64_t offset = from;
    while (offset < to) {
        break_check();
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, to - offset));
        const std::size_t got = source.read(offset, chunk, want);
        if (got == 0) fail(ErrorNumber::kDeviceIoError);
        if (const std::optional<std::size_t> end = take(static_cast<const char*>(chunk), got)) {
            return offset + *end;
        }
        // The last chunk, or one too short to step back in, goes on after its end.
        offset += offset + got >= to || got <= overlap ? got : got - overlap;
    }
    return std::nullopt;
}

}  // namespace bildfang
