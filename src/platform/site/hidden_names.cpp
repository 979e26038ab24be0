/*
 * Mixes the monotonic clock, the process id and the attempt number into six letters or digits;
 * nothing here checks the directory, so a clash shows only when the caller creates the entry.
 */
#include "platform/site/hidden_names.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace bildfang::site {

std::string fresh_hidden_name(const std::string& directory, unsigned attempt) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uint64_t seed =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    static const std::uint64_t process = static_cast<std::uint64_t>(::getpid()) << 32;
    seed ^= process;
    // Attempt 0 adds nothing; a later one shifts the seed even if the clock has not advanced.
    seed += attempt * 0x9E3779B97F4A7C15ull;
    std::string name = directory + ".bildfang-";
    for (int i = 0; i < 6; ++i) {
        // Folds the high bits, where the process id sits, into the low ones.
        seed ^= seed >> 33;
        seed *= 0xFF51AFD7ED558CCDull;
        seed ^= seed >> 29;
        // The array's size counts its closing null, so less 1 it is 62 and the index stays within
        // 0 to 61.
        name.push_back(kLetters[seed % (sizeof kLetters - 1)]);
    }
    return name;
}

}  // namespace bildfang::site
