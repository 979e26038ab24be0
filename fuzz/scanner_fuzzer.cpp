// The link scanner with link completion over any bytes, as two pages scanned one after the other
// (the link state and the caption text carry over). Checks what holds for every page: the end
// position names the first "</html>", one "#" and one image block per distinct image link, at
// most 600 of them, link lines never empty and without a blank.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "scan/link_scanner.h"
#include "scan/scan_test_support.h"

namespace {

using bildfang::ErrorNumber;

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
}

void scan_one(bildfang::LinkScanner& scanner, const std::string& page) {
    bildfang::testing::MemoryPage source(page);
    bildfang::testing::RecordingOutput output;
    scanner.start_of_page();
    std::optional<std::uint64_t> end;
    try {
        end = scanner.scan_page(source, source.length(), output);
    } catch (const bildfang::fuzz::RunFailure& failure) {
        // Only a full register or a text too long may end a scan.
        FUZZ_CHECK(failure.number == ErrorNumber::kSubscriptOutOfRange ||
                   failure.number == ErrorNumber::kIllegalFunctionCall);
        if (failure.number == ErrorNumber::kSubscriptOutOfRange) {
            FUZZ_CHECK(output.blocks.size() == 600);
        }
        return;
    }
    const std::string lowered = lower(page);
    const std::size_t first_end = lowered.find("</html>");
    if (end) {
        FUZZ_CHECK(first_end != std::string::npos && *end == first_end + 7);
    } else {
        FUZZ_CHECK(first_end == std::string::npos);
    }
    std::size_t hashes = 0;
    for (char mark : output.marks) {
        FUZZ_CHECK(mark == '*' || mark == '#');
        if (mark == '#') ++hashes;
    }
    FUZZ_CHECK(hashes == output.blocks.size());
    FUZZ_CHECK(static_cast<int>(output.blocks.size()) == scanner.register_count());
    FUZZ_CHECK(scanner.register_count() <= 600);
    for (std::size_t i = 0; i < output.blocks.size(); ++i) {
        FUZZ_CHECK(output.blocks[i].register_count == static_cast<int>(i) + 1);
    }
    for (const std::string& line : output.link_lines) {
        FUZZ_CHECK(!line.empty());
        FUZZ_CHECK(line.find(' ') == std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bildfang::fuzz::trap_failures();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    bildfang::LinkScanner scanner;
    const std::size_t half = bytes.size() / 2;
    scan_one(scanner, bytes.substr(0, half));
    scan_one(scanner, bytes.substr(half));
    return 0;
}
