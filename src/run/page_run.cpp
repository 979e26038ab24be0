#include "run/page_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "pages/annotated_page.h"
#include "pages/build_constants.h"
#include "pages/image_page.h"
#include "pages/publish.h"
#include "pages/work_files.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/interpreter/dos_names.h"
#include "platform/run_and_wait.h"
#include "platform/text.h"

namespace bildfang {
namespace {

constexpr std::string_view kNoImageLinks = "Keine Bilderlinks vorhanden!";
constexpr std::string_view kOneImageLink = "Nur ein Bildlink vorhanden!";
constexpr std::string_view kPageUnreadable = "Datei nicht lesbar - uebersprungen!";

class WorkCopySource final : public ByteSource {
public:
    explicit WorkCopySource(ByteFile& file) : file_(file) {}
    std::size_t read(std::uint64_t offset, char* data, std::size_t count) override {
        return file_.read_at(offset, data, count);
    }

private:
    ByteFile& file_;
};

class PageScanOutput final : public ScanOutput {
public:
    PageScanOutput(TextWriter& link_list, TextWriter& image_page)
        : link_list_(link_list), image_page_(image_page) {}
    void write_mark(char mark) override {
        break_check();
        console().write_item(std::string_view(&mark, 1));
    }
    void write_link_line(std::string_view link_text) override { link_list_.write_line(link_text); }
    void add_image_block(std::string_view image_link, std::string_view caption,
                         int register_count) override {
        bildfang::add_image_block(image_page_, image_link, caption, register_count);
    }

private:
    TextWriter& link_list_;
    TextWriter& image_page_;
};

// The page's own directory, by its DOS name; the current directory gives an empty place, so
// that both pages go there under their bare names.
PublishPlace publish_place(const std::string& listing_directory) {
    const std::string directory = listing_directory.empty() ? "\\" : listing_directory;
    const std::optional<std::string> on_disk = dos_names::find_existing(directory);
    struct stat listed {};
    struct stat current {};
    if (on_disk && ::stat(on_disk->c_str(), &listed) == 0 && ::stat(".", &current) == 0 &&
        listed.st_dev == current.st_dev && listed.st_ino == current.st_ino) {
        return PublishPlace{};
    }
    return PublishPlace{directory, on_disk.value_or("")};
}

}  // namespace

void run_page(RunValues& run, std::string_view page_name) {
    Console& out = console();
    break_check();
    out.write_item("Datei: " + std::string(page_name));

    std::string page_path = run.listing_directory;
    page_path += '\\';
    page_path += page_name;
    std::string copy_in = "copy \"";
    copy_in += page_path;
    copy_in += "\" bildfang.inp >nul";

    // Whatever a failed copy-in leaves, the bytes of an earlier page are never scanned as these.
    remove_if_present(work_files::kWorkCopy);
    run_and_wait(copy_in);
    const std::optional<std::string> page_file = dos_names::find_existing(page_path);
    struct stat page {};
    if (!page_file || ::stat(page_file->c_str(), &page) != 0 || !S_ISREG(page.st_mode) ||
        ::access(page_file->c_str(), R_OK) != 0) {
        out.write_item(kPageUnreadable);
        out.end_line();
        return;
    }

    ByteFile work_copy;
    work_copy.open(work_files::kWorkCopy, OpenMode::kRandomAccess);
    const std::uint64_t length = work_copy.size();
    if (length != static_cast<std::uint64_t>(page.st_size)) {
        fail(no_room_for(work_files::kWorkCopy, static_cast<std::uint64_t>(page.st_size))
                 ? ErrorNumber::kDiskFull
                 : ErrorNumber::kDeviceIoError);
    }
    TextWriter annotated_page;
    TextWriter image_page;
    TextWriter link_list;
    annotated_page.open(work_files::kAnnotatedPage, OpenMode::kWritingOver);
    image_page.open(work_files::kImagePage, OpenMode::kWritingOver);
    link_list.open(work_files::kLinkList, OpenMode::kWritingOver);

    run.scanner.start_of_page();
    WorkCopySource source(work_copy);
    PageScanOutput scan_output(link_list, image_page);
    const std::optional<std::uint64_t> end_position =
        run.scanner.scan_page(source, length, scan_output);

    const int count = run.scanner.register_count();
    if (count >= 2) {
        finish_image_page(link_list, image_page);
        write_annotated_page(work_copy, end_position, annotated_page,
                             FooterValues{count, page_name, run.no_open,
                                          build_constants::kVersionText,
                                          build_constants::kHomePageAddress});
        publish_page(run.transfer_script, count, page_name, publish_place(run.listing_directory));
    } else {
        out.write_item(count == 0 ? kNoImageLinks : kOneImageLink);
        out.end_line();
    }
    work_copy.close();
    annotated_page.close();
    image_page.close();
    link_list.close();
}

}  // namespace bildfang
