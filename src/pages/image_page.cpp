#include "pages/image_page.h"

#include <source_location>
#include <string>

#include "platform/command_check.h"
#include "platform/failure.h"
#include "platform/page_access.h"
#include "platform/run_and_wait.h"
#include "platform/text.h"

namespace bildfang {
namespace {

// A failed write is reported at the place of the caller, the line of the page it writes.
void write_text(TextWriter& page, std::string_view text, QuoteWriting quotes,
                std::source_location where = std::source_location::current()) {
    if (quotes == QuoteWriting::kAsWritten) return page.write(text, where);
    for (std::size_t quote = text.find(kDoubleQuote); quote != std::string_view::npos;
         quote = text.find(kDoubleQuote)) {
        page.write(text.substr(0, quote), where);
        page.write("&quot;", where);
        text.remove_prefix(quote + 1);
    }
    page.write(text, where);
}

}  // namespace

bool caption_is_blank(std::string_view caption) {
    return caption.find_first_not_of(kBlank) == std::string_view::npos;
}

void add_image_block(TextWriter& image_page, std::string_view image_link, std::string_view caption,
                     int register_count, QuoteWriting quotes) {
    if (register_count == 1) image_page.write_line("<html>");
    image_page.write("<table border=2>");
    if (!caption_is_blank(caption)) {
        image_page.write("<tr><td align=center><big><b>");
        write_text(image_page, caption, quotes);
        image_page.write_line("</b></big></td></tr>");
    }
    image_page.write("<tr><td align=center><img src=\"");
    write_text(image_page, image_link, quotes);
    image_page.write_line("\"></td></tr>");
    image_page.write("<tr><td align=center><small>Link \"");
    write_text(image_page, image_link, quotes);
    image_page.write_line("\"</small></td>");
    image_page.write_line("</tr></table><br><br>");
}

void finish_image_page(FolderState& folder, TextWriter& link_list, TextWriter& image_page,
                       QuoteWriting quotes) {
    link_list.close();
    // No page gets the link list of another: the sorted list is made anew, empty, for every
    // sort to write. A sort known to have failed, or one that left no sorted list, is a file not
    // found; one that left it empty gives the heading without anchor lines.
    CommandAnswer sorted_answer = run_and_wait(folder, "sort <bildfang.lnk >bildfang.lns");
    require_done(sorted_answer);
    LineReader sorted;
    sorted.open_result(folder, sorted_answer, work_files::kSortedLinkList, OpenMode::kReading);
    image_page.write_line("<br>");
    image_page.write_line("<p>Folgende Links wurden insgesamt gefunden:</p>");
    std::string previous;
    while (!sorted.at_end()) {
        std::string line = sorted.read_line();
        if (line != previous) {
            image_page.write("<a href=\"");
            write_text(image_page, line, quotes);
            image_page.write("\">");
            write_text(image_page, line, quotes);
            image_page.write_line("</a><br>");
        }
        previous = std::move(line);
    }
    sorted.close();
    image_page.write_line("</html>");
    image_page.close();
}

}  // namespace bildfang
