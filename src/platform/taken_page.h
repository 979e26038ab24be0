// The page as the page run took it: where it stands, what it was when it was looked at, and the
// bytes the run copied in, which it must still hold to be replaced.
#pragma once

#include <string>

#include "platform/site/atomic_copy.h"
#include "platform/site/site_safety.h"

namespace bildfang {

struct TakenPage {
    std::string posix_path;
    site_safety::FileFacts facts;
    site::PageBytes bytes;
};

}  // namespace bildfang
