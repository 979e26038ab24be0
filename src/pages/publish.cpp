#include "pages/publish.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <source_location>
#include <vector>

#include "platform/command_check.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/page_access.h"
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
    const std::optional<struct statx>& found, const std::string& name,
    std::source_location where = std::source_location::current()) {
    if (!found) return std::nullopt;
    const site_safety::FileFacts facts = site_safety::facts_from(*found);
    if (!facts.is_regular() ||
        site_safety::may_replace(facts) != site_safety::Replacing::kAllowed) {
        fail(ErrorNumber::kPathFileAccessError,
             FailureWords{"Bilderseite pruefen", name, 0,
                          "unter ihrem Namen steht etwas, das nicht ersetzt werden darf (ein "
                          "Ordner, eine Verknuepfung, eine FIFO, eine schreibgeschuetzte oder "
                          "fremde Datei)"},
             where);
    }
    return facts;
}

void end_line_page_changed() {
    console().write_item(kPageChangedMessage);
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

namespace {

// The folder of the published pages as the transfer client names it from the current directory
// ("sub/tief"), "" for the current directory itself.
std::string client_folder(const PublishPlace& place) {
    if (place.listing_directory.empty()) return "";
    std::string folder = without_trailing_separators(
        place.directory_on_disk.empty() ? place.listing_directory : place.directory_on_disk);
    for (char& c : folder) {
        if (c == '\\') c = '/';
    }
    return folder;
}

// A name for an FTP client, which splits an unquoted name at its blank.
std::string quoted_for_client(std::string path) {
    if (path.find(kBlank) != std::string::npos) path = "\"" + path + "\"";
    return path;
}

}  // namespace

std::string send_line(const PublishPlace& place, std::string_view page_name) {
    std::string path = client_folder(place);
    if (!path.empty() && path != "/") path += '/';
    path += work_files::kImagePagePrefix;
    path += page_name;
    return "send " + quoted_for_client(std::move(path));
}

void TransferScript::send(const PublishPlace& place, std::string_view page_name) {
    const std::string line = send_line(place, page_name);
    if (makes_folders) {
        const std::string folder = client_folder(place);
        std::string made;
        std::size_t at = 0;
        while (at < folder.size()) {
            const std::size_t end = std::min(folder.find('/', at), folder.size());
            const std::string_view part = std::string_view(folder).substr(at, end - at);
            if (!part.empty()) {
                if (!made.empty()) made += '/';
                made += part;
                // Nothing is made at or above the current directory.
                if (part != "." && part != ".." && made_.insert(made).second) {
                    file.write_line("mkdir " + quoted_for_client(made));
                }
            }
            at = end + 1;
        }
    }
    file.write_line(line);
}

void publish_page(FolderState& folder, TransferScript& transfer_script, int register_count,
                  std::string_view page_name, const PublishPlace& place, const TakenPage& page) {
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
    const ImagePageName spelt = settle_image_page_name(folder, place.directory_on_disk, image_name);
    const std::optional<site_safety::FileFacts> earlier_image_page =
        check_target(spelt.exact, image_target);
    if (!page_still_as_taken(folder, page)) return end_line_page_changed();
    // The annotated page replaces only the page as it was taken, still holding the bytes the run
    // copied in, and both take the page's owner and rights only right before they take their
    // names.
    site::PlacedFileRights page_rights{page.facts, site_safety::kPagePermissions, page.facts};
    page_rights.holds = &page.bytes;
    const CommandAnswer page_copied =
        run_and_wait_for_page(folder, page_copy, page.posix_path, &page_rights);
    if (check_copy_out(folder, page_copied, work_files::kAnnotatedPage, page_target,
                       TargetName::kAsFound, page, site_safety::kPagePermissions,
                       true) == CopyOut::kPageChanged) {
        return end_line_page_changed();
    }
    const site::PlacedFileRights image_rights{page.facts, site_safety::kImagePagePermissions,
                                              earlier_image_page, !earlier_image_page.has_value(),
                                              true};
    const CommandAnswer image_copied =
        run_and_wait_for_page(folder, image_copy, page.posix_path, &image_rights);
    check_copy_out(folder, image_copied, work_files::kImagePage, image_target, TargetName::kAsSpelt,
                   page, site_safety::kImagePagePermissions, false);
    remove_case_twins(folder, spelt);
    transfer_script.send(place, page_name);
    console().write_item(number_text(register_count) + " Bilderlinks in !!" +
                         std::string(page_name) + " abgespeichert.");
    console().end_line();
}

}  // namespace bildfang
