// The 8.3 alias that Windows 95 gives a long name, as the listing shows it in columns 1-12.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bildfang::site {

struct ShortAlias {
    std::string base;       // at most 8 bytes
    std::string extension;  // at most 3 bytes, empty when there is none

    bool operator==(const ShortAlias&) const = default;
};

// The aliases of the names of one directory, one per name in the order given. A name that is a
// valid 8.3 name is its own alias, upper-cased. Any other name is upper-cased, loses its blanks
// and all periods but the last, has each character that an alias cannot hold replaced by '_', and
// gets a numeric tail "~n" after at most 6 bytes of its base, with n the smallest number whose
// alias no earlier name holds (the base shrinks past ~9 so that base and tail fit in 8). Plain
// aliases are handed out before tails, so a name such as "SOMMER~1.HTM" keeps its own alias
// wherever it stands in the list; the caller passes the names in a fixed order so that the same
// directory always gets the same aliases.
std::vector<ShortAlias> assign_aliases(const std::vector<std::string>& long_names);

// An alias in 16 bytes, for a directory of tens of thousands of names: its base (at most 8 bytes,
// or 11 with a tail of ten digits, "~4294967295") and its extension (at most 3), each padded with
// NUL, which no name holds.
struct PackedAlias {
    std::uint64_t base = 0;       // its first 8 bytes, the first in the lowest
    std::uint32_t base_rest = 0;  // the bytes after them
    std::uint32_t extension = 0;

    bool operator==(const PackedAlias&) const = default;
    ShortAlias unpacked() const;
};

// The aliases that assign_aliases hands out, packed.
std::vector<PackedAlias> assign_packed_aliases(const std::vector<std::string>& long_names);

}  // namespace bildfang::site
