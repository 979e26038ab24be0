#include "scan/page_scanner.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/failure.h"
#include "platform/text.h"
#include "scan/html5_scanner.h"
#include "scan/link_scanner.h"

namespace bildfang {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr std::string_view kClosingTag = "</html>";

// The byte-window scanner ends its scan at the first "</html>" in any letter case wherever it
// stands, whatever the links around it: finding it is a plain search.
std::optional<std::uint64_t> first_closing_tag_text(ByteSource& source, std::uint64_t length) {
    // The chunk is read after the last bytes of the one before, which may begin the tag.
    constexpr std::size_t kCarried = kClosingTag.size() - 1;
    std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kCarried + kChunkBytes);
    std::size_t carried = 0;
    std::uint64_t offset = 0;
    while (offset < length) {
        break_check();
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, length - offset));
        const std::size_t got = source.read(offset, buffer.get() + carried, want);
        if (got == 0) fail(ErrorNumber::kDeviceIoError);
        const std::size_t held = carried + got;
        const char* const bytes = buffer.get();
        for (std::size_t i = 0; i + kClosingTag.size() <= held; ++i) {
            const void* lt = std::memchr(bytes + i, '<', held - i);
            if (lt == nullptr) break;
            i = static_cast<std::size_t>(static_cast<const char*>(lt) - bytes);
            if (i + kClosingTag.size() > held) break;
            const bool found =
                std::equal(kClosingTag.begin(), kClosingTag.end(), bytes + i,
                           [](char want_byte, char byte) { return lower_case(byte) == want_byte; });
            // Position of the tag's last byte, counted from 1.
            if (found) return offset + got - held + i + kClosingTag.size();
        }
        carried = std::min(kCarried, held);
        std::memmove(buffer.get(), bytes + held - carried, carried);
        offset += got;
    }
    return std::nullopt;
}

class ByteWindowScanner final : public PageScanner {
  public:
    void start_of_page() override { scanner_.start_of_page(); }
    std::optional<std::uint64_t> scan_page(ByteSource& source, std::uint64_t length,
                                           ScanOutput& output) override {
        return scanner_.scan_page(source, length, output);
    }
    std::optional<std::uint64_t> find_closing_tag(ByteSource& source,
                                                  std::uint64_t length) override {
        return first_closing_tag_text(source, length);
    }
    int register_count() const override { return scanner_.register_count(); }

  private:
    LinkScanner scanner_;  // its link state and caption text carry over from page to page
};

}  // namespace

std::unique_ptr<PageScanner> make_page_scanner(ScanMode mode) {
    if (mode == ScanMode::kHtml5) return std::make_unique<Html5Scanner>();
    return std::make_unique<ByteWindowScanner>();
}

}  // namespace bildfang
