// The listing reader over any lines. A page name it yields is never empty, lower case, never
// begins with "!!", and it and the listing directory could stand between the double quotes of a
// command line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "listing/listing_reader.h"
#include "platform/interpreter/text_sort.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bildfang::fuzz::trap_failures();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    bildfang::ListingReader reader;
    for (const std::string& line : bildfang::interpreter::read_text_lines(bytes)) {
        std::optional<std::string> name;
        try {
            name = reader.take_line(line);
        } catch (const bildfang::fuzz::RunFailure& failure) {
            FUZZ_CHECK(failure.number == bildfang::ErrorNumber::kIllegalFunctionCall);
            continue;
        }
        if (!name) continue;
        FUZZ_CHECK(!name->empty());
        FUZZ_CHECK(!name->starts_with("!!"));
        for (char c : *name) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
        FUZZ_CHECK(bildfang::quotable_in_command_line(*name));
        FUZZ_CHECK(bildfang::quotable_in_command_line(reader.listing_directory()));
        // The name is the line's text from column 45, lower-cased.
        FUZZ_CHECK(line.size() == 44 + name->size());
    }
    return 0;
}
