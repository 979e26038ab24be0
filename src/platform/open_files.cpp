/*
 * Keeps one process-wide list of plain pointers to open files, without owning or deleting them.
 */
#include "platform/open_files.h"

#include <algorithm>

namespace bildfang {

OpenFiles& OpenFiles::instance() {
    static OpenFiles registry;
    return registry;
}

void OpenFiles::add(OpenFile* file) {
    open_files_.push_back(file);
}

void OpenFiles::remove(OpenFile* file) {
    auto it = std::find(open_files_.begin(), open_files_.end(), file);
    // A file that is not listed changes nothing.
    if (it != open_files_.end()) open_files_.erase(it);
}

void OpenFiles::close_all(void (*on_failure)(int number)) {
    while (!open_files_.empty()) {
        // Read afresh each round, because closing takes the file off the list; one that stayed
        // would keep the loop running forever.
        OpenFile* file = open_files_.front();
        const int number = file->close_reporting();
        if (number != 0 && on_failure != nullptr) on_failure(number);
    }
}

}  // namespace bildfang
