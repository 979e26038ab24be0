#include "pages/publish.h"

#include <cerrno>
#include <optional>
#include <source_location>
#include <vector>

#include "platform/site/work_files.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/site/dos_names.h"
#include "platform/site/held_directories.h"
#include "platform/site/posix_io.h"
#include "platform/run_and_wait.h"
#include "platform/text.h"

namespace bildfang {
namespace {

std::string copy_out_line(std::string_view work_file, const std::string& target) {
    std::string line = "copy ";
    line += work_file;
    line += " \"";
    line += target;
    line += "\" >nul";
    return line;
}

// An image page already in place is replaced only when it is a plain file that the running user
// may replace; anything else (a directory, a link that leads elsewhere, a FIFO, a file of another
// user) ends the run before either copy-out runs. Returns what stands there, if anything: the copy
// replaces that very file, or takes a place that is still free, and nothing put there since.
std::optional<site_safety::FileFacts> check_target(
    const std::optional<struct statx>& found,
    std::source_location where = std::source_location::current()) {
    if (!found) return std::nullopt;
    const site_safety::FileFacts facts = site_safety::facts_from(*found);
    if (!facts.is_regular() || site_safety::may_replace(facts) != site_safety::Replacing::kAllowed) {
        fail(ErrorNumber::kPathFileAccessError, where);
    }
    return facts;
}

// Why a copy-out left its target without the work file's bytes.
ErrorNumber copy_failure(const CommandAnswer& answer, const std::string& target,
                         std::uint64_t bytes) {
    if (answer.found_no_room || no_room_for(target, bytes)) {
        return ErrorNumber::kDiskFull;
    }
    const std::optional<std::string> path = dos_names::path_for_writing(target);
    if (path && !site_safety::replaceable_at(*path)) return ErrorNumber::kPathFileAccessError;
    return ErrorNumber::kDeviceIoError;
}

enum class CopyOut { kInPlace, kPageChanged };

// How a copy-out's target is looked up: as the copy command finds a name (an entry in other
// letter case will do), or exactly as spelt.
enum class TargetName { kAsFound, kAsSpelt };

// Whether the file `found` is the one the copy put in place, whole.
bool is_put_in_place(const CommandAnswer& answer, const site_safety::FileFacts& found) {
    return answer.put_in_place && answer.put_in_place->is(found);
}

// The size of a work file, for the report of a copy-out that failed. The copy may have put the
// work file itself in place, so that its name is free: then its answer tells.
std::uint64_t size_of(const CommandAnswer& answer, std::string_view work_file,
                      std::source_location where) {
    if (answer.put_in_place) return answer.put_in_place->size_bytes;
    ByteFile file;
    file.open(work_file, OpenMode::kReading, where);
    const std::uint64_t bytes = file.size(where);
    file.close(where);
    return bytes;
}

// Whether the page's name still holds the page as it was taken, with the bytes the run copied in.
// `change_time`: whether its change time counts, which a copy that took the page's name for a
// moment and gave it back has moved.
enum class ChangeTime { kCounts, kMoved };
bool page_as_taken(const TakenPage& page, ChangeTime change_time) {
    site_safety::FileFacts now;
    const site::FileDescriptor fd(site_safety::open_regular_for_reading(page.posix_path, &now));
    const bool same_file = change_time == ChangeTime::kCounts
                               ? site_safety::same_identity(page.facts, now)
                               : site_safety::same_identity_but_change_time(page.facts, now);
    return fd.is_open() && same_file && site::holds_bytes(fd.get(), page.bytes);
}

// Whether the page's name now holds neither the page as it was taken nor the whole file the
// copy put there. A copy that failed after it exchanged the page's name (an error while it looked
// at the page it took) has given the page back, with its change time moved: the page's bytes
// tell whether it is still the page. A file that could not be opened again is no sign of a
// change.
bool page_changed_by_another(const TakenPage& page, const CommandAnswer& answer) {
    const std::optional<site_safety::FileFacts> now = site_safety::facts_of(page.posix_path);
    if (!now) return true;
    if (is_put_in_place(answer, *now)) return false;
    return !site_safety::same_identity_but_change_time(page.facts, *now) ||
           !page_as_taken(page, ChangeTime::kMoved);
}

// A copy-out that left anything but its work file's bytes would be a failure reported as success.
// Where the copy is known, its answer says which file it put in place, and that file must stand
// at the target; a copy that is not known is read back and compared, so that a stale file of the
// same size never passes. The file of a copy that is not known then gets the page's owner, group
// and bits within `permissions`, where they differ (a known copy gave them already). For
// the page itself, a target that is neither the copy nor the page as it was taken means a save by
// someone else, during or right after the copy, which keeps it: kPageChanged.
CopyOut check_copy(const CommandAnswer& answer, std::string_view work_file,
                   const std::string& target, TargetName naming, const TakenPage& page,
                   mode_t permissions, bool is_the_page,
                   std::source_location where = std::source_location::current()) {
    const auto target_path = [&] {
        return naming == TargetName::kAsSpelt ? dos_names::path_spelt_exactly(target)
                                              : dos_names::find_existing(target);
    };
    site_safety::FileFacts found_facts;
    site::FileDescriptor found;
    int found_fd = -1;
    bool holds = false;
    if (answer.known) {
        if (answer.put_in_place_descriptor.is_open()) {
            // The copy kept the file it put in place open: one look at the name tells whether it
            // still stands there.
            const std::optional<site_safety::FileFacts> now =
                site_safety::facts_of(answer.put_in_place->path);
            holds = now && answer.put_in_place->is(*now);
            if (holds) found_facts = *now;
            found_fd = answer.put_in_place_descriptor.get();
        } else {
            const std::optional<std::string> path = target_path();
            found = site::FileDescriptor(
                path ? site_safety::open_regular_for_reading(*path, &found_facts) : -1);
            found_fd = found.get();
            holds = found.is_open() && is_put_in_place(answer, found_facts);
        }
    } else {
        const std::optional<std::string> path = target_path();
        found = site::FileDescriptor(
            path ? site_safety::open_regular_for_reading(*path, &found_facts) : -1);
        found_fd = found.get();
        if (found.is_open()) {
            ByteFile expected;
            expected.open(work_file, OpenMode::kReading, where);
            holds = same_bytes(expected, found.get());
            expected.close(where);
        }
    }
    if (!holds) {
        if (answer.known && is_the_page && page_changed_by_another(page, answer)) {
            return CopyOut::kPageChanged;
        }
        fail(copy_failure(answer, target, size_of(answer, work_file, where)), where);
    }
    // A known copy gave them right before its file took the target's name.
    if (!answer.known &&
        !site_safety::give_owner_and_rights(found_fd, found_facts, page.facts, permissions)) {
        // The owner's quota, exceeded once the file is his, is a full disk to him.
        const bool quota = errno == EDQUOT || errno == ENOSPC;
        fail(quota ? ErrorNumber::kDiskFull
                   : copy_failure(answer, target, size_of(answer, work_file, where)),
             where);
    }
    return CopyOut::kInPlace;
}

void end_line_page_changed() {
    console().write_item(kPageChanged);
    console().end_line();
}

std::string without_trailing_separators(std::string_view directory) {
    while (directory.size() > 1 && (directory.back() == '\\' || directory.back() == '/')) {
        directory.remove_suffix(1);
    }
    return std::string(directory);
}

}  // namespace

std::string copy_target(const PublishPlace& place, std::string_view file_name) {
    if (place.listing_directory.empty()) return std::string(file_name);
    std::string target = place.listing_directory;
    target += '\\';
    target += file_name;
    return target;
}

std::string send_line(const PublishPlace& place, std::string_view page_name) {
    std::string path;
    if (!place.listing_directory.empty()) {
        path = without_trailing_separators(place.directory_on_disk.empty()
                                               ? place.listing_directory
                                               : place.directory_on_disk);
        for (char& c : path) {
            if (c == '\\') c = '/';
        }
        if (path != "/") path += '/';
    }
    path += work_files::kImagePagePrefix;
    path += page_name;
    // FTP clients split an unquoted name at its blank.
    if (path.find(kBlank) != std::string::npos) path = "\"" + path + "\"";
    return "send " + path;
}

void publish_page(TextWriter& transfer_script, int register_count, std::string_view page_name,
                  const PublishPlace& place, const TakenPage& page) {
    const std::string page_target = copy_target(place, page_name);
    const std::string image_target =
        copy_target(place, std::string(work_files::kImagePagePrefix) + std::string(page_name));
    const std::string page_copy = copy_out_line(work_files::kAnnotatedPage, page_target);
    const std::string image_copy = copy_out_line(work_files::kImagePage, image_target);
    // Nothing is put in place unless both copies can be made.
    if (page_copy.size() > kCommandLineLimit || image_copy.size() > kCommandLineLimit) {
        fail(ErrorNumber::kIllegalFunctionCall);
    }
    // The image page stands under exactly the name the footer and the send line give it, also
    // where an earlier one stands in other letter case: that one takes the name, and the copy
    // replaces only the file under the name as spelt. Twins seen in the same look go once the
    // copies stand; one put there since is someone else's.
    const std::string image_name =
        std::string(work_files::kImagePagePrefix) + std::string(page_name);
    const dos_names::ExactName spelt = dos_names::spell_exactly(place.directory_on_disk, image_name);
    const std::optional<site_safety::FileFacts> earlier_image_page = check_target(spelt.exact);
    // The embedded copy looks at the page's bytes itself, as late as it can; another interpreter
    // is told nothing, so here is its last look.
    const bool copies_by_path = !commands_run_in_process();
    if (copies_by_path) {
        if (!page_as_taken(page, ChangeTime::kCounts)) return end_line_page_changed();
    } else {
        const std::optional<site_safety::FileFacts> now = site_safety::facts_of(page.posix_path);
        if (!now || !site_safety::same_identity(page.facts, *now)) return end_line_page_changed();
    }
    // Another interpreter copies by path, which must still lead into the held directory the page
    // was taken from; the embedded one copies beneath that directory itself.
    if (copies_by_path && !site::held_directory_still_named(page.posix_path)) {
        return end_line_page_changed();
    }
    // The annotated page replaces only the page as it was taken, still holding the bytes the run
    // copied in, and both take the page's owner and rights only right before they take their
    // names.
    site::PlacedFileRights page_rights{page.facts, site_safety::kPagePermissions, page.facts};
    page_rights.holds = &page.bytes;
    const CommandAnswer page_copied = run_and_wait(page_copy, page_rights);
    if (check_copy(page_copied, work_files::kAnnotatedPage, page_target, TargetName::kAsFound,
                   page, site_safety::kPagePermissions, true) == CopyOut::kPageChanged) {
        return end_line_page_changed();
    }
    // The annotated page stands: a directory swapped now ends the run before anything of it is
    // written elsewhere.
    if (copies_by_path && !site::held_directory_still_named(page.posix_path)) {
        fail(ErrorNumber::kPathFileAccessError);
    }
    const CommandAnswer image_copied =
        run_and_wait(image_copy, {page.facts, site_safety::kImagePagePermissions,
                                  earlier_image_page, !earlier_image_page.has_value(), true});
    check_copy(image_copied, work_files::kImagePage, image_target, TargetName::kAsSpelt, page,
               site_safety::kImagePagePermissions, false);
    dos_names::remove_case_twins(spelt.twins);
    transfer_script.write_line(send_line(place, page_name));
    console().write_item(number_text(register_count) + " Bilderlinks in !!" +
                         std::string(page_name) + " abgespeichert.");
    console().end_line();
}

}  // namespace bildfang
