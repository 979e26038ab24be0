#include "scan/closing_tag.h"

#include <cstring>
#include <string_view>

#include "platform/text.h"
#include "scan/chunk_reader.h"

namespace bildfang {
namespace {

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
    // A tag across the border of two chunks is seen whole in the second.
    const std::optional<std::uint64_t> end = read_chunks(
        page, 0, length, chunk_,
        [](const char* bytes, std::size_t count) -> std::optional<std::size_t> {
            const std::size_t at = first_tag_in(bytes, count);
            if (at == count) return std::nullopt;
            return at + kClosingTag.size();
        },
        kClosingTag.size() - 1);
    if (!end) return std::nullopt;
    return ClosingTag{*end - kClosingTag.size(), *end};
}

}  // namespace bildfang
