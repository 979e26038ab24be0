// The byte-by-byte link scanner: three sliding windows watch for "<a href=", "alt=", "</a>" and
// "</html>", and a four-state machine decides where each byte of a link goes. Its values live for
// the whole run; start_of_page() resets only the per-page ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "scan/chunk_reader.h"
#include "scan/link_register.h"
#include "scan/scan_output.h"

namespace bildfang {

enum class LinkState { kAddress, kAttributes, kContent, kComplete };

class LinkScanner {
  public:
    LinkScanner();

    // Empties the tag and end windows and the address text, clears the inside-link flag and the
    // link register. The link state, the caption text and the flags of a link keep their values.
    void start_of_page();

    // Runs the byte steps for the bytes 1 to length of the source, in order, with link completion
    // inside the byte that closes a link. Returns the position (counted from 1) of the last byte of
    // the first "</html>", or nullopt when the scan reached the end.
    std::optional<std::uint64_t> scan_page(ByteSource& source, std::uint64_t length,
                                           ScanOutput& output);

    const LinkRegister& link_register() const { return register_; }
    int register_count() const { return register_.count(); }

  private:
    void handle_link_byte(char byte, ScanOutput& output);
    // Takes the leading bytes that the link's present state only adds to a text, none of them a
    // "<", as the byte steps would; returns how many (0: the first needs its own step).
    std::size_t take_link_run(const char* bytes, std::size_t count);
    void start_link();
    void complete(ScanOutput& output);
    // The byte steps over one chunk; where the first "</html>" ends in it, counted from 1.
    std::optional<std::size_t> scan_chunk(const char* chunk, std::size_t got, ScanOutput& output);

    // Windows hold lower-cased bytes, newest in the lowest byte; an empty place holds 0, which
    // none of the fixed texts contains.
    std::uint64_t tag_window_ = 0;      // the last 8 bytes
    std::uint64_t end_window_ = 0;      // the last 7 bytes
    std::uint32_t content_window_ = 0;  // the last 4 content bytes
    std::uint8_t lt_reach_ = 0;         // bytes still to come that a recent "<" may begin a text in
    bool inside_link_ = false;
    bool quote_seen_ = false;
    bool caption_on_ = false;
    LinkState state_ = LinkState::kAddress;
    std::string address_text_;
    std::string caption_text_;
    LinkRegister register_;
    ChunkBuffer chunk_;
};

}  // namespace bildfang
