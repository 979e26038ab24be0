// The one way the run, the page run and publishing reach a page and its folder: take the page,
// ask whether it is still the page taken (page_still_as_taken, command_check.h) and whether its
// folder is still where its name leads, and settle the name of its image page. What else of the
// site layer they use (the folder's state, the DOS look-ups by which the run finds and holds its
// folder, the work files' names, text lines) comes through this header too: src/run and
// src/pages include nothing of src/platform/site themselves.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/site/ascii_case.h"
#include "platform/site/dos_names.h"
#include "platform/site/folder_state.h"
#include "platform/site/held_directories.h"
#include "platform/site/site_safety.h"
#include "platform/site/text_lines.h"
#include "platform/site/typed_path.h"
#include "platform/site/work_files.h"
#include "platform/taken_page.h"

namespace bildfang {

using site::FolderState;
using PageTaking = site_safety::Taking;

// Takes the page `name` of the directory `posix_directory` ("" for the current one), as
// site_safety::take_page decides; where it is taken, `page` holds its path and facts, and its
// descriptor where the page could be opened once for reading.
inline PageTaking take_page(FolderState& folder, const std::string& posix_directory,
                            std::string_view name, TakenPage& page) {
    return site_safety::take_page(folder, posix_directory, name, page.posix_path, page.facts,
                                  page.descriptor);
}

// Whether the folder the page at `page_path` lies in is still the one held for it, where its
// name leads (site::held_directory_still_named).
inline bool folder_still_named(const FolderState& folder, const std::string& page_path) {
    return site::held_directory_still_named(folder, page_path);
}

// The image page's name settled as spelt in `posix_directory`: a case twin renamed to it, the
// other twins for removal once both pages stand (dos_names::spell_exactly). Its page was looked
// at in that directory moments before: the names that look found serve.
using ImagePageName = dos_names::ExactName;
inline ImagePageName settle_image_page_name(FolderState& folder, const std::string& posix_directory,
                                            std::string_view name) {
    return dos_names::spell_exactly(folder, posix_directory, name, /*as_at_the_look=*/true);
}

// Removes the twins of a settled name that still stand as they were seen.
inline void remove_case_twins(FolderState& folder, const ImagePageName& settled) {
    dos_names::remove_case_twins(folder, settled.twins);
}

}  // namespace bildfang
