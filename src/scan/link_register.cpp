/*
 * Searches the lower-cased entries below count_ one by one; entries beyond it may be left from
 * earlier pages.
 */
#include "scan/link_register.h"

#include "platform/failure.h"
#include "platform/text.h"

namespace bildfang {

bool LinkRegister::register_link(std::string_view link_text) {
    const std::string lowered = lower_case(link_text);
    for (int i = 0; i < count_; ++i) {
        if (entries_[static_cast<std::size_t>(i)] == lowered) return false;
    }
    // Checked after the search, so a duplicate still returns false when the register is full.
    if (count_ == kCapacity) fail(ErrorNumber::kSubscriptOutOfRange);
    entries_[static_cast<std::size_t>(count_)] = lowered;
    ++count_;
    return true;
}

}  // namespace bildfang
