#include "platform/site/dos_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "platform/site/ascii_case.h"
#include "platform/site/folder_state.h"
#include "platform/site/held_directories.h"
#include "platform/site/posix_io.h"

namespace bildfang::dos_names {
namespace {

using site::retry_on_interrupt;

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// A DOS path taken apart. Runs of separators count as one, so "sub\\x.htm" names "sub/x.htm".
struct SplitPath {
    bool absolute = false;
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
        if (end > start) path.components.push_back(dos_path.substr(start, end - start));
        start = end;
    }
    return path;
}

// The POSIX path of `name` inside `directory`, where "" stands for the current directory.
std::string join(const std::string& directory, std::string_view name) {
    if (directory.empty()) return std::string(name);
    std::string joined = directory;
    if (joined.back() != '/') joined.push_back('/');
    joined.append(name);
    return joined;
}

std::string root_of(const SplitPath& path) {
    return path.absolute ? "/" : "";
}

bool is_directory(const FolderState& folder, const std::string& posix_path) {
    struct stat status;
    const std::string path = posix_path.empty() ? std::string(".") : posix_path;
    return retry_on_interrupt([&] { return site::status_of(folder, path, status, 0); }) == 0 &&
           S_ISDIR(status.st_mode);
}

std::string folded(std::string_view name) {
    return ascii::upper(name);
}

// The names of one directory, kept for the run so that a name not found as spelt costs no read of
// the whole directory. It is read again whenever the directory changed in a way the program did
// not note itself (a newer modification time).
//
// A folder may hold tens of thousands of pages, and the run keeps every name of it, so an entry
// is small: its name's bytes once in one block, eight bytes that say where, and a slot of eight
// bytes in an open-addressed table keyed by the hash of the folded name. No folded copy is kept;
// a look-up folds as it compares.
class DirectoryIndex {
  public:
    timespec modified{};
    // The program changed the directory since `modified` was taken and noted the change: the
    // next look at the directory takes its modification time as that change's.
    bool changed_by_program = false;

    bool empty() const { return live_ == 0; }

    void add(std::string_view name) {
        const std::uint32_t hash = folded_hash(name);
        if (find_exact(name, hash) != kNoSlot) return;
        if ((used_slots_ + 1) * 4 > slots_.size() * 3) rehash(live_ + 1);
        const auto entry = static_cast<std::uint32_t>(entries_.size());
        entries_.push_back(Entry{static_cast<std::uint32_t>(bytes_.size()),
                                 static_cast<std::uint32_t>(name.size())});
        bytes_.append(name);
        std::size_t at = hash & mask();
        while (slots_[at].entry != kEmpty && slots_[at].entry != kRemoved) at = (at + 1) & mask();
        if (slots_[at].entry == kEmpty) ++used_slots_;
        slots_[at] = Slot{hash, entry};
        ++live_;
    }

    void remove(std::string_view name) {
        const std::size_t at = find_exact(name, folded_hash(name));
        if (at == kNoSlot) return;
        Entry& entry = entries_[slots_[at].entry];
        dead_bytes_ += entry.length;
        entry.length = kGone;
        slots_[at].entry = kRemoved;
        --live_;
        ++dead_entries_;
        // Names removed and made again (work files, image pages) would otherwise pile up.
        if (dead_entries_ > 64 && dead_entries_ > live_) compact();
    }

    // The names equal to `name` without regard to letter case, in byte order.
    std::vector<std::string> matching(std::string_view name) const {
        std::vector<std::string> found;
        if (slots_.empty()) return found;
        const std::uint32_t hash = folded_hash(name);
        for (std::size_t at = hash & mask(); slots_[at].entry != kEmpty; at = (at + 1) & mask()) {
            const Slot& slot = slots_[at];
            if (slot.entry == kRemoved || slot.hash != hash) continue;
            const std::string_view stored = name_of(entries_[slot.entry]);
            if (ascii::equal_without_case(stored, name)) found.emplace_back(stored);
        }
        std::sort(found.begin(), found.end());
        return found;
    }

  private:
    struct Entry {
        std::uint32_t offset;  // into bytes_
        std::uint32_t length;  // kGone: removed
    };
    struct Slot {
        std::uint32_t hash;
        std::uint32_t entry;  // into entries_, or kEmpty, or kRemoved
    };
    static constexpr std::uint32_t kEmpty = UINT32_MAX;
    static constexpr std::uint32_t kRemoved = UINT32_MAX - 1;
    static constexpr std::uint32_t kGone = UINT32_MAX;
    static constexpr std::size_t kNoSlot = SIZE_MAX;

    // FNV-1a over the folded bytes, mixed so that the low bits, which pick the slot, depend on
    // every byte.
    static std::uint32_t folded_hash(std::string_view name) {
        std::uint32_t hash = 2166136261u;
        for (const char c : name) {
            hash ^= static_cast<unsigned char>(ascii::upper(c));
            hash *= 16777619u;
        }
        hash ^= hash >> 16;
        hash *= 0x85ebca6bu;
        hash ^= hash >> 13;
        return hash;
    }

    std::size_t mask() const { return slots_.size() - 1; }

    std::string_view name_of(const Entry& entry) const {
        return std::string_view(bytes_).substr(entry.offset, entry.length);
    }

    std::size_t find_exact(std::string_view name, std::uint32_t hash) const {
        if (slots_.empty()) return kNoSlot;
        for (std::size_t at = hash & mask(); slots_[at].entry != kEmpty; at = (at + 1) & mask()) {
            const Slot& slot = slots_[at];
            if (slot.entry != kRemoved && slot.hash == hash &&
                name_of(entries_[slot.entry]) == name) {
                return at;
            }
        }
        return kNoSlot;
    }

    // A table for at least `count` entries at most half full, without removed slots.
    void rehash(std::size_t count) {
        std::size_t size = 16;
        while (size < count * 2) size *= 2;
        std::vector<Slot> slots(size, Slot{0, kEmpty});
        for (const Slot& slot : slots_) {
            if (slot.entry == kEmpty || slot.entry == kRemoved) continue;
            std::size_t at = slot.hash & (size - 1);
            while (slots[at].entry != kEmpty) at = (at + 1) & (size - 1);
            slots[at] = slot;
        }
        slots_ = std::move(slots);
        used_slots_ = live_;
    }

    // Drops the removed names' bytes and entries.
    void compact() {
        std::string bytes;
        bytes.reserve(bytes_.size() - dead_bytes_);
        std::vector<Entry> entries;
        entries.reserve(live_);
        for (Slot& slot : slots_) {
            if (slot.entry == kEmpty || slot.entry == kRemoved) continue;
            const std::string_view name = name_of(entries_[slot.entry]);
            slot.entry = static_cast<std::uint32_t>(entries.size());
            entries.push_back(Entry{static_cast<std::uint32_t>(bytes.size()),
                                    static_cast<std::uint32_t>(name.size())});
            bytes.append(name);
        }
        bytes_ = std::move(bytes);
        entries_ = std::move(entries);
        dead_bytes_ = 0;
        dead_entries_ = 0;
        rehash(live_);
    }

    std::string bytes_;
    std::vector<Entry> entries_;
    std::vector<Slot> slots_;  // a power of two in size, or none
    std::size_t live_ = 0;
    std::size_t used_slots_ = 0;  // live and removed
    std::size_t dead_entries_ = 0;
    std::size_t dead_bytes_ = 0;
};

using DirectoryKey = std::pair<dev_t, ino_t>;

// The folder the user typed, as settle_folder was told it.
struct SettledFolder {
    bool absolute = false;
    std::vector<std::string> folded_components;
    std::optional<std::string> posix;  // nullopt: no such folder
};

}  // namespace

struct NameIndex::Data {
    std::map<DirectoryKey, DirectoryIndex> by_directory;
    // The current directory is the same one for the whole run (the program never changes it), so
    // that its index is found without asking which directory "." is.
    std::optional<DirectoryKey> current_directory_key;
    std::optional<SettledFolder> settled_folder;
    // The entry that entry_exists found last, as statx told it: handed to callers that need what
    // the entry is, so that they need not ask again.
    struct statx last_found {};
    // The directory whose index the last look at a page (entries_matching) found current, and
    // which it is: the image page's name is settled in it right after, within the same page.
    std::optional<std::pair<std::string, DirectoryKey>> looked_at;
    // Which directory's index current_index found current last time; nullopt: none.
    std::optional<DirectoryKey> last_current;
};

NameIndex::NameIndex() : data_(std::make_unique<Data>()) {}
NameIndex::~NameIndex() = default;

// The look-ups' way into a folder's index.
struct Lookups {
    static NameIndex::Data& of(FolderState& folder) { return *folder.names().data_; }
};

namespace {

NameIndex::Data& index_of(FolderState& folder) {
    return Lookups::of(folder);
}

bool entry_exists(FolderState& folder, const std::string& posix_path) {
    const site::Beneath at = site::beneath(folder, posix_path);
    struct statx& found = index_of(folder).last_found;
    return retry_on_interrupt([&] {
               return ::statx(at.directory, at.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
                              STATX_BASIC_STATS | STATX_BTIME, &found);
           }) == 0;
}

const struct statx& last_found(FolderState& folder) {
    return index_of(folder).last_found;
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::optional<struct stat> directory_status(const FolderState& folder,
                                            const std::string& directory) {
    struct stat status;
    const std::string path = directory.empty() ? std::string(".") : directory;
    if (retry_on_interrupt([&] { return site::status_of(folder, path, status, 0); }) != 0 ||
        !S_ISDIR(status.st_mode)) {
        return std::nullopt;
    }
    return status;
}

const DirectoryIndex* current_index(FolderState& folder, const std::string& directory) {
    NameIndex::Data& names = index_of(folder);
    names.last_current.reset();
    const std::optional<struct stat> status = directory_status(folder, directory);
    if (!status) return nullptr;
    const DirectoryKey key{status->st_dev, status->st_ino};
    if (directory.empty()) names.current_directory_key = key;
    DirectoryIndex& index = names.by_directory[key];
    if (index.changed_by_program && !index.empty()) {
        index.modified = status->st_mtim;
        index.changed_by_program = false;
    }
    if (same_time(index.modified, status->st_mtim) && !index.empty()) {
        names.last_current = key;
        return &index;
    }
    DIR* stream = site::open_directory_stream(folder, directory.empty() ? "." : directory);
    if (stream == nullptr) return nullptr;
    index = DirectoryIndex{};
    index.modified = status->st_mtim;
    while (const dirent* entry = ::readdir(stream)) index.add(entry->d_name);
    ::closedir(stream);
    names.last_current = key;
    return &index;
}

// The entry of `directory` whose name equals `name` without regard to letter case; of several,
// the first in byte order, so the choice does not depend on the order readdir returns.
// `exact_missing`: the caller has just found no entry spelt as given.
std::optional<std::string> find_in_directory(FolderState& folder, const std::string& directory,
                                             std::string_view name, bool exact_missing = false) {
    const std::string exact = join(directory, name);
    if (!exact_missing && entry_exists(folder, exact)) return exact;
    const DirectoryIndex* index = current_index(folder, directory);
    if (index == nullptr) return std::nullopt;
    // The index may name an entry removed behind the program's back; the exact check above
    // already covers the name as given.
    for (const std::string& candidate : index->matching(name)) {
        const std::string path = join(directory, candidate);
        if (entry_exists(folder, path)) return path;
    }
    return std::nullopt;
}

// Splits a POSIX path into its directory ("" for the current one) and its last name.
std::pair<std::string, std::string_view> directory_and_name(const std::string& posix_path) {
    const std::size_t slash = posix_path.rfind('/');
    if (slash == std::string::npos) return {"", posix_path};
    return {slash == 0 ? std::string("/") : posix_path.substr(0, slash),
            std::string_view(posix_path).substr(slash + 1)};
}

// Applies a change the program made itself to the directory's index, if it has one, and takes
// the directory's new modification time as the one the index stands for.
template <typename Change>
void note_change(FolderState& folder, const std::string& posix_path, Change change) {
    auto [directory, name] = directory_and_name(posix_path);
    NameIndex::Data& names = index_of(folder);
    // In the current directory the index takes the directory's new modification time at its
    // next look, which asks for it anyway.
    if (directory.empty() && names.current_directory_key) {
        auto found = names.by_directory.find(*names.current_directory_key);
        if (found == names.by_directory.end()) return;
        change(found->second, name);
        found->second.changed_by_program = true;
        return;
    }
    const std::optional<struct stat> status = directory_status(folder, directory);
    if (!status) return;
    auto found = names.by_directory.find({status->st_dev, status->st_ino});
    if (found == names.by_directory.end()) return;
    change(found->second, name);
    found->second.modified = status->st_mtim;
    found->second.changed_by_program = false;
}

// Where a path that lies in the settled folder starts: that folder, and how many of the path's
// components it stands for.
struct Start {
    const std::optional<std::string>* posix = nullptr;  // null: the path is not in it
    std::size_t consumed = 0;
};

Start settled_start(FolderState& state, const SplitPath& path) {
    const std::optional<SettledFolder>& folder = index_of(state).settled_folder;
    if (!folder || folder->absolute != path.absolute ||
        path.components.size() < folder->folded_components.size()) {
        return Start{};
    }
    for (std::size_t i = 0; i < folder->folded_components.size(); ++i) {
        if (folded(path.components[i]) != folder->folded_components[i]) return Start{};
    }
    return Start{&folder->posix, folder->folded_components.size()};
}

// True when the path lies in a folder that the user typed and that did not exist.
bool in_missing_folder(FolderState& folder, const SplitPath& path) {
    const Start start = settled_start(folder, path);
    return start.posix != nullptr && !start.posix->has_value();
}

std::string exact_posix_path(FolderState& folder, const SplitPath& path) {
    const Start start = settled_start(folder, path);
    std::string posix = start.posix != nullptr ? start.posix->value_or("") : root_of(path);
    for (std::size_t i = start.consumed; i < path.components.size(); ++i) {
        posix = join(posix, path.components[i]);
    }
    return posix;
}

// `exact_missing`: the path spelt as given has just been found missing, so that a path of one
// name is not looked up as spelt twice.
std::optional<std::string> resolve(FolderState& folder, const SplitPath& path,
                                   std::size_t component_count, bool exact_missing = false) {
    std::string resolved = root_of(path);
    std::size_t i = 0;
    if (const Start start = settled_start(folder, path);
        start.posix != nullptr && component_count >= start.consumed) {
        if (!start.posix->has_value()) return std::nullopt;
        resolved = **start.posix;
        i = start.consumed;
    }
    for (; i < component_count; ++i) {
        const bool last_of_missing = exact_missing && component_count == 1 && i == 0;
        std::optional<std::string> next =
            find_in_directory(folder, resolved, path.components[i], last_of_missing);
        if (!next) return std::nullopt;
        resolved = std::move(*next);
    }
    return resolved;
}

}  // namespace

void settle_folder(FolderState& state, std::string_view dos_folder,
                   std::optional<std::string> posix_folder) {
    const SplitPath path = split(dos_folder);
    SettledFolder folder;
    folder.absolute = path.absolute;
    for (const std::string_view component : path.components) {
        folder.folded_components.push_back(folded(component));
    }
    folder.posix = std::move(posix_folder);
    index_of(state).settled_folder = std::move(folder);
}

std::optional<std::string> find_existing(FolderState& folder, std::string_view dos_path,
                                         struct statx* found_status) {
    const SplitPath path = split(dos_path);
    if (in_missing_folder(folder, path)) return std::nullopt;
    if (path.components.empty()) {
        if (path.absolute) return std::string("/");
        return std::nullopt;
    }
    // Nearly every name the program uses is spelt as it is stored: one look settles it.
    const std::string exact = exact_posix_path(folder, path);
    std::optional<std::string> found =
        entry_exists(folder, exact)
            ? std::optional<std::string>(exact)
            : resolve(folder, path, path.components.size(), /*exact_missing=*/true);
    if (found && found_status != nullptr) *found_status = last_found(folder);
    // "index.htm\" names no file, as "index.htm/" names none on POSIX.
    if (found && path.ends_with_separator && !is_directory(folder, *found)) return std::nullopt;
    return found;
}

std::optional<std::string> path_for_writing(FolderState& folder, std::string_view dos_path,
                                            bool* exists) {
    if (exists != nullptr) *exists = false;
    const SplitPath path = split(dos_path);
    if (path.components.empty() || path.ends_with_separator || in_missing_folder(folder, path)) {
        return std::nullopt;
    }
    const std::string exact = exact_posix_path(folder, path);
    if (entry_exists(folder, exact)) {
        if (exists != nullptr) *exists = true;
        return exact;
    }
    const std::optional<std::string> directory = resolve(folder, path, path.components.size() - 1);
    // The current directory is one by definition; any other is asked.
    if (!directory || (!directory->empty() && !is_directory(folder, *directory))) {
        return std::nullopt;
    }
    const std::string_view name = path.components.back();
    // A name in the current directory was just looked up as spelt.
    const bool exact_missing = directory->empty() && path.components.size() == 1;
    if (std::optional<std::string> existing =
            find_in_directory(folder, *directory, name, exact_missing)) {
        if (exists != nullptr) *exists = true;
        return existing;
    }
    return join(*directory, name);
}

namespace {

// The index of `directory` as the last look at a page found it, where that look was made in it
// and the index is still held; else the current one. It names entries that were there then,
// each looked at again by its caller, and misses only those put there since, which are someone
// else's and stay as they are.
const DirectoryIndex* index_as_at_the_look(FolderState& folder, const std::string& directory) {
    NameIndex::Data& names = index_of(folder);
    if (names.looked_at && names.looked_at->first == directory) {
        const auto found = names.by_directory.find(names.looked_at->second);
        if (found != names.by_directory.end() && !found->second.empty()) return &found->second;
    }
    return current_index(folder, directory);
}

// The entries of the directory whose names equal `name` without regard to letter case, each with
// what a look at it just saw, in byte order of their names. `as_at_the_look`: its index as the
// last look at a page found it serves (index_as_at_the_look).
std::vector<std::pair<std::string, struct statx>> matching_entries(
    FolderState& folder, const std::string& posix_directory, std::string_view name,
    bool as_at_the_look = false) {
    std::vector<std::pair<std::string, struct statx>> found;
    const DirectoryIndex* index = as_at_the_look ? index_as_at_the_look(folder, posix_directory)
                                                 : current_index(folder, posix_directory);
    if (index != nullptr) {
        for (const std::string& candidate : index->matching(name)) {
            std::string path = join(posix_directory, candidate);
            if (entry_exists(folder, path)) found.emplace_back(std::move(path), last_found(folder));
        }
    }
    // An entry made in the same instant as the index was read may be missing from it.
    std::string exact = join(posix_directory, name);
    const auto is_exact = [&](const auto& entry) { return entry.first == exact; };
    if (std::none_of(found.begin(), found.end(), is_exact) && entry_exists(folder, exact)) {
        found.emplace_back(std::move(exact), last_found(folder));
    }
    std::sort(found.begin(), found.end(),
              [](const auto& one, const auto& other) { return one.first < other.first; });
    return found;
}

}  // namespace

std::vector<std::string> entries_matching(FolderState& folder, const std::string& posix_directory,
                                          std::string_view name, struct statx* first_status) {
    std::vector<std::pair<std::string, struct statx>> entries =
        matching_entries(folder, posix_directory, name);
    NameIndex::Data& names = index_of(folder);
    names.looked_at.reset();
    if (names.last_current) names.looked_at.emplace(posix_directory, *names.last_current);
    if (!entries.empty() && first_status != nullptr) *first_status = entries.front().second;
    std::vector<std::string> found;
    found.reserve(entries.size());
    for (auto& entry : entries) found.push_back(std::move(entry.first));
    return found;
}

std::optional<std::string> path_spelt_exactly(FolderState& folder, std::string_view dos_path) {
    const SplitPath path = split(dos_path);
    if (path.components.empty() || path.ends_with_separator) return std::nullopt;
    const std::optional<std::string> directory = resolve(folder, path, path.components.size() - 1);
    if (!directory || (!directory->empty() && !is_directory(folder, *directory))) {
        return std::nullopt;
    }
    return join(*directory, path.components.back());
}

ExactName spell_exactly(FolderState& folder, const std::string& posix_directory,
                        std::string_view name, bool as_at_the_look) {
    const std::string exact = join(posix_directory, name);
    std::vector<std::pair<std::string, struct statx>> found =
        matching_entries(folder, posix_directory, name, as_at_the_look);
    const auto is_exact = [&](const auto& entry) { return entry.first == exact; };
    ExactName spelt;
    // With several twins the first in byte order is the one a copy onto the name would replace.
    if (!found.empty() && std::none_of(found.begin(), found.end(), is_exact) &&
        S_ISREG(found.front().second.stx_mode)) {
        const site::Beneath from = site::beneath(folder, found.front().first);
        const site::Beneath to = site::beneath(folder, exact);
        // Never over a file that has taken the exact name meanwhile.
        if (retry_on_interrupt([&] {
                return ::renameat2(from.directory, from.c_str(), to.directory, to.c_str(),
                                   RENAME_NOREPLACE);
            }) == 0) {
            folder.moved_entry(found.front().first, exact);
            found.erase(found.begin());
            // The rename moved its change time.
            if (entry_exists(folder, exact)) spelt.exact = last_found(folder);
        }
    }
    for (const auto& [path, status] : found) {
        if (path == exact) {
            spelt.exact = status;
        } else if (S_ISREG(status.stx_mode)) {
            spelt.twins.push_back(CaseTwin{
                path, makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino});
        }
    }
    return spelt;
}

void remove_case_twins(FolderState& folder, const std::vector<CaseTwin>& seen) {
    for (const CaseTwin& twin : seen) {
        struct stat status;
        if (retry_on_interrupt([&] {
                return site::status_of(folder, twin.path, status, AT_SYMLINK_NOFOLLOW);
            }) != 0 ||
            !S_ISREG(status.st_mode) || status.st_dev != twin.device ||
            status.st_ino != twin.inode) {
            continue;
        }
        retry_on_interrupt([&] { return folder.remove_entry(twin.path); });
    }
}

std::string path_from_current_directory(const std::string& posix_path) {
    if (posix_path.empty() || posix_path.front() != '/') return posix_path;
    char target[PATH_MAX];
    char current[PATH_MAX];
    if (::realpath(posix_path.c_str(), target) == nullptr || ::realpath(".", current) == nullptr) {
        return posix_path;
    }
    const auto components = [](std::string_view path) {
        std::vector<std::string_view> parts;
        for (std::size_t at = 0; at < path.size();) {
            const std::size_t next = std::min(path.find('/', at), path.size());
            if (next > at) parts.push_back(path.substr(at, next - at));
            at = next + 1;
        }
        return parts;
    };
    const std::vector<std::string_view> to = components(target);
    const std::vector<std::string_view> from = components(current);
    std::size_t common = 0;
    while (common < to.size() && common < from.size() && to[common] == from[common]) ++common;
    std::string relative;
    for (std::size_t i = common; i < from.size(); ++i) relative += "../";
    for (std::size_t i = common; i < to.size(); ++i) {
        relative += to[i];
        relative += '/';
    }
    if (relative.empty()) return ".";
    relative.pop_back();
    return relative;
}

bool is_other_directory(const std::string& posix_path) {
    struct stat listed;
    struct stat current;
    return ::stat(posix_path.c_str(), &listed) == 0 && S_ISDIR(listed.st_mode) &&
           ::stat(".", &current) == 0 &&
           (listed.st_dev != current.st_dev || listed.st_ino != current.st_ino);
}

bool names_directory(const FolderState& folder, const std::string& posix_path) {
    return is_directory(folder, posix_path);
}

bool directory_exists(FolderState& folder, std::string_view dos_path) {
    const SplitPath path = split(dos_path);
    std::size_t count = path.components.size();
    if (!path.ends_with_separator && count > 0) --count;
    const std::optional<std::string> directory = resolve(folder, path, count);
    return directory && is_directory(folder, *directory);
}

}  // namespace bildfang::dos_names

namespace bildfang::site {

using dos_names::directory_and_name;
using dos_names::DirectoryIndex;
using dos_names::note_change;

void FolderState::forget_names() {
    dos_names::NameIndex::Data& names = *names_.data_;
    names.by_directory.clear();
    names.current_directory_key.reset();
}

void FolderState::made_entry(const std::string& posix_path) {
    note_change(*this, posix_path,
                [](DirectoryIndex& index, std::string_view name) { index.add(name); });
}

int FolderState::remove_entry(const std::string& posix_path) {
    const int removed = site::remove_entry(*this, posix_path);
    // A name found gone is gone from the index too.
    if (removed == 0 || errno == ENOENT) {
        const int error = errno;
        note_change(*this, posix_path,
                    [](DirectoryIndex& index, std::string_view name) { index.remove(name); });
        errno = error;
    }
    return removed;
}

void FolderState::moved_entry(const std::string& from, const std::string& to) {
    const auto [from_directory, from_name] = directory_and_name(from);
    const auto [to_directory, to_name] = directory_and_name(to);
    if (from_directory != to_directory) {
        note_change(*this, from,
                    [](DirectoryIndex& index, std::string_view name) { index.remove(name); });
        made_entry(to);
        return;
    }
    // One look at the directory for both changes.
    const std::string_view removed = from_name;
    note_change(*this, to, [removed](DirectoryIndex& index, std::string_view added) {
        index.remove(removed);
        index.add(added);
    });
}

}  // namespace bildfang::site
