#include "listing/listing_reader.h"

#include "platform/site/work_files.h"
#include "platform/text.h"

namespace bildfang {
namespace {

constexpr std::string_view kHeaderPhrase = "verzeichnis von ";
constexpr std::string_view kDirectoryMarker = "<dir>";
constexpr std::size_t kTimeColonIndex = 40;  // column 41
constexpr std::size_t kLongNameIndex = 44;   // column 45

}  // namespace

bool quotable_in_command_line(std::string_view text) {
    for (char c : text) {
        if (c == kDoubleQuote || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

std::optional<std::string> ListingReader::take_line(std::string_view raw_line) {
    const std::string line = lower_case(raw_line);

    // The header test runs on every line, entry lines included.
    if (std::size_t at = line.find(kHeaderPhrase); at != std::string::npos) {
        listing_directory_ = line.substr(at + kHeaderPhrase.size());
    }

    if (line.size() <= kTimeColonIndex || line[kTimeColonIndex] != ':') return std::nullopt;
    if (line.find(kDirectoryMarker) != std::string::npos) return std::nullopt;
    // No DOS 7 listing has an entry line without its name; such a line names no page.
    if (line.size() <= kLongNameIndex) return std::nullopt;

    std::string name = line.substr(kLongNameIndex);
    if (name.starts_with(work_files::kImagePagePrefix)) return std::nullopt;
    if (!quotable_in_command_line(name) || !quotable_in_command_line(listing_directory_)) {
        return std::nullopt;
    }
    return name;
}

}  // namespace bildfang
