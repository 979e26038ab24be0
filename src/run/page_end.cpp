#include "run/page_end.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "pages/earlier_footers.h"
#include "pages/footer_text.h"
#include "platform/failure.h"
#include "platform/text.h"

namespace bildfang {
namespace {

// How much of what stands before the closing tag is looked at in one piece: more than one footer
// line, so that each step back over a stack of them gets past at least one.
constexpr std::size_t kTailWindowBytes = 4 * kFooterLineLimitBytes;

void read_exactly(ByteSource& page, std::uint64_t offset, char* data, std::size_t count) {
    while (count > 0) {
        const std::size_t got = page.read(offset, data, count);
        if (got == 0) fail(ErrorNumber::kDeviceIoError);  // the page got shorter
        offset += got;
        data += got;
        count -= got;
    }
}

// Where the footer lines that end the bytes before `end` begin; `end` when there are none.
std::uint64_t earlier_footers_before(ByteSource& page, std::uint64_t end) {
    // Every footer line ends as the tool wrote it; a page without one costs this look alone.
    const std::string_view closing = footer_text::kClosing;
    if (end < closing.size()) return end;
    char last[16];
    read_exactly(page, end - closing.size(), last, closing.size());
    if (std::string_view(last, closing.size()) != closing) return end;

    std::vector<char> window(
        static_cast<std::size_t>(std::min<std::uint64_t>(end, kTailWindowBytes)));
    std::uint64_t start = end;
    for (;;) {
        const std::uint64_t window_begin = end - std::min<std::uint64_t>(end, window.size());
        const auto size = static_cast<std::size_t>(end - window_begin);
        read_exactly(page, window_begin, window.data(), size);
        const std::size_t found = earlier_footers_start(std::string_view(window.data(), size));
        if (found == size) return start;
        start = window_begin + found;
        // A footer line before this one would lie wholly in the window, unless the stack reaches
        // so close to the window's beginning that it may go on before it.
        if (window_begin == 0 || found >= kFooterLineLimitBytes) return start;
        end = start;
    }
}

// The bytes of the line end right after the tag that closed a footer line: CR LF or LF.
std::uint64_t line_end_after(ByteSource& page, std::uint64_t offset, std::uint64_t length) {
    char next[2] = {0, 0};
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(length - offset, 2));
    read_exactly(page, offset, next, count);
    if (count >= 1 && next[0] == '\n') return 1;
    if (count == 2 && next[0] == '\r' && next[1] == '\n') return 2;
    return 0;
}

// Where a "</html>" begins that ends the page, alone or followed by CR LF or LF, as a footer line
// written after a page's last byte ends it; nullopt when the page does not end so.
std::optional<std::uint64_t> closing_tag_at_end(ByteSource& page, std::uint64_t length) {
    constexpr std::string_view kTag = kClosingTag;
    char last[9];
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(length, sizeof last));
    read_exactly(page, length - count, last, count);
    std::string_view tail(last, count);
    if (tail.ends_with("\r\n")) {
        tail.remove_suffix(2);
    } else if (tail.ends_with('\n')) {
        tail.remove_suffix(1);
    }
    if (tail.size() < kTag.size()) return std::nullopt;
    const std::string_view tag = tail.substr(tail.size() - kTag.size());
    for (std::size_t i = 0; i < kTag.size(); ++i) {
        if (lower_case(tag[i]) != kTag[i]) return std::nullopt;
    }
    return length - (count - tail.size()) - kTag.size();
}

// Whether the fixed text of every footer line stands in `bytes`. memchr skips to each place of
// its one capital O, a byte that pages hold few of: several times faster than memmem. Bytes full
// of them go on with memmem, so that none are much slower than that.
bool holds_count_text(std::string_view bytes) {
    constexpr std::string_view text = footer_text::kCountFollows;
    constexpr std::size_t kAnchor = text.find('O');
    static_assert(kAnchor != std::string_view::npos);
    if (bytes.size() < text.size()) return false;
    const char* const begin = bytes.data();
    const char* const last = begin + (bytes.size() - text.size()) + kAnchor;  // the last anchor
    std::size_t candidates = 0;
    for (const char* at = begin + kAnchor; at <= last; ++at) {
        at = static_cast<const char*>(::memchr(at, text[kAnchor], last - at + 1));
        if (at == nullptr) return false;
        if (std::memcmp(at - kAnchor, text.data(), text.size()) == 0) return true;
        if (++candidates > 16 + static_cast<std::size_t>(at - begin) / 64) {
            const char* const from = at - kAnchor + 1;
            return ::memmem(from, bytes.size() - static_cast<std::size_t>(from - begin),
                            text.data(), text.size()) != nullptr;
        }
    }
    return false;
}

// Whether the page holds the fixed text that every footer line of this tool has, anywhere. Looked
// at where the page is held in memory; else read in chunks that overlap by the text's length less
// one, so that none across a border is missed.
bool holds_footer_text(ByteSource& page, std::uint64_t length) {
    const std::string_view text = footer_text::kCountFollows;
    if (length <= std::numeric_limits<std::size_t>::max()) {
        const std::string_view held = page.held(0, static_cast<std::size_t>(length));
        if (held.size() == length) return holds_count_text(held);
    }
    constexpr std::size_t kChunkBytes = 64 * 1024;
    // Read into without being set first, as the scan's own buffers are.
    const std::unique_ptr<char[]> chunk = std::make_unique_for_overwrite<char[]>(kChunkBytes);
    std::uint64_t offset = 0;
    while (offset < length) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, length - offset));
        read_exactly(page, offset, chunk.get(), want);
        if (holds_count_text({chunk.get(), want})) return true;
        if (offset + want >= length) break;
        offset += want - (text.size() - 1);
    }
    return false;
}

// Where a page keeps its bytes to, of the earlier footers that stand from `lowest` up to its
// closing tag: the first footer's start where the footer line this run writes would end the page
// in this way of reading, so that a later run drops it there again; else the tag's begin. Where a
// footer stands in a quoted value or a comment that only its own bytes close, the line put in its
// place would not end the page, and the footers from there on stay.
std::uint64_t kept_before_footers(ByteSource& page, std::uint64_t lowest, const ClosingTag& tag,
                                  TagAfterText* tag_after, std::string_view footer_line) {
    if (tag_after == nullptr) return lowest;
    std::vector<char> line;
    std::uint64_t at = lowest;
    while (at < tag.begin && !tag_after->ends_page(at, footer_line)) {
        line.resize(static_cast<std::size_t>(
            std::min<std::uint64_t>(tag.begin - at, kFooterLineLimitBytes)));
        read_exactly(page, at, line.data(), line.size());
        const std::size_t footer = footer_line_length(std::string_view(line.data(), line.size()));
        if (footer == 0) fail(ErrorNumber::kDeviceIoError);  // the page changed since it was read
        at += footer;
    }
    return at;
}

// The page's kept bytes, then its closing tag: the page as it reads without the footer lines that
// stood between them.
class KeptBytesThenTag final : public ByteSource {
  public:
    KeptBytesThenTag(ByteSource& page, std::uint64_t kept, ClosingTag tag)
        : page_(page), kept_(kept), tag_(tag) {}

    std::uint64_t length() const { return kept_ + (tag_.end - tag_.begin); }

    std::size_t read(std::uint64_t offset, char* data, std::size_t count) override {
        std::size_t done = 0;
        if (offset < kept_) {
            done = static_cast<std::size_t>(std::min<std::uint64_t>(count, kept_ - offset));
            read_exactly(page_, offset, data, done);
        }
        const std::uint64_t in_tag = offset + done - kept_;
        const std::uint64_t tag_size = tag_.end - tag_.begin;
        if (done == count || in_tag >= tag_size) return done;
        const auto more =
            static_cast<std::size_t>(std::min<std::uint64_t>(count - done, tag_size - in_tag));
        read_exactly(page_, tag_.begin + in_tag, data + done, more);
        return done + more;
    }
    std::string_view held(std::uint64_t offset, std::size_t count) override {
        return offset + count <= kept_ ? page_.held(offset, count) : std::string_view();
    }

  private:
    ByteSource& page_;
    std::uint64_t kept_;
    ClosingTag tag_;
};

}  // namespace

PageEnd find_page_end(ByteSource& page, std::uint64_t length, ClosingTagFinder& closing_tags,
                      std::string_view footer_line) {
    const std::optional<ClosingTag> tag = closing_tags.find(page, length);
    if (!tag) {
        // Footer lines at the very end of a page without a closing tag go as they would before
        // one, so that the page keeps only what it held before them.
        const std::uint64_t at_end = earlier_footers_before(page, length);
        if (at_end != length) return PageEnd{at_end, PageCut{at_end, std::nullopt}, std::nullopt};
        // A closing tag that this way of reading does not see (one inside a script that a
        // browser never sees closed) left an earlier run's footer line after the page's last
        // byte, where a page without a closing tag gets it: then the page ends with that line.
        if (const std::optional<std::uint64_t> end_tag = closing_tag_at_end(page, length)) {
            const std::uint64_t footers = earlier_footers_before(page, *end_tag);
            if (footers != *end_tag)
                return PageEnd{footers, PageCut{footers, std::nullopt}, std::nullopt};
        }
        // A page without a closing tag keeps every byte; the footer follows them.
        return PageEnd{length, PageCut{length, std::nullopt}, std::nullopt};
    }
    // The scan of a page without earlier footers ends at the closing tag by itself.
    const PageEnd without_footers{length, PageCut{tag->begin, tag->end}, std::nullopt};
    const std::uint64_t lowest = earlier_footers_before(page, tag->begin);
    if (lowest == tag->begin) return without_footers;
    const std::unique_ptr<TagAfterText> tag_after = closing_tags.tag_after_text(page);
    const std::uint64_t footers =
        kept_before_footers(page, lowest, *tag, tag_after.get(), footer_line);
    if (footers == tag->begin) return without_footers;
    const std::uint64_t rest = tag->end + line_end_after(page, tag->end, length);
    // The scan reads the closing tag after the kept bytes where the tag would end the page
    // there, had the footers never stood before it: so what the scan leaves for the next page
    // (a caption collected up to the tag) is what it leaves after the page without them, which
    // is what a second run over the page that this run writes sees.
    char tag_bytes[kClosingTag.size()];
    read_exactly(page, tag->begin, tag_bytes, sizeof tag_bytes);
    const bool tag_ends_kept =
        !tag_after || tag_after->ends_page(footers, std::string_view(tag_bytes, sizeof tag_bytes));
    return PageEnd{footers, PageCut{footers, rest},
                   tag_ends_kept ? tag : std::optional<ClosingTag>()};
}

PageEnd scan_to_page_end(ByteSource& page, std::uint64_t length, PageScanner& scanner,
                         ScanOutput& output, const FooterValues& footer) {
    if (!holds_footer_text(page, length)) {
        const std::optional<std::uint64_t> end = scanner.scan_page(page, length, output);
        constexpr std::uint64_t kTagBytes = kClosingTag.size();
        if (!end) return PageEnd{length, PageCut{length, std::nullopt}, std::nullopt};
        return PageEnd{length, PageCut{*end - kTagBytes, *end}, std::nullopt};
    }
    const PageEnd page_end = find_page_end(page, length, scanner, footer_line(footer));
    if (page_end.tag_after_kept) {
        KeptBytesThenTag without_footers(page, page_end.scan_length, *page_end.tag_after_kept);
        scanner.scan_page(without_footers, without_footers.length(), output);
    } else {
        scanner.scan_page(page, page_end.scan_length, output);
    }
    return page_end;
}

}  // namespace bildfang
