#include "platform/interpreter/text_sort.h"

#include <algorithm>

namespace bildfang::interpreter {
namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfText = '\x1a';

unsigned char weight(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 'a' && byte <= 'z') ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

}  // namespace

std::vector<std::string> read_text_lines(std::string_view bytes) {
    const std::size_t end_of_text = bytes.find(kEndOfText);
    if (end_of_text != std::string_view::npos) bytes = bytes.substr(0, end_of_text);
    std::vector<std::string> lines;
    std::string line;
    bool line_started = false;
    bool after_carriage_return = false;
    for (const char c : bytes) {
        if (c == '\0') continue;
        if (after_carriage_return) {
            after_carriage_return = false;
            if (c == kLineFeed) continue;
        }
        if (c == kCarriageReturn) {
            lines.push_back(std::move(line));
            line.clear();
            line_started = false;
            after_carriage_return = true;
            continue;
        }
        line.push_back(c);
        line_started = true;
    }
    if (line_started) lines.push_back(std::move(line));
    return lines;
}

bool sorts_before(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const unsigned char wa = weight(a[i]);
        const unsigned char wb = weight(b[i]);
        if (wa != wb) return wa < wb;
    }
    return a.size() < b.size();
}

std::string sort_text(std::string_view bytes) {
    std::vector<std::string> lines = read_text_lines(bytes);
    std::stable_sort(lines.begin(), lines.end(),
                     [](const std::string& a, const std::string& b) { return sorts_before(a, b); });
    std::size_t total = 0;
    for (const std::string& line : lines) total += line.size() + 2;
    std::string sorted;
    sorted.reserve(total);
    for (const std::string& line : lines) {
        sorted += line;
        sorted += "\r\n";
    }
    return sorted;
}

}  // namespace bildfang::interpreter
