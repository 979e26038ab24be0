#include "scan/page_scanner.h"

#include "platform/text.h"
#include "scan/html5_scanner.h"
#include "scan/link_scanner.h"

namespace bildfang {
namespace {

class ByteWindowScanner final : public PageScanner {
  public:
    void start_of_page() override { scanner_.start_of_page(); }
    std::optional<std::uint64_t> scan_page(ByteSource& source, std::uint64_t length,
                                           ScanOutput& output) override {
        return scanner_.scan_page(source, length, output);
    }
    std::optional<std::uint64_t> find_closing_tag(ByteSource& source,
                                                  std::uint64_t length) override {
        // The scanner ends its scan at the first "</html>" in any letter case wherever it
        // stands, whatever the links around it: finding it is a plain search.
        const std::optional<ClosingTag> tag = closing_tags_.find(source, length);
        return tag ? std::optional<std::uint64_t>(tag->end) : std::nullopt;
    }
    int register_count() const override { return scanner_.register_count(); }

  private:
    LinkScanner scanner_;  // its link state and caption text carry over from page to page
    FirstClosingTag closing_tags_;
};

}  // namespace

std::optional<ClosingTag> PageScanner::find(ByteSource& page, std::uint64_t length) {
    const std::optional<std::uint64_t> end = find_closing_tag(page, length);
    if (!end) return std::nullopt;
    // "</html>", the only closing tag either way counts.
    constexpr std::uint64_t kTagBytes = kClosingTag.size();
    return ClosingTag{*end - kTagBytes, *end};
}

std::unique_ptr<PageScanner> make_page_scanner(ScanMode mode) {
    if (mode == ScanMode::kHtml5) return std::make_unique<Html5Scanner>();
    return std::make_unique<ByteWindowScanner>();
}

}  // namespace bildfang
