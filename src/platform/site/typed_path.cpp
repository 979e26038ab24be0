/*
 * Finds the folder that a typed path means, walking it one component at a time from the root or
 * the current directory. A queue holds the components still to go, and a descriptor with its
 * status stands for the folder reached so far. A typed name that does not exist exactly is looked
 * for without regard to letter case. Symbolic links are followed by hand, their targets'
 * components going to the front of the queue, so that each link's owner can be checked first.
 */
#include "platform/site/typed_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>

#include "platform/site/ascii_case.h"
#include "platform/site/posix_io.h"

namespace bildfang::site {
namespace {

// Links followed on one path before it counts as a loop, as the kernel counts them.
constexpr int kMostLinks = 40;

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

struct Step {
    std::string name;
    bool typed = false;  // a component the user typed, not one of a link's target
};

// Puts the components in front of those still pending, in their own order: with c pending, a link
// target x/y gives x, y, c. Empty components vanish, so a//b is a, b. In a link's target a
// backslash is part of the name, hence the switch.
void push_components(std::deque<Step>& pending, std::string_view path, bool typed,
                     bool dos_separators) {
    std::deque<Step> parts;
    std::size_t start = 0;
    while (start < path.size()) {
        const auto separates = [&](char c) { return c == '/' || (dos_separators && c == '\\'); };
        while (start < path.size() && separates(path[start])) ++start;
        std::size_t end = start;
        while (end < path.size() && !separates(path[end])) ++end;
        if (end > start) parts.push_back(Step{std::string(path.substr(start, end - start)), typed});
        start = end;
    }
    pending.insert(pending.begin(), parts.begin(), parts.end());
}

std::string joined(const std::string& directory, std::string_view name) {
    if (directory.empty()) return std::string(name);
    std::string path = directory;
    if (path.back() != '/') path += '/';
    path += name;
    return path;
}

// The entries of the folder `at` whose names equal `name` without regard to letter case, in byte
// order.
std::vector<std::string> entries_without_case(int at, std::string_view name) {
    std::vector<std::string> found = entry_names_of(at);
    std::erase_if(found, [name](const std::string& entry) {
        return !ascii::equal_without_case(entry, name);
    });
    std::sort(found.begin(), found.end());
    return found;
}

// Decides by who owns the link: the running user, root, or the owner of the folder it stands in. A
// link that a third user put into a shared folder is not followed.
bool may_follow(const struct stat& link, const struct stat& folder) {
    const uid_t me = ::geteuid();
    return link.st_uid == me || link.st_uid == 0 || link.st_uid == folder.st_uid;
}

std::optional<std::string> link_target(int at, const std::string& name) {
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(at, name.c_str(), target, sizeof target);
    // readlinkat cuts a long target without an error, so a full buffer counts as a failure. It
    // adds no NUL either, so the length makes the string.
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof target) return std::nullopt;
    return std::string(target, static_cast<std::size_t>(length));
}

// O_PATH needs no read permission on the folder, so one that may only be passed through can be
// walked. Such a descriptor serves fstat and the *at calls but cannot list entries.
FileDescriptor open_path(int at, const char* name) {
    return FileDescriptor(retry_on_interrupt(
        [&] { return ::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
}

TypedFolder ended(TypedFolder::Outcome outcome, std::vector<std::string> names = {}) {
    TypedFolder result;
    result.outcome = outcome;
    result.names = std::move(names);
    return result;
}

}  // namespace

std::vector<std::string> entry_names_of(int at) {
    std::vector<std::string> names;
    // Opened anew through "." because the walk's O_PATH descriptor cannot be read. A folder that
    // cannot be opened gives an empty list, the same as an empty one.
    const int fd = retry_on_interrupt(
        [&] { return ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) return names;
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(stream);
    return names;
}

TypedFolder find_typed_folder(std::string_view typed) {
    using Outcome = TypedFolder::Outcome;
    const bool absolute = !typed.empty() && is_separator(typed.front());
    FileDescriptor at = open_path(AT_FDCWD, absolute ? "/" : ".");
    if (!at.is_open()) return ended(Outcome::kMissing);
    struct stat at_status;
    if (::fstat(at.get(), &at_status) != 0) return ended(Outcome::kMissing);

    std::deque<Step> pending;
    push_components(pending, typed, /*typed=*/true, /*dos_separators=*/true);
    // The path handed back: components as typed, with links and ".." left in, since a/.. need not
    // lead back to the start when a is a link.
    std::string posix = absolute ? "/" : "";
    // Every component walked, links' targets included: what a message names.
    std::string walked = posix;
    int links = 0;
    while (!pending.empty()) {
        const Step step = std::move(pending.front());
        pending.pop_front();
        if (step.typed) posix = joined(posix, step.name);
        if (step.name == ".") continue;
        std::string name = step.name;
        struct stat entry {};
        if (name != ".." && ::fstatat(at.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            // Only a typed name that is truly absent gets the search without letter case; a link's
            // target has to match exactly, and other errors end the walk. An exact match thus wins
            // over entries differing in case.
            if (errno != ENOENT || !step.typed) return ended(Outcome::kMissing);
            const std::vector<std::string> matches = entries_without_case(at.get(), name);
            if (matches.empty()) return ended(Outcome::kMissing);
            if (matches.size() > 1) {
                std::vector<std::string> paths;
                for (const std::string& match : matches) paths.push_back(joined(walked, match));
                return ended(Outcome::kAmbiguous, std::move(paths));
            }
            name = matches.front();
            // The name was joined to posix before the look, so it stands at the end and is
            // exchanged for the entry's spelling: docs/SEITE becomes docs/seite.
            posix.resize(posix.size() - step.name.size());
            posix += name;
            if (::fstatat(at.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
                return ended(Outcome::kMissing);
            }
        }
        walked = joined(walked, name);
        if (name != ".." && S_ISLNK(entry.st_mode)) {
            if (!may_follow(entry, at_status)) return ended(Outcome::kForeignLink, {walked});
            const std::optional<std::string> target = link_target(at.get(), name);
            if (!target || ++links > kMostLinks) return ended(Outcome::kMissing);
            if (!target->empty() && target->front() == '/') {
                at = open_path(AT_FDCWD, "/");
                walked.assign(1, '/');
            } else {
                // A relative target counts from the folder holding the link, so only the link's
                // name goes: a/link becomes a/, to which joined adds no second slash.
                walked.resize(walked.size() - name.size());
            }
            push_components(pending, *target, /*typed=*/false, /*dos_separators=*/false);
            if (!at.is_open() || ::fstat(at.get(), &at_status) != 0) {
                return ended(Outcome::kMissing);
            }
            continue;
        }
        // A file at the very end is kNotFolder, also when typed with a trailing slash, which
        // leaves no component; with more to walk, as in file/x, the path is kMissing.
        if (name != ".." && !S_ISDIR(entry.st_mode)) {
            return ended(pending.empty() ? Outcome::kNotFolder : Outcome::kMissing);
        }
        // Never through a link put there since the look: the opening does not follow one.
        at = open_path(at.get(), name.c_str());
        if (!at.is_open() || ::fstat(at.get(), &at_status) != 0) return ended(Outcome::kMissing);
    }

    TypedFolder found;
    found.outcome = Outcome::kFound;
    while (posix.size() > 1 && posix.back() == '/') posix.pop_back();
    found.posix_path = posix.empty() ? "." : posix;
    // The empty path asks about the descriptor itself, so the facts belong to the folder walked
    // to, even if its name has been given to another since.
    if (retry_on_interrupt([&] {
            return ::statx(at.get(), "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT,
                           STATX_BASIC_STATS | STATX_BTIME, &found.seen);
        }) != 0) {
        return ended(Outcome::kMissing);
    }
    // A folder that may be entered but not read fails here and is still kFound, so the descriptor
    // has to be checked apart from the outcome.
    found.fd = retry_on_interrupt(
        [&] { return ::openat(at.get(), ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC); });
    return found;
}

}  // namespace bildfang::site
