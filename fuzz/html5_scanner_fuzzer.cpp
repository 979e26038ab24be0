// The tag scanner of --html5 over any bytes, read whole and one byte at a time. Checks what holds
// for every page: both reads give the same results, the closing tag search finds the position the
// scan ends at, one "#" and one image block per distinct image link, at most 600 of them, link
// lines never empty and without white space at either end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "scan/html5_scanner.h"
#include "scan/scan_test_support.h"

namespace {

using bildfang::ErrorNumber;
using bildfang::testing::OneByteAtATime;
using bildfang::testing::RecordingOutput;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

struct Scan {
    RecordingOutput output;
    std::optional<std::uint64_t> end;
    int register_count = 0;
    int failure = 0;
};

Scan scan(bildfang::ByteSource& source, std::uint64_t length) {
    bildfang::Html5Scanner scanner;
    Scan result;
    scanner.start_of_page();
    try {
        result.end = scanner.scan_page(source, length, result.output);
    } catch (const bildfang::fuzz::RunFailure& failure) {
        result.failure = static_cast<int>(failure.number);
    }
    result.register_count = scanner.register_count();
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bildfang::fuzz::trap_failures();
    const std::string page(reinterpret_cast<const char*>(data), size);
    bildfang::testing::MemoryPage whole(page);
    OneByteAtATime single(page);
    const Scan chunked = scan(whole, page.size());
    const Scan bytewise = scan(single, page.size());
    FUZZ_CHECK(chunked.end == bytewise.end && chunked.failure == bytewise.failure);
    FUZZ_CHECK(chunked.output.marks == bytewise.output.marks);
    FUZZ_CHECK(chunked.output.link_lines == bytewise.output.link_lines);
    FUZZ_CHECK(chunked.output.blocks == bytewise.output.blocks);

    if (chunked.failure != 0) {
        // Only a full register or a text too long may end a scan.
        FUZZ_CHECK(chunked.failure == static_cast<int>(ErrorNumber::kSubscriptOutOfRange) ||
                   chunked.failure == static_cast<int>(ErrorNumber::kIllegalFunctionCall));
        return 0;
    }
    bildfang::Html5Scanner finder;
    FUZZ_CHECK(finder.find_closing_tag(whole, page.size()) == chunked.end);
    if (chunked.end) FUZZ_CHECK(*chunked.end >= 7 && *chunked.end <= page.size());

    std::size_t hashes = 0;
    for (char mark : chunked.output.marks) {
        FUZZ_CHECK(mark == '*' || mark == '#');
        if (mark == '#') ++hashes;
    }
    FUZZ_CHECK(hashes == chunked.output.blocks.size());
    FUZZ_CHECK(static_cast<int>(chunked.output.blocks.size()) == chunked.register_count);
    FUZZ_CHECK(chunked.register_count <= 600);
    for (std::size_t i = 0; i < chunked.output.blocks.size(); ++i) {
        FUZZ_CHECK(chunked.output.blocks[i].register_count == static_cast<int>(i) + 1);
    }
    for (const std::string& line : chunked.output.link_lines) {
        FUZZ_CHECK(!line.empty() && !is_space(line.front()) && !is_space(line.back()));
    }
    return 0;
}
