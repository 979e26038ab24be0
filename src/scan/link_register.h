// The distinct image links of the current page, compared without regard to letter case.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace bildfang {

class LinkRegister {
  public:
    static constexpr int kCapacity = 600;

    // Start of page: the register is empty again.
    void reset() { count_ = 0; }
    // Registers a link text unless it is there already (after lower-casing). Returns true for a
    // new entry. A 601st distinct link ends the run with error 9 (index out of range).
    bool register_link(std::string_view link_text);
    int count() const { return count_; }

  private:
    int count_ = 0;
    std::array<std::string, kCapacity> entries_;
};

}  // namespace bildfang
