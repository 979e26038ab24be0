#include "scan/closing_tag.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/failure.h"
#include "platform/text.h"

namespace bildfang {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

// The offset in [0, count) of the first "</html>" that lies wholly in the bytes, or count.
std::size_t first_tag_in(const char* bytes, std::size_t count) {
    const std::size_t last_begin = count < kClosingTag.size() ? 0 : count - kClosingTag.size() + 1;
    std::size_t at = 0;
    while (at < last_begin) {
        const void* lt = std::memchr(bytes + at, '<', last_begin - at);
        if (lt == nullptr) break;
        at = static_cast<std::size_t>(static_cast<const char*>(lt) - bytes);
        std::size_t i = 1;
        while (i < kClosingTag.size() && lower_case(bytes[at + i]) == kClosingTag[i]) ++i;
        if (i == kClosingTag.size()) return at;
        ++at;
    }
    return count;
}

}  // namespace

std::optional<ClosingTag> FirstClosingTag::find(ByteSource& page, std::uint64_t length) {
    if (!chunk_) chunk_ = std::make_unique_for_overwrite<char[]>(kChunkBytes);
    char* const chunk = chunk_.get();
    // Each chunk after the first begins with the last bytes of the one before, so that a tag
    // across their border is seen whole.
    constexpr std::size_t kOverlap = kClosingTag.size() - 1;
    std::uint64_t offset = 0;
    while (offset < length) {
        break_check();
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, length - offset));
        const std::size_t got = page.read(offset, chunk, want);
        if (got == 0) fail(ErrorNumber::kDeviceIoError);  // the source ended before its length
        const std::size_t at = first_tag_in(chunk, got);
        if (at != got) return ClosingTag{offset + at, offset + at + kClosingTag.size()};
        if (offset + got >= length || got <= kOverlap) {
            offset += got;
        } else {
            offset += got - kOverlap;
        }
    }
    return std::nullopt;
}

}  // namespace bildfang
