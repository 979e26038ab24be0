/*
 * Turns DOS names into POSIX paths, taking either slash as separator and matching names without
 * regard to letter case. A name is split once; the lookups for existing files and for writing
 * first try it as spelt, and then walk the directories one component at a time, replacing each
 * with its stored spelling. Nothing is remembered between calls, so an answer holds only for the
 * moment of the lookup and the file may be gone when the caller opens it.
 */
#include "platform/interpreter/dos_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

#include "platform/interpreter/posix_io.h"

namespace bildfang::dos_names {
namespace {

using interpreter::retry_on_interrupt;

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// Folds ASCII letters only, whatever the locale. Other bytes must match exactly, so names that
// differ in the case of an umlaut are different names.
char fold(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_without_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// A DOS path taken apart. Runs of separators count as one, so "sub\\x.htm" names "sub/x.htm".
struct SplitPath {
    bool absolute = false;
    // Views into the string given to split, which must outlive this object.
    std::vector<std::string_view> components;
    bool ends_with_separator = false;
};

SplitPath split(std::string_view dos_path) {
    SplitPath path;
    path.absolute = !dos_path.empty() && is_separator(dos_path.front());
    path.ends_with_separator = !dos_path.empty() && is_separator(dos_path.back());
    std::size_t start = 0;
    while (start < dos_path.size()) {
        while (start < dos_path.size() && is_separator(dos_path[start])) ++start;
        std::size_t end = start;
        while (end < dos_path.size() && !is_separator(dos_path[end])) ++end;
        // The test drops the empty piece after a trailing separator. "\sub\\x.htm\" gives "sub"
        // and "x.htm" with both flags set; "\" alone sets both flags and gives no components.
        if (end > start) path.components.push_back(dos_path.substr(start, end - start));
        start = end;
    }
    return path;
}

// The POSIX path of `name` inside `directory`, where "" stands for the current directory.
std::string join(const std::string& directory, std::string_view name) {
    if (directory.empty()) return std::string(name);
    std::string joined = directory;
    // Keeps the root from becoming "//x". back() needs a non-empty string, which the return above
    // ensures.
    if (joined.back() != '/') joined.push_back('/');
    joined.append(name);
    return joined;
}

std::string root_of(const SplitPath& path) {
    return path.absolute ? "/" : "";
}

// Uses lstat, so a symbolic link counts as an entry even when its target is missing.
bool entry_exists(const std::string& posix_path) {
    struct stat status;
    return retry_on_interrupt([&] { return ::lstat(posix_path.c_str(), &status); }) == 0;
}

// Follows symbolic links, so a link to a directory counts as one. The empty path is the current
// directory here as in join, but stat would reject it, hence the ".".
bool is_directory(const std::string& posix_path) {
    struct stat status;
    const std::string& path = posix_path.empty() ? std::string(".") : posix_path;
    return retry_on_interrupt([&] { return ::stat(path.c_str(), &status); }) == 0 &&
           S_ISDIR(status.st_mode);
}

// The entry of `directory` whose name equals `name` without regard to letter case; of several,
// the first in byte order, so the choice does not depend on the order readdir returns.
std::optional<std::string> find_in_directory(const std::string& directory, std::string_view name) {
    const std::string exact = join(directory, name);
    // An exact spelling wins over any other, even one that comes earlier in byte order.
    if (entry_exists(exact)) return exact;
    DIR* stream = ::opendir(directory.empty() ? "." : directory.c_str());
    if (stream == nullptr) return std::nullopt;
    std::optional<std::string> best;
    for (;;) {
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) break;
        const std::string_view candidate(entry->d_name);
        if (same_without_case(candidate, name) && (!best || candidate < *best)) {
            // Copied because the next readdir may overwrite the entry's name. With "Index.htm" and
            // "INDEX.HTM" stored, a search for "index.htm" ends with "INDEX.HTM", as "N" sorts
            // before "n".
            best = std::string(candidate);
        }
    }
    ::closedir(stream);
    if (!best) return std::nullopt;
    return join(directory, *best);
}

std::string exact_posix_path(const SplitPath& path) {
    std::string posix = root_of(path);
    for (const std::string_view component : path.components) posix = join(posix, component);
    return posix;
}

// Resolves the first component_count components; zero gives just the root, "/" or "". Each level
// settles on one match and does not go back: with "SUB" and "Sub" stored, "sub\x.htm" is looked
// for in "SUB" alone.
std::optional<std::string> resolve(const SplitPath& path, std::size_t component_count) {
    std::string resolved = root_of(path);
    for (std::size_t i = 0; i < component_count; ++i) {
        std::optional<std::string> next = find_in_directory(resolved, path.components[i]);
        if (!next) return std::nullopt;
        resolved = std::move(*next);
    }
    return resolved;
}

}  // namespace

std::optional<std::string> find_existing(std::string_view dos_path) {
    const SplitPath path = split(dos_path);
    if (path.components.empty()) {
        if (path.absolute) return std::string("/");
        return std::nullopt;
    }
    // Nearly every name the program uses is spelt as it is stored: one lstat settles it.
    const std::string exact = exact_posix_path(path);
    std::optional<std::string> found = entry_exists(exact) ? std::optional<std::string>(exact)
                                                           : resolve(path, path.components.size());
    // "index.htm\" names no file, as "index.htm/" names none on POSIX.
    if (found && path.ends_with_separator && !is_directory(*found)) return std::nullopt;
    return found;
}

std::optional<std::string> path_for_writing(std::string_view dos_path) {
    const SplitPath path = split(dos_path);
    if (path.components.empty() || path.ends_with_separator) return std::nullopt;
    const std::string exact = exact_posix_path(path);
    // Anything of this exact name is returned, a directory too; the kind of entry is left to the
    // caller.
    if (entry_exists(exact)) return exact;
    // The last component may be missing, but its directory must exist. There is at least one
    // component here, so the subtraction cannot wrap; for a bare name the result is "", the
    // current directory.
    const std::optional<std::string> directory = resolve(path, path.components.size() - 1);
    if (!directory || !is_directory(*directory)) return std::nullopt;
    const std::string_view name = path.components.back();
    // Reuses the stored spelling, so writing "INDEX.HTM" goes to an existing "index.htm" instead
    // of adding a second file beside it.
    if (std::optional<std::string> existing = find_in_directory(*directory, name)) {
        return existing;
    }
    return join(*directory, name);
}

bool directory_exists(std::string_view dos_path) {
    const SplitPath path = split(dos_path);
    std::size_t count = path.components.size();
    // Without a trailing separator the last component is taken as a file name and left out:
    // "sub\x.htm" and "sub\" both ask about "sub", while "sub" asks about the current directory.
    if (!path.ends_with_separator && count > 0) --count;
    const std::optional<std::string> directory = resolve(path, count);
    return directory && is_directory(*directory);
}

}  // namespace bildfang::dos_names
