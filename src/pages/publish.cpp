#include "pages/publish.h"

#include <sys/stat.h>

#include <optional>
#include <source_location>

#include "pages/work_files.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/interpreter/dos_names.h"
#include "platform/run_and_wait.h"
#include "platform/text.h"

namespace bildfang {
namespace {

std::optional<std::uint64_t> size_of(std::string_view dos_name) {
    std::optional<std::string> path = dos_names::find_existing(dos_name);
    struct stat info {};
    if (!path || ::stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

void copy_out(std::string_view work_file, const std::string& target,
              std::source_location where = std::source_location::current()) {
    std::string line = "copy ";
    line += work_file;
    line += " \"";
    line += target;
    line += "\" >nul";
    run_and_wait(line, where);
}

// A copy-out that left anything but its work file's bytes would be a failure reported as success.
void check_copy(std::string_view work_file, const std::string& target,
                std::source_location where = std::source_location::current()) {
    std::optional<std::uint64_t> expected = size_of(work_file);
    std::optional<std::uint64_t> found = size_of(target);
    if (expected && found && *expected == *found) return;
    fail(no_room_for(target, expected.value_or(0)) ? ErrorNumber::kDiskFull
                                                   : ErrorNumber::kDeviceIoError,
         where);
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
                  const PublishPlace& place) {
    const std::string page_target = copy_target(place, page_name);
    const std::string image_target =
        copy_target(place, std::string(work_files::kImagePagePrefix) + std::string(page_name));
    copy_out(work_files::kAnnotatedPage, page_target);
    check_copy(work_files::kAnnotatedPage, page_target);
    copy_out(work_files::kImagePage, image_target);
    check_copy(work_files::kImagePage, image_target);
    transfer_script.write_line(send_line(place, page_name));
    console().write_item(number_text(register_count) + " Bilderlinks in !!" +
                         std::string(page_name) + " abgespeichert.");
    console().end_line();
}

}  // namespace bildfang
