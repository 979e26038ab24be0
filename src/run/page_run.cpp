#include "run/page_run.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "pages/annotated_page.h"
#include "pages/build_constants.h"
#include "pages/image_page.h"
#include "pages/publish.h"
#include "platform/command_check.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/page_access.h"
#include "platform/run_and_wait.h"
#include "platform/run_lock.h"
#include "platform/text.h"
#include "run/page_end.h"

namespace bildfang {
namespace {

constexpr std::string_view kNoImageLinks = "Keine Bilderlinks vorhanden!";
constexpr std::string_view kOneImageLink = "Nur ein Bildlink vorhanden!";
constexpr std::string_view kPageUnreadable = "Datei nicht lesbar - uebersprungen!";
constexpr std::string_view kNameAmbiguous = "Name mehrdeutig - uebersprungen!";
constexpr std::string_view kPageReadOnly = "Datei schreibgeschuetzt - uebersprungen!";
constexpr std::string_view kPathTooLong = "Pfad zu lang - uebersprungen!";

// The work copy's bytes, read by the closing tag's finder, the look for earlier footers and the
// scan in turn: its first chunk is read once and then served from memory, so that a page of up to
// that size costs one read.
class WorkCopySource final : public ByteSource {
  public:
    WorkCopySource(ByteFile& file, std::uint64_t length, PageHead& head)
        : file_(file),
          head_(head),
          head_bytes_(static_cast<std::size_t>(std::min<std::uint64_t>(length, PageHead::kBytes))) {
    }

    std::size_t read(std::uint64_t offset, char* data, std::size_t count) override {
        if (offset + count > head_bytes_ || file_.in_buffer()) {
            return file_.read_at(offset, data, count);
        }
        if (!head_read_) fill_head();
        const std::size_t served =
            offset >= head_filled_ ? 0 : std::min<std::size_t>(count, head_filled_ - offset);
        std::memcpy(data, head_.bytes.get() + offset, served);
        return served;
    }
    // The first bytes of the work copy as read so far (none where nothing was asked of them); a
    // work copy held in a buffer of the run's is held whole.
    std::string_view head() const {
        if (file_.in_buffer()) return file_.held_bytes();
        return {head_.bytes.get(), head_filled_};
    }

    std::string_view held(std::uint64_t offset, std::size_t count) override {
        if (file_.in_buffer()) {
            const std::string_view bytes = file_.held_bytes();
            return offset >= bytes.size() ? std::string_view() : bytes.substr(offset, count);
        }
        if (offset + count > head_bytes_) return {};
        if (!head_read_) fill_head();
        if (offset >= head_filled_) return {};
        return {head_.bytes.get() + offset, std::min<std::size_t>(count, head_filled_ - offset)};
    }

  private:
    void fill_head() {
        head_read_ = true;
        while (head_filled_ < head_bytes_) {
            const std::size_t got = file_.read_at(head_filled_, head_.bytes.get() + head_filled_,
                                                  head_bytes_ - head_filled_);
            if (got == 0) break;  // the file got shorter: its readers see it end early
            head_filled_ += got;
        }
    }

    ByteFile& file_;
    PageHead& head_;
    std::size_t head_bytes_;
    std::size_t head_filled_ = 0;
    bool head_read_ = false;
};

class PageScanOutput final : public ScanOutput {
  public:
    PageScanOutput(TextWriter& link_list, TextWriter& image_page, QuoteWriting quotes)
        : link_list_(link_list), image_page_(image_page), quotes_(quotes) {}
    void write_mark(char mark) override {
        break_check();
        console().write_item(std::string_view(&mark, 1));
    }
    void write_link_line(std::string_view link_text) override { link_list_.write_line(link_text); }
    void add_image_block(std::string_view image_link, std::string_view caption,
                         int register_count) override {
        bildfang::add_image_block(image_page_, image_link, caption, register_count, quotes_);
    }

  private:
    TextWriter& link_list_;
    TextWriter& image_page_;
    QuoteWriting quotes_;
};

// Pages read as a browser reads them may carry a double quote in a link or caption, which the
// image page must not take for the end of an attribute; the default page is written as it was.
QuoteWriting quote_writing(ScanMode mode) {
    return mode == ScanMode::kHtml5 ? QuoteWriting::kAsEntity : QuoteWriting::kAsWritten;
}

// Where the pages of a listing directory stand. A directory that resolves to the current one is
// the current directory: both pages go there under their bare names. Any other is locked
// against a second run before its first page. A header that names no directory here (a DOS
// interpreter's "C:\WEB" for a drive mapped onto the site) maps onto the site only when it is
// the listing's own, the first: as the directory the file specification names. Any later one
// ("C:\WEB\SUB") stands for a directory that cannot be told, whose pages are never taken for
// files here of the same name.
PageDirectory resolve_page_directory(const RunValues& run, FolderState& folder) {
    std::string directory = run.listing_directory.empty() ? "\\" : run.listing_directory;
    struct statx seen {};
    std::optional<std::string> on_disk = dos_names::find_existing(folder, directory, &seen);
    if (!on_disk || !dos_names::names_directory(folder, *on_disk)) {
        if (run.listing_directory != run.first_listing_directory) {
            return PageDirectory{{}, "", false};
        }
        if (run.specified_directory.empty()) return PageDirectory{};
        directory = run.specified_directory;
        on_disk = dos_names::find_existing(folder, directory, &seen);
        if (!on_disk || !dos_names::names_directory(folder, *on_disk)) {
            return PageDirectory{{}, "", false};
        }
    }
    if (!dos_names::is_other_directory(*on_disk)) return PageDirectory{};
    // The embedded interpreter holds the directory it listed already. One that another
    // interpreter listed is held here, as it is now and before anything in it is read, so that
    // the pages taken, checked and replaced are all in this one directory; one swapped since it
    // was looked up a moment ago has no pages that can be told.
    if (!site::hold_as_seen(folder, *on_disk, seen)) return PageDirectory{{}, "", false};
    if (!run.dry_run) lock_directory(folder, *on_disk);
    // The send line names the image page by its path from the current directory, where the
    // transfer client runs, never by an absolute path.
    return PageDirectory{PublishPlace{directory, dos_names::path_from_current_directory(*on_disk)},
                         *on_disk};
}

void end_console_line(std::string_view message) {
    console().write_item(message);
    console().end_line();
}

// A scan that keeps only the marks on the console: a dry run writes no link list or image page.
class MarksOnly final : public ScanOutput {
  public:
    void write_mark(char mark) override {
        break_check();
        console().write_item(std::string_view(&mark, 1));
    }
    void write_link_line(std::string_view) override {}
    void add_image_block(std::string_view, std::string_view, int) override {}
};

// Whether the page names two image files at least, by an extension in any letter case: only then
// may the other reading find a gallery in it. Cheap beside a scan.
int image_mentions(std::string_view bytes, std::size_t scan_end, int found) {
    constexpr std::string_view kExtensions[] = {"jpg", "jpeg", "gif", "png", "webp", "svg"};
    for (std::size_t at = bytes.find('.'); at != std::string_view::npos && at < scan_end;
         at = bytes.find('.', at + 1)) {
        for (const std::string_view extension : kExtensions) {
            const std::string_view after = bytes.substr(at + 1, extension.size());
            if (ascii::equal_without_case(after, extension) && ++found == 2) return found;
        }
    }
    return found;
}

bool mentions_two_images(ByteSource& source, std::uint64_t length) {
    // A page that the run holds in memory whole is looked at there, without a copy.
    if (const std::string_view held = source.held(0, static_cast<std::size_t>(length));
        length > 0 && held.size() == length) {
        return image_mentions(held, held.size(), 0) == 2;
    }
    constexpr std::size_t kChunk = 64 * 1024;
    constexpr std::size_t kOverlap = 5;  // ".jpeg" across the end of a chunk
    std::vector<char> chunk(kChunk + kOverlap);
    int found = 0;
    for (std::uint64_t offset = 0; offset < length;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - offset));
        const std::size_t got = source.read(offset, chunk.data(), want);
        if (got == 0) return false;
        const bool last = offset + got >= length || got <= kOverlap;
        found =
            image_mentions(std::string_view(chunk.data(), got), last ? got : got - kOverlap, found);
        if (found == 2) return true;
        if (last) break;
        offset += got - kOverlap;
    }
    return false;
}

// The look of the other reading ends once it has two image links; whatever it would otherwise
// stop at (a link text over the limit, say) ends the look, never the run.
struct LookEnded {};
[[noreturn]] void end_look(ErrorNumber, FailurePlace) {
    throw LookEnded{};
}

class UntilTwoImages final : public ScanOutput {
  public:
    void write_mark(char) override {}
    void write_link_line(std::string_view) override {}
    void add_image_block(std::string_view, std::string_view, int register_count) override {
        if (register_count >= 2) throw LookEnded{};
    }
};

// A page the default reading finds fewer than two image links in, read once more as a browser
// reads it: the run tells at its end how many pages --html5 would publish.
void look_as_browser(RunValues& run, ByteSource& source, std::uint64_t length) {
    if (run.scan_mode != ScanMode::kByteWindows || !mentions_two_images(source, length)) return;
    if (!run.html5_look) run.html5_look = make_page_scanner(ScanMode::kHtml5);
    run.html5_look->start_of_page();
    UntilTwoImages until;
    set_failure_handler(end_look);
    try {
        run.html5_look->scan_page(source, length, until);
    } catch (const LookEnded&) {
    }
    set_failure_handler(nullptr);
    if (run.html5_look->register_count() >= 2) ++run.pages_for_html5;
}

// The page read where it stands and scanned as the run would scan its work copy; the line ends
// with what a run would do with it.
void look_at_page(RunValues& run, FolderState& folder, std::string_view page_name,
                  const TakenPage& page) {
    ByteFile page_file;
    page_file.open(folder, page.posix_path, OpenMode::kReading);
    const std::optional<site_safety::FileFacts> opened =
        site_safety::facts_of(page_file.descriptor());
    if (!opened || !site_safety::same_identity(page.facts, *opened)) {
        return end_console_line(kPageChangedMessage);
    }
    const std::uint64_t length = page_file.size_at_open();
    PageScanner& scanner = *run.scanner;
    scanner.start_of_page();
    WorkCopySource source(page_file, length, run.page_head);
    MarksOnly marks;
    const FooterValues footer{0, page_name, run.no_open, build_constants::kVersionText,
                              build_constants::kHomePageAddress};
    scan_to_page_end(source, length, scanner, marks, footer);
    const int count = scanner.register_count();
    if (count < 2) {
        look_as_browser(run, source, length);
        return end_console_line(count == 0 ? kNoImageLinks : kOneImageLink);
    }
    end_console_line(number_text(count) + " Bilderlinks, " +
                     std::string(work_files::kImagePagePrefix) + std::string(page_name) +
                     " wuerde geschrieben.");
}

}  // namespace

void RunValues::start_folder(std::string specified) {
    listing_directory.clear();
    first_listing_directory.clear();
    specified_directory = std::move(specified);
    resolved_for_.clear();
    resolved_directory_.reset();
}

const PageDirectory& RunValues::page_directory(FolderState& folder) {
    if (!resolved_directory_ || resolved_for_ != listing_directory) {
        resolved_directory_ = resolve_page_directory(*this, folder);
        resolved_for_ = listing_directory;
    }
    return *resolved_directory_;
}

// The run's own files in the current directory, which a listing of "*" or "*.inp" names too:
// never pages.
static bool is_own_file_here(const RunValues& run, std::string_view page_name) {
    const bool here = run.listing_directory.empty() || run.listing_directory == ".";
    return here && (site_safety::is_work_file_name(page_name) ||
                    ascii::equal_without_case(page_name, work_files::kTransferScript));
}

void run_page(RunValues& run, FolderState& folder, std::string_view page_name) {
    Console& out = console();
    break_check();
    if (is_own_file_here(run, page_name)) return;
    out.write_item("Datei: " + std::string(page_name));

    std::string page_path = run.listing_directory;
    page_path += '\\';
    page_path += page_name;
    std::string copy_in = "copy \"";
    copy_in += page_path;
    copy_in += "\" ";
    copy_in += work_files::kWorkCopy;
    copy_in += " >nul";
    // The image page's copy-out line is the longest of a page's commands: 27 characters and its
    // path.
    if (run.skips_long_paths && page_path.size() + 27 > kCommandLineLimit) {
        return end_console_line(kPathTooLong);
    }
    if (copy_in.size() > kCommandLineLimit) {
        // The copy-in line holds the page's path and 28 characters more.
        const std::size_t allowed = kCommandLineLimit - (copy_in.size() - page_path.size());
        fail(ErrorNumber::kIllegalFunctionCall,
             FailureWords{"Seite kopieren", page_path, 0, "im Ordner der Seite starten",
                          "Pfad zu lang: " + std::to_string(page_path.size()) +
                              " Zeichen, erlaubt sind " + std::to_string(allowed)});
    }

    const PageDirectory& directory = run.page_directory(folder);
    if (!directory.on_the_site) return end_console_line(kPageUnreadable);
    // The page is looked at before any command runs for it.
    TakenPage page;
    switch (take_page(folder, directory.posix_path, page_name, page)) {
        case PageTaking::kTaken:
            break;
        case PageTaking::kUnreadable:
            return end_console_line(kPageUnreadable);
        case PageTaking::kAmbiguous:
            return end_console_line(kNameAmbiguous);
        case PageTaking::kReadOnly:
            return end_console_line(kPageReadOnly);
    }

    if (run.dry_run) return look_at_page(run, folder, page_name, page);
    // Whatever a failed copy-in leaves, the bytes of an earlier page are never scanned as these:
    // its work file is made anew or emptied for it, and goes again where the copy failed.
    const site::OpenedPage opened{page.descriptor.get(), page.facts};
    CommandAnswer copied_in = run_and_wait_for_page(folder, copy_in, page.posix_path, nullptr,
                                                    page.descriptor.is_open() ? &opened : nullptr);
    ByteFile work_copy;
    switch (check_copy_in(folder, copied_in, work_copy, work_files::kWorkCopy, page)) {
        case CopyIn::kHoldsThePage:
            break;
        case CopyIn::kPageUnreadable:
            return end_console_line(kPageUnreadable);
        case CopyIn::kPageChanged:
            return end_console_line(kPageChangedMessage);
    }
    const std::uint64_t length = work_copy.size_at_open();
    TextWriter annotated_page;
    TextWriter image_page;
    TextWriter link_list;
    annotated_page.open(folder, work_files::kAnnotatedPage, OpenMode::kWritingOver);
    image_page.open(folder, work_files::kImagePage, OpenMode::kWritingOver);
    link_list.open(folder, work_files::kLinkList, OpenMode::kWritingOver);

    PageScanner& scanner = *run.scanner;
    const QuoteWriting quotes = quote_writing(run.scan_mode);
    scanner.start_of_page();
    WorkCopySource source(work_copy, length, run.page_head);
    PageScanOutput scan_output(link_list, image_page, quotes);
    // Where the page ends depends on where the footer line written for it would end it, whatever
    // its count, which the scan is yet to give.
    FooterValues footer{0, page_name, run.no_open, build_constants::kVersionText,
                        build_constants::kHomePageAddress};
    const PageEnd page_end = scan_to_page_end(source, length, scanner, scan_output, footer);

    const int count = scanner.register_count();
    if (count >= 2) {
        finish_image_page(folder, link_list, image_page, quotes);
        footer.register_count = count;
        write_annotated_page(work_copy, page_end.cut, annotated_page, footer);
        page.bytes =
            site::PageBytes{work_copy.descriptor(), length, source.head(), page.descriptor.get()};
        publish_page(folder, run.transfer_script, count, page_name, directory.place, page);
    } else {
        look_as_browser(run, source, length);
        out.write_item(count == 0 ? kNoImageLinks : kOneImageLink);
        out.end_line();
    }
    work_copy.close();
    annotated_page.close();
    image_page.close();
    link_list.close();
}

}  // namespace bildfang
