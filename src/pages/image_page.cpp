#include "pages/image_page.h"

#include <string>

#include "pages/work_files.h"
#include "platform/failure.h"
#include "platform/interpreter/interpreter.h"
#include "platform/run_and_wait.h"
#include "platform/text.h"

namespace bildfang {

bool caption_is_blank(std::string_view caption) {
    return caption.find_first_not_of(kBlank) == std::string_view::npos;
}

void add_image_block(TextWriter& image_page, std::string_view image_link,
                     std::string_view caption, int register_count) {
    if (register_count == 1) image_page.write_line("<html>");
    image_page.write("<table border=2>");
    if (!caption_is_blank(caption)) {
        image_page.write("<tr><td align=center><big><b>");
        image_page.write(caption);
        image_page.write_line("</b></big></td></tr>");
    }
    image_page.write("<tr><td align=center><img src=\"");
    image_page.write(image_link);
    image_page.write_line("\"></td></tr>");
    image_page.write("<tr><td align=center><small>Link \"");
    image_page.write(image_link);
    image_page.write_line("\"</small></td>");
    image_page.write_line("</tr></table><br><br>");
}

void finish_image_page(TextWriter& link_list, TextWriter& image_page) {
    link_list.close();
    // No page gets the link list of another. Another interpreter may fail without a trace, so
    // the sorted list goes before it runs; the embedded sort says whether it succeeded. A sort
    // that left no sorted list is a file not found.
    const bool in_process = commands_run_in_process();
    if (!in_process) remove_if_present(work_files::kSortedLinkList);
    run_and_wait("sort <bildfang.lnk >bildfang.lns");
    if (in_process && !interpreter::last_command_succeeded()) fail(ErrorNumber::kFileNotFound);
    LineReader sorted;
    sorted.open(work_files::kSortedLinkList, OpenMode::kReading);
    image_page.write_line("<br>");
    image_page.write_line("<p>Folgende Links wurden insgesamt gefunden:</p>");
    std::string previous;
    while (!sorted.at_end()) {
        std::string line = sorted.read_line();
        if (line != previous) {
            image_page.write("<a href=\"");
            image_page.write(line);
            image_page.write("\">");
            image_page.write(line);
            image_page.write_line("</a><br>");
        }
        previous = std::move(line);
    }
    sorted.close();
    image_page.write_line("</html>");
    image_page.close();
}

}  // namespace bildfang
