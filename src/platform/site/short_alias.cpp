#include "platform/site/short_alias.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_set>

#include "platform/site/ascii_case.h"

namespace bildfang::site {
namespace {

constexpr std::size_t kBaseBytes = 8;
constexpr std::size_t kExtensionBytes = 3;
constexpr std::size_t kTailedBaseBytes = 6;

// Letters, digits, the punctuation an alias may hold, and every byte above 7Fh (national letters
// are left as they are: the file system holds no code page to upper-case them by).
bool valid_in_alias(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return true;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("$%'-_@~`!()^#&{}").find(c) != std::string_view::npos;
}

struct AliasKeyHash {
    std::size_t operator()(const PackedAlias& key) const {
        const std::uint64_t mixed =
            (key.base ^ (std::uint64_t{key.extension} << 32 | key.base_rest)) *
            0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(mixed ^ (mixed >> 31));
    }
};

PackedAlias key_of(std::string_view base, std::string_view extension) {
    PackedAlias key;
    for (std::size_t i = 0; i < base.size(); ++i) {
        const auto byte = std::uint64_t{static_cast<unsigned char>(base[i])};
        if (i < 8) {
            key.base |= byte << (8 * i);
        } else {
            key.base_rest |= static_cast<std::uint32_t>(byte << (8 * (i - 8)));
        }
    }
    for (std::size_t i = 0; i < extension.size(); ++i) {
        key.extension |= std::uint32_t{static_cast<unsigned char>(extension[i])} << (8 * i);
    }
    return key;
}

PackedAlias key_of(const ShortAlias& alias) {
    return key_of(alias.base, alias.extension);
}

// The alias of a valid 8.3 name (base of 1-8 valid bytes, optionally one period and 1-3 more).
std::optional<ShortAlias> plain_alias(std::string_view name) {
    const std::size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    if (base.empty() || base.size() > kBaseBytes || extension.size() > kExtensionBytes) {
        return std::nullopt;
    }
    if (dot != std::string_view::npos && extension.empty()) return std::nullopt;
    for (const char c : base) {
        if (!valid_in_alias(c)) return std::nullopt;
    }
    for (const char c : extension) {
        if (!valid_in_alias(c)) return std::nullopt;
    }
    ShortAlias alias;
    for (const char c : base) alias.base.push_back(ascii::upper(c));
    for (const char c : extension) alias.extension.push_back(ascii::upper(c));
    return alias;
}

std::string squeeze(std::string_view part) {
    std::string squeezed;
    for (const char c : part) {
        if (c == ' ' || c == '.') continue;
        squeezed.push_back(valid_in_alias(c) ? ascii::upper(c) : '_');
    }
    return squeezed;
}

// Base (uncut) and extension (cut to 3) of a name that needs a tail.
ShortAlias tail_basis(std::string_view name) {
    while (!name.empty() && name.back() == '.') name.remove_suffix(1);
    while (!name.empty() && name.front() == '.') name.remove_prefix(1);
    const std::size_t dot = name.rfind('.');
    ShortAlias basis;
    if (dot == std::string_view::npos) {
        basis.base = squeeze(name);
    } else {
        basis.base = squeeze(name.substr(0, dot));
        basis.extension = squeeze(name.substr(dot + 1)).substr(0, kExtensionBytes);
    }
    return basis;
}

ShortAlias with_tail(const ShortAlias& basis, unsigned number) {
    const std::string tail = '~' + std::to_string(number);
    const std::size_t room = tail.size() >= kBaseBytes ? 0 : kBaseBytes - tail.size();
    const std::size_t kept = std::min({basis.base.size(), kTailedBaseBytes, room});
    return ShortAlias{basis.base.substr(0, kept) + tail, basis.extension};
}

}  // namespace

ShortAlias PackedAlias::unpacked() const {
    ShortAlias alias;
    for (std::uint64_t bytes = base; bytes != 0; bytes >>= 8) {
        alias.base.push_back(static_cast<char>(bytes & 0xFF));
    }
    for (std::uint32_t bytes = base_rest; bytes != 0; bytes >>= 8) {
        alias.base.push_back(static_cast<char>(bytes & 0xFF));
    }
    for (std::uint32_t bytes = extension; bytes != 0; bytes >>= 8) {
        alias.extension.push_back(static_cast<char>(bytes & 0xFF));
    }
    return alias;
}

std::vector<ShortAlias> assign_aliases(const std::vector<std::string>& long_names) {
    std::vector<ShortAlias> aliases;
    aliases.reserve(long_names.size());
    for (const PackedAlias& alias : assign_packed_aliases(long_names)) {
        aliases.push_back(alias.unpacked());
    }
    return aliases;
}

std::vector<PackedAlias> assign_packed_aliases(const std::vector<std::string>& long_names) {
    // Made in place: a name without a plain alias keeps an empty base until its tail is found.
    std::vector<PackedAlias> aliases(long_names.size());
    std::unordered_set<PackedAlias, AliasKeyHash> taken;
    taken.reserve(long_names.size());
    for (std::size_t i = 0; i < long_names.size(); ++i) {
        const std::optional<ShortAlias> alias = plain_alias(long_names[i]);
        // Two names that differ only in case share a plain alias on POSIX; the later one gets a
        // tail.
        if (!alias) continue;
        const PackedAlias key = key_of(*alias);
        if (taken.insert(key).second) aliases[i] = key;
    }
    // Where the search for a free tail resumes, per cut base: a folder of photos that all share
    // their first six bytes would otherwise cost a search from ~1 for every name.
    std::map<std::string, unsigned> next_number;
    for (std::size_t i = 0; i < long_names.size(); ++i) {
        if (aliases[i].base != 0) continue;
        const ShortAlias basis = tail_basis(long_names[i]);
        unsigned& number =
            next_number[basis.base.substr(0, kTailedBaseBytes) + '.' + basis.extension];
        for (;;) {
            const PackedAlias candidate = key_of(with_tail(basis, ++number));
            if (taken.insert(candidate).second) {
                aliases[i] = candidate;
                break;
            }
        }
    }
    return aliases;
}

}  // namespace bildfang::site
