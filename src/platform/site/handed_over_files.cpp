/*
 * Records renamed work files and, on restore, recreates each free name before filling it from the
 * target, so that a target that is gone or changed costs the bytes but not the name.
 */
#include "platform/site/handed_over_files.h"

#include <fcntl.h>

#include "platform/site/byte_copy.h"
#include "platform/site/folder_state.h"
#include "platform/site/posix_io.h"
#include "platform/site/site_safety.h"

namespace bildfang::site {

void HandedOverFiles::note(const std::string& work_path, const WrittenFile& put) {
    // A work path noted twice keeps only the later target, so restore copies from where the file
    // went last.
    files_.insert_or_assign(work_path, put);
}

void HandedOverFiles::restore(FolderState& folder) {
    for (const auto& [work_path, put] : files_) {
        // A name taken since (the next page's work file) is that file's.
        if (site_safety::facts_of(folder, work_path)) continue;
        site_safety::FileFacts facts;
        FileDescriptor source(site_safety::open_regular_for_reading(folder, put.path, &facts));
        if (source.is_open() && !put.is(facts)) source.close();
        FileDescriptor restored(site_safety::open_scratch_file(
            folder, work_path, O_WRONLY, site_safety::ScratchKind::kPrivate, nullptr, true));
        if (!restored.is_open()) continue;
        folder.made_entry(work_path);
        if (source.is_open()) {
            copy_bytes(source.get(), restored.get(), CopySpan::to_end_of(facts.size_bytes, true));
        }
    }
    // Names skipped above go too, so a second call finds nothing to do.
    files_.clear();
}

}  // namespace bildfang::site
