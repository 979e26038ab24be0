// The page as the page run took it: where it stands, what it was when it was looked at, and the
// bytes the run copied in, which it must still hold to be replaced.
#pragma once

#include <string>

#include "platform/site/atomic_copy.h"
#include "platform/site/posix_io.h"
#include "platform/site/site_safety.h"

namespace bildfang {

struct TakenPage {
    std::string posix_path;
    site_safety::FileFacts facts;
    // The page open for reading since it was taken: the embedded copy-in reads it, and the looks
    // at it before its replacement compare with it, so that its name is not opened again.
    site::FileDescriptor descriptor;
    site::PageBytes bytes;
};

}  // namespace bildfang
