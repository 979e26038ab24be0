#include "scan/link_scanner.h"

#include <cstring>

#include "platform/text.h"
#include "scan/chunk_reader.h"
#include "scan/link_completion.h"

namespace bildfang {
namespace {

constexpr std::uint64_t window_of(std::string_view text) {
    std::uint64_t window = 0;
    for (char c : text) window = (window << 8) | static_cast<unsigned char>(c);
    return window;
}

constexpr std::uint64_t kLinkStart = window_of("<a href=");
constexpr std::uint64_t kPageEnd = window_of(kClosingTag);
constexpr std::uint64_t kEndWindowMask = (std::uint64_t{1} << 56) - 1;
constexpr std::uint32_t kAltMark = static_cast<std::uint32_t>(window_of("alt="));
constexpr std::uint32_t kLinkEnd = static_cast<std::uint32_t>(window_of("</a>"));
constexpr std::uint32_t kFreshContentWindow = static_cast<std::uint32_t>(window_of("xxxx"));

// How many bytes after a "<" can still complete "<a href=" or "</html>".
constexpr std::uint8_t kLtReach = 7;

// Whether the byte after a "<" may go on to "<a href=" or "</html>".
constexpr bool may_follow_lt(char c) {
    return c == 'a' || c == 'A' || c == '/';
}

}  // namespace

LinkScanner::LinkScanner() {
    address_text_.reserve(kTextLimitBytes);
    caption_text_.reserve(kTextLimitBytes);
}

void LinkScanner::start_of_page() {
    tag_window_ = 0;
    end_window_ = 0;
    lt_reach_ = 0;
    address_text_.clear();
    inside_link_ = false;
    register_.reset();
}

void LinkScanner::start_link() {
    address_text_.clear();
    inside_link_ = true;
    quote_seen_ = false;
    state_ = LinkState::kAddress;
    content_window_ = kFreshContentWindow;
}

void LinkScanner::handle_link_byte(char byte, ScanOutput& output) {
    switch (state_) {
        case LinkState::kAddress:
            if (!quote_seen_) {
                if (byte == kDoubleQuote) {
                    quote_seen_ = true;
                } else if (byte == kBlank) {
                    state_ = LinkState::kAttributes;
                }
            } else if (byte == kDoubleQuote) {
                state_ = LinkState::kAttributes;
            }
            append_text(address_text_, byte);
            break;
        case LinkState::kAttributes:
            caption_on_ = false;
            if (byte == '>') {
                state_ = LinkState::kContent;
            } else {
                append_text(address_text_, byte);
            }
            break;
        case LinkState::kContent:
            if (caption_on_) append_text(caption_text_, byte);
            content_window_ = (content_window_ << 8) | static_cast<unsigned char>(lower_case(byte));
            if (content_window_ == kAltMark) {
                output.write_mark('*');
                caption_text_.clear();
                caption_on_ = true;
            } else if (content_window_ == kLinkEnd) {
                state_ = LinkState::kComplete;
            }
            break;
        case LinkState::kComplete:
            break;  // ended within the byte that set it
    }
}

// The length of the leading bytes that are none of the `stops`, nor a "<".
template <std::size_t N>
std::size_t plain_run(const char* bytes, std::size_t count, const char (&stops)[N]) {
    for (std::size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        if (c == '<') return i;
        for (std::size_t k = 0; k + 1 < N; ++k) {
            if (c == stops[k]) return i;
        }
    }
    return count;
}

std::size_t LinkScanner::take_link_run(const char* bytes, std::size_t count) {
    std::size_t run = 0;
    switch (state_) {
        case LinkState::kAddress:
            run = quote_seen_ ? plain_run(bytes, count, "\"") : plain_run(bytes, count, "\" ");
            append_text(address_text_, std::string_view(bytes, run));
            break;
        case LinkState::kAttributes:
            run = plain_run(bytes, count, ">");
            if (run != 0) caption_on_ = false;
            append_text(address_text_, std::string_view(bytes, run));
            break;
        case LinkState::kContent:
            // Only a "=" can complete "alt=" here, and without a "<" nothing completes "</a>".
            run = plain_run(bytes, count, "=");
            if (caption_on_) append_text(caption_text_, std::string_view(bytes, run));
            for (std::size_t i = run > 4 ? run - 4 : 0; i < run; ++i) {
                content_window_ =
                    (content_window_ << 8) | static_cast<unsigned char>(lower_case(bytes[i]));
            }
            break;
        case LinkState::kComplete:
            break;
    }
    return run;
}

void LinkScanner::complete(ScanOutput& output) {
    complete_byte_window_link(address_text_, caption_text_, register_, output);
    address_text_.clear();
    caption_text_.clear();
    inside_link_ = false;
    caption_on_ = false;
    state_ = LinkState::kAddress;
}

std::optional<std::uint64_t> LinkScanner::scan_page(ByteSource& source, std::uint64_t length,
                                                    ScanOutput& output) {
    return read_chunks(source, 0, length, chunk_,
                       [this, &output](const char* chunk, std::size_t got) {
                           return scan_chunk(chunk, got, output);
                       });
}

std::optional<std::size_t> LinkScanner::scan_chunk(const char* chunk, std::size_t got,
                                                   ScanOutput& output) {
    for (std::size_t i = 0; i < got; ++i) {
        if (!inside_link_ && lt_reach_ == 0) {
            // Outside a link the windows wait for "<a href=" or "</html>", and no "<" is in
            // them: the bytes up to the next "<" cannot matter, and skipping them leaves the
            // windows as they would be then, as good as empty.
            const void* next_lt = std::memchr(chunk + i, '<', got - i);
            const std::size_t stop =
                next_lt == nullptr ? got : static_cast<const char*>(next_lt) - chunk;
            if (stop != i) {
                tag_window_ = 0;
                end_window_ = 0;
                i = stop;
                if (i == got) break;
            }
        }
        if (inside_link_ && lt_reach_ == 0) {
            // Inside a link, bytes that change no state go to their text in one piece; with
            // no "<" among them the windows are as good as empty after them.
            const std::size_t taken = take_link_run(chunk + i, got - i);
            if (taken != 0) {
                tag_window_ = 0;
                end_window_ = 0;
                i += taken;
                if (i == got) break;
            }
        }
        const char byte = chunk[i];
        // Outside a link a "<" that is followed by neither "a" nor "/" can begin neither
        // text: it leaves the windows as good as empty, and the skip goes on after it.
        if (byte == '<' && !inside_link_ && i + 1 < got && !may_follow_lt(chunk[i + 1])) {
            tag_window_ = 0;
            end_window_ = 0;
            lt_reach_ = 0;
            continue;
        }
        lt_reach_ = byte == '<' ? kLtReach : lt_reach_ - (lt_reach_ != 0);
        const auto lowered = static_cast<unsigned char>(lower_case(byte));
        tag_window_ = (tag_window_ << 8) | lowered;
        end_window_ = ((end_window_ << 8) | lowered) & kEndWindowMask;
        if (inside_link_) handle_link_byte(byte, output);
        // The "=" that completes "<a href=" was handled above under the link open before.
        if (tag_window_ == kLinkStart) start_link();
        if (end_window_ == kPageEnd) return i + 1;
        if (state_ == LinkState::kComplete) complete(output);
    }
    return std::nullopt;
}

}  // namespace bildfang
