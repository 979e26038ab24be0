#include "pages/publish.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <source_location>

#include "pages/work_files.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/interpreter/dos_names.h"
#include "platform/interpreter/posix_io.h"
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

std::string directory_part(const std::string& posix_path) {
    const std::size_t slash = posix_path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : posix_path.substr(0, slash);
}

// An image page already in place is replaced only when it is a plain file that the running user
// may replace; anything else (a directory, a link that leads elsewhere, a FIFO, a file of another
// user) ends the run before either copy-out runs.
void check_target(const std::string& target,
                  std::source_location where = std::source_location::current()) {
    const std::optional<std::string> path = dos_names::find_existing(target);
    if (!path) return;
    const std::optional<site_safety::FileFacts> facts = site_safety::facts_of(*path);
    if (!facts) return;
    if (!facts->is_regular() || site_safety::may_replace(*facts) != site_safety::Replacing::kAllowed) {
        fail(ErrorNumber::kPathFileAccessError, where);
    }
}

// Why a copy-out left its target without the work file's bytes.
ErrorNumber copy_failure(const std::string& target, std::uint64_t bytes) {
    if (no_room_for(target, bytes)) return ErrorNumber::kDiskFull;
    const std::optional<std::string> path = dos_names::path_for_writing(target);
    if (path) {
        const std::optional<site_safety::FileFacts> facts = site_safety::facts_of(*path);
        if ((facts && (!facts->is_regular() ||
                       site_safety::may_replace(*facts) != site_safety::Replacing::kAllowed)) ||
            ::access(directory_part(*path).c_str(), W_OK | X_OK) != 0) {
            return ErrorNumber::kPathFileAccessError;
        }
    }
    return ErrorNumber::kDeviceIoError;
}

// A copy-out that left anything but its work file's bytes would be a failure reported as success:
// the target is read back and compared, so that a stale file of the same size never passes. The
// file then gets the page's owner, group and bits within `permissions`, where they differ (the
// embedded copy has given a replaced page its own already).
void check_copy(std::string_view work_file, const std::string& target,
                const site_safety::FileFacts& page, mode_t permissions,
                std::source_location where = std::source_location::current()) {
    ByteFile expected;
    expected.open(work_file, OpenMode::kReading, where);
    const std::uint64_t expected_size = expected.size(where);
    const std::optional<std::string> path = dos_names::find_existing(target);
    interpreter::FileDescriptor found(path ? site_safety::open_regular_for_reading(*path) : -1);
    if (!found.is_open() || !same_bytes(expected, found.get())) {
        expected.close(where);
        fail(copy_failure(target, expected_size), where);
    }
    expected.close(where);
    if (!site_safety::give_owner_and_rights(found.get(), page, permissions)) {
        fail(copy_failure(target, expected_size), where);
    }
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
    check_target(image_target);
    const std::optional<site_safety::FileFacts> now = site_safety::facts_of(page.posix_path);
    if (!now || !site_safety::same_identity(page.facts, *now)) {
        console().write_item(kPageChanged);
        console().end_line();
        return;
    }
    run_and_wait(page_copy);
    check_copy(work_files::kAnnotatedPage, page_target, page.facts,
               site_safety::kPagePermissions);
    run_and_wait(image_copy);
    check_copy(work_files::kImagePage, image_target, page.facts,
               site_safety::kImagePagePermissions);
    transfer_script.write_line(send_line(place, page_name));
    console().write_item(number_text(register_count) + " Bilderlinks in !!" +
                         std::string(page_name) + " abgespeichert.");
    console().end_line();
}

}  // namespace bildfang
