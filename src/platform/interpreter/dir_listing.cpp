#include "platform/interpreter/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <utility>

#include "platform/site/ascii_case.h"
#include "platform/site/dos_names.h"
#include "platform/site/held_directories.h"
#include "platform/site/posix_io.h"
#include "platform/site/wildcard.h"

namespace bildfang::interpreter {

// The interpreter stands on the site room: its descriptors, copies and names.
using namespace bildfang::site;
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kSizeFieldColumns = 13;  // columns 14-26; column 13 always stays blank
constexpr std::size_t kTimeColonColumn = 41;
constexpr std::string_view kHeaderPhrase = " Verzeichnis von ";

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

std::string right_aligned(std::string_view text, std::size_t width) {
    std::string field;
    if (text.size() < width) field.assign(width - text.size(), ' ');
    field.append(text);
    return field;
}

std::string left_aligned(std::string_view text, std::size_t width) {
    std::string field(text);
    if (field.size() < width) field.append(width - field.size(), ' ');
    return field;
}

std::string size_field(std::uint64_t size_bytes) {
    std::string text = with_thousands_separators(size_bytes);
    if (text.size() > kSizeFieldColumns) text = std::to_string(size_bytes);
    if (text.size() > kSizeFieldColumns) text = text.substr(text.size() - kSizeFieldColumns);
    return right_aligned(text, kSizeFieldColumns);
}

std::string two_digits(int value) {
    const int clamped = ((value % 100) + 100) % 100;
    return {static_cast<char>('0' + clamped / 10), static_cast<char>('0' + clamped % 10)};
}

std::string date_and_time(const std::tm& time) {
    std::string text = two_digits(time.tm_mday) + '.' + two_digits(time.tm_mon + 1) + '.' +
                       two_digits(time.tm_year + 1900);
    const int hour = std::clamp(time.tm_hour, 0, 23);
    text += ' ';
    text +=
        hour < 10 ? "  " + std::string(1, static_cast<char>('0' + hour)) : ' ' + two_digits(hour);
    text += ':';
    text += two_digits(time.tm_min);
    return text;
}

std::string header_line(std::string directory) {
    // The header's directory is the user's text and may hold ':' anywhere; moving it by a doubled
    // separator keeps the listing reader from taking the header for an entry line.
    const std::size_t colon_index = kTimeColonColumn - 1 - kHeaderPhrase.size();
    while (directory.size() > colon_index && directory[colon_index] == ':') {
        std::size_t separator = std::string::npos;
        for (std::size_t i = colon_index; i-- > 0;) {
            if (is_separator(directory[i])) {
                separator = i;
                break;
            }
        }
        if (separator == std::string::npos) {
            directory.insert(0, "./");
        } else {
            directory.insert(separator, 1, directory[separator]);
        }
    }
    return std::string(kHeaderPhrase) + directory;
}

std::string serial_text(std::uint32_t serial) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X-%04X", static_cast<unsigned>(serial >> 16),
                  static_cast<unsigned>(serial & 0xFFFF));
    return text;
}

void add_line(std::string& listing, std::string_view line) {
    listing.append(line);
    listing.append(kLineEnd);
}

}  // namespace

std::string with_thousands_separators(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back('.');
        text.push_back(digits[i]);
    }
    return text;
}

std::string entry_line(const ListingEntry& entry) {
    std::string line =
        left_aligned(entry.alias.base, 8) + ' ' + left_aligned(entry.alias.extension, 3);
    line += entry.kind == EntryKind::directory ? std::string("   <DIR>      ")
                                               : ' ' + size_field(entry.size_bytes);
    line += "  ";
    line += date_and_time(entry.modified);
    line += ' ';
    line += entry.long_name;
    return line;
}

namespace {

void add_head(std::string& text, const Listing& listing) {
    add_line(text, "");
    add_line(text, " Datentr\x84ger in Laufwerk C: hat keine Bezeichnung");
    add_line(text, " Seriennummer des Datentr\x84gers: " + serial_text(listing.serial_number));
    add_line(text, header_line(listing.directory));
    add_line(text, "");
}

struct Totals {
    std::uint64_t file_count = 0;
    std::uint64_t directory_count = 0;
    std::uint64_t file_bytes = 0;
};

void add_entry(std::string& text, const ListingEntry& entry, Totals& totals) {
    add_line(text, entry_line(entry));
    if (entry.kind == EntryKind::directory) {
        ++totals.directory_count;
    } else {
        ++totals.file_count;
        totals.file_bytes += entry.size_bytes;
    }
}

void add_totals(std::string& text, const Totals& totals, std::uint64_t free_bytes) {
    if (totals.file_count == 0 && totals.directory_count == 0) {
        add_line(text, "Datei nicht gefunden");
        return;
    }
    add_line(text, right_aligned(std::to_string(totals.file_count), 10) + " Datei(en)" +
                       right_aligned(with_thousands_separators(totals.file_bytes), 22) + " Bytes");
    add_line(text, right_aligned(std::to_string(totals.directory_count), 10) + " Verzeichnis(se)" +
                       right_aligned(with_thousands_separators(free_bytes), 16) + " Bytes frei");
}

}  // namespace

std::string format_listing(const Listing& listing) {
    std::string text;
    add_head(text, listing);
    Totals totals;
    for (const ListingEntry& entry : listing.entries) add_entry(text, entry, totals);
    add_totals(text, totals, listing.free_bytes);
    return text;
}

namespace {

// A reader of the listing takes the text after this phrase, wherever a line holds it, as the
// directory of the entries that follow; a file name holding it would move the run to another
// directory (".." or "/etc", say), so such a name is left out like one DOS could not show.
bool names_a_directory_header(std::string_view name) {
    constexpr std::string_view kLowerPhrase = "verzeichnis von ";
    if (name.size() < kLowerPhrase.size()) return false;
    for (std::size_t at = 0; at + kLowerPhrase.size() <= name.size(); ++at) {
        std::size_t i = 0;
        while (i < kLowerPhrase.size()) {
            char c = name[at + i];
            if (ascii::lower(c) != kLowerPhrase[i]) break;
            ++i;
        }
        if (i == kLowerPhrase.size()) return true;
    }
    return false;
}

bool listable_name(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20) return false;
        if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) return false;
    }
    return !names_a_directory_header(name);
}

bool listed_before(const std::string& a, const std::string& b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto fa = static_cast<unsigned char>(ascii::upper(a[i]));
        const auto fb = static_cast<unsigned char>(ascii::upper(b[i]));
        if (fa != fb) return fa < fb;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;  // names that differ only in case, in byte order
}

struct FoundEntry {
    std::string name;
    EntryKind kind;
    std::uint64_t size_bytes;
    std::time_t modified;
};

// The entries `dir` may show; `complete` false when the directory could not be opened or read to
// its end.
std::vector<FoundEntry> listable_entries(const site::FolderState& folder,
                                         const std::string& directory, bool& complete) {
    std::vector<FoundEntry> found;
    DIR* stream = site::open_directory_stream(folder, directory);
    complete = stream != nullptr;
    if (stream == nullptr) return found;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
            complete = errno == 0;
            break;
        }
        const std::string_view name(entry->d_name);
        if (!listable_name(name)) continue;
        struct stat status;
        if (retry_on_interrupt([&] {
                return ::fstatat(::dirfd(stream), entry->d_name, &status, AT_SYMLINK_NOFOLLOW);
            }) != 0) {
            continue;  // gone since readdir saw it
        }
        if (S_ISREG(status.st_mode)) {
            found.push_back({std::string(name), EntryKind::file,
                             static_cast<std::uint64_t>(status.st_size), status.st_mtime});
        } else if (S_ISDIR(status.st_mode)) {
            found.push_back({std::string(name), EntryKind::directory, 0, status.st_mtime});
        }
    }
    ::closedir(stream);
    std::sort(found.begin(), found.end(), [](const FoundEntry& a, const FoundEntry& b) {
        return listed_before(a.name, b.name);
    });
    return found;
}

bool is_directory(const site::FolderState& folder, const std::string& posix_path) {
    struct stat status;
    return retry_on_interrupt([&] { return site::status_of(folder, posix_path, status, 0); }) ==
               0 &&
           S_ISDIR(status.st_mode);
}

std::string without_trailing_separators(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && is_separator(text[end - 1])) --end;
    // The root keeps its separator: it is all there is of it.
    if (end == 0 && !text.empty()) return std::string(text.substr(0, 1));
    return std::string(text.substr(0, end));
}

// A serial number that stays the same for one file system, as a volume's does.
std::uint32_t serial_of(const site::FolderState& folder, const std::string& posix_path) {
    struct stat status;
    if (retry_on_interrupt([&] { return site::status_of(folder, posix_path, status, 0); }) != 0 &&
        retry_on_interrupt([&] { return ::stat(".", &status); }) != 0) {
        return 0;
    }
    const auto device = static_cast<std::uint64_t>(status.st_dev);
    std::uint64_t mixed = device * 0x9E3779B97F4A7C15ull;
    mixed ^= mixed >> 32;
    return static_cast<std::uint32_t>(mixed);
}

std::uint64_t free_bytes_of(const std::string& posix_path) {
    struct statvfs status;
    if (retry_on_interrupt([&] { return ::statvfs(posix_path.c_str(), &status); }) != 0) return 0;
    return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
}

// What a listing shows but its entries, and the entries found with their aliases, in the order
// the listing shows them; the pattern picks those it shows.
struct Listed {
    Listing head;
    // What each entry is, apart from its name: a folder of many pages holds every entry three
    // times over while its listing is made (name, alias and line), so each costs what it must.
    struct Facts {
        EntryKind kind;
        std::uint64_t size_bytes;
        std::time_t modified;
    };
    std::vector<Facts> found;
    std::vector<std::string> names;
    std::vector<site::PackedAlias> aliases;
    std::string_view pattern;
};

Listed look_for_entries(site::FolderState& folder, std::string_view file_specification) {
    // "bildfang noopen *.htm" hands over "  *.htm": the blanks around a specification name
    // nothing, as Windows drops them from names. Unless what is left begins with a directory
    // separator: "noopen/*.htm" with its option word taken out is " /*.htm", which must not
    // become the root directory.
    while (!file_specification.empty() && file_specification.back() == ' ') {
        file_specification.remove_suffix(1);
    }
    std::string_view trimmed = file_specification;
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
    if (trimmed.empty() || !is_separator(trimmed.front())) file_specification = trimmed;
    std::size_t last_separator = file_specification.find_last_of("\\/");
    std::string_view directory_part;
    std::string_view pattern = file_specification;
    if (last_separator != std::string_view::npos) {
        directory_part = file_specification.substr(0, last_separator + 1);
        pattern = file_specification.substr(last_separator + 1);
    }

    Listed listed;
    Listing& listing = listed.head;
    listing.directory = directory_part.empty() ? "." : without_trailing_separators(directory_part);
    struct statx seen {};
    std::optional<std::string> directory =
        directory_part.empty() ? std::optional<std::string>(".")
                               : dos_names::find_existing(folder, directory_part, &seen);

    // A specification without wildcards that names a directory stands for all its entries.
    if (!pattern.empty() && !has_wildcard(pattern)) {
        struct statx named_seen {};
        const std::optional<std::string> named =
            dos_names::find_existing(folder, file_specification, &named_seen);
        if (named && is_directory(folder, *named)) {
            seen = named_seen;
            directory = named;
            listing.directory = without_trailing_separators(file_specification);
            pattern = "*";
        }
    }
    // A specification of blanks alone names no file; listing every file would make each of them
    // a page. "sub\\" names the directory, as "sub" does.
    if (pattern.empty() && !directory_part.empty()) pattern = "*";

    // The directory listed elsewhere is held from here on: its pages are taken and replaced
    // beneath this one descriptor, whatever is put at its name since. One that is no longer what
    // was looked at a moment ago is listed as missing.
    if (directory && !directory_part.empty() && !site::hold_as_seen(folder, *directory, seen)) {
        directory.reset();
    }
    const std::string where = directory.value_or(".");
    listing.serial_number = serial_of(folder, where);
    listing.free_bytes = free_bytes_of(where);
    if (pattern.empty() || !directory || !is_directory(folder, *directory)) return listed;

    {
        std::vector<FoundEntry> found = listable_entries(folder, *directory, listing.complete);
        listed.names.reserve(found.size());
        listed.found.reserve(found.size());
        for (FoundEntry& entry : found) {
            listed.names.push_back(std::move(entry.name));
            listed.found.push_back({entry.kind, entry.size_bytes, entry.modified});
        }
    }
    listed.aliases = assign_packed_aliases(listed.names);
    listed.pattern = pattern;
    return listed;
}

// The entry of the listing that the i-th entry found would be, nullopt when the pattern leaves it
// out.
std::optional<ListingEntry> listed_entry(const Listed& listed, std::size_t i) {
    if (!matches_wildcard(listed.pattern, listed.names[i])) return std::nullopt;
    const Listed::Facts& found = listed.found[i];
    ListingEntry entry;
    entry.alias = listed.aliases[i].unpacked();
    entry.long_name = listed.names[i];
    entry.kind = found.kind;
    entry.size_bytes = found.size_bytes;
    if (::localtime_r(&found.modified, &entry.modified) == nullptr) entry.modified = std::tm{};
    return entry;
}

}  // namespace

void write_listing(site::FolderState& folder, std::string_view file_specification, bool& complete,
                   const std::function<bool(std::string_view)>& write) {
    constexpr std::size_t kPiece = 64 * 1024;
    const Listed listed = look_for_entries(folder, file_specification);
    complete = listed.head.complete;
    std::string text;
    text.reserve(kPiece + 512);
    add_head(text, listed.head);
    Totals totals;
    for (std::size_t i = 0; i < listed.found.size(); ++i) {
        if (const std::optional<ListingEntry> entry = listed_entry(listed, i)) {
            add_entry(text, *entry, totals);
        }
        if (text.size() >= kPiece) {
            if (!write(text)) return;
            text.clear();
        }
    }
    add_totals(text, totals, listed.head.free_bytes);
    write(text);
}

std::string listing_text(site::FolderState& folder, std::string_view file_specification,
                         bool& complete) {
    std::string text;
    write_listing(folder, file_specification, complete, [&text](std::string_view piece) {
        text.append(piece);
        return true;
    });
    return text;
}

}  // namespace bildfang::interpreter
