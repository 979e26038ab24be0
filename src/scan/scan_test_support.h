// A scan output that records everything, a page held in memory and one handed out a byte at a
// time, for the scanner's tests.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "scan/scan_output.h"

namespace bildfang::testing {

struct ImageBlock {
    std::string link;
    std::string caption;
    int register_count;
    bool operator==(const ImageBlock&) const = default;
};

class RecordingOutput final : public ScanOutput {
  public:
    void write_mark(char mark) override { marks += mark; }
    void write_link_line(std::string_view link_text) override {
        link_lines.emplace_back(link_text);
    }
    void add_image_block(std::string_view link, std::string_view caption, int count) override {
        blocks.push_back({std::string(link), std::string(caption), count});
    }
    std::string marks;
    std::vector<std::string> link_lines;
    std::vector<ImageBlock> blocks;
};

class MemoryPage final : public ByteSource {
  public:
    explicit MemoryPage(std::string bytes) : bytes_(std::move(bytes)) {}
    std::size_t read(std::uint64_t offset, char* data, std::size_t count) override {
        if (offset >= bytes_.size()) return 0;
        std::size_t n = std::min<std::size_t>(count, bytes_.size() - offset);
        std::memcpy(data, bytes_.data() + offset, n);
        ++reads;
        return n;
    }
    std::uint64_t length() const { return bytes_.size(); }
    int reads = 0;

  private:
    std::string bytes_;
};

// Hands out one byte per read: the scanner then meets every byte at a chunk's end, where it
// cannot look ahead or pass over a run of bytes, as a byte-by-byte scanner would.
class OneByteAtATime final : public ByteSource {
  public:
    explicit OneByteAtATime(const std::string& bytes) : bytes_(bytes) {}
    std::size_t read(std::uint64_t offset, char* data, std::size_t count) override {
        if (offset >= bytes_.size() || count == 0) return 0;
        *data = bytes_[offset];
        return 1;
    }

  private:
    const std::string& bytes_;
};

}  // namespace bildfang::testing
