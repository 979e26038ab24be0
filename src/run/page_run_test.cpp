// One page of the listing through a fake command runner: which pages are published, which are
// skipped before any command runs for them, and which copy-ins end the run.
#include "run/page_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "failure_trap.h"
#include "fake_command_runner.h"
#include "platform/console.h"
#include "temp_dir.h"

namespace bildfang {
namespace {

using testing::FakeCommandRunner;
using Fault = FakeCommandRunner::Fault;

// Compared as a whole with what the runner recorded, so a change in blanks, quotes or redirection
// fails the tests that use it.
constexpr std::string_view kCopyIn = "copy \".\\p.htm\" bildfang.inp >nul";

// The run as it stands when the listing names its first page in the current directory; `make`
// makes what stands there before the run first looks at the directory.
class PageRun {
  public:
    // `make` runs in the constructor body, when the runner already exists but no page has been
    // worked, so a test can put something other than a plain page under the name.
    explicit PageRun(bool known = true, void (*make)() = nullptr) : commands(dir.folder(), known) {
        if (make != nullptr) make();
        // No listing is read here, so the two directories that run_pages would take from its lines
        // are set by hand.
        run.listing_directory = ".";
        run.first_listing_directory = ".";
        // The scanner and the open transfer script are what a real run has ready before its first
        // page; run_page is handed both in `run`.
        run.scanner = make_page_scanner(ScanMode::kByteWindows);
        run.transfer_script.file.open(dir.folder(), work_files::kTransferScript,
                                      OpenMode::kWritingEmptied);
    }
    // The error number the page ends the run with (0: none); `console_text` gets its line.
    int page(std::string_view name = "p.htm") {
        ::testing::internal::CaptureStdout();
        const int number = testing::error_number_of([&] { run_page(run, dir.folder(), name); });
        // Flushed while the capture is still on, also after a page that ended the run: text left
        // in the buffer would be missing from `console_text`.
        console().flush();
        console_text = ::testing::internal::GetCapturedStdout();
        return number;
    }

    // Declared before `commands`, whose constructor takes its folder. Members are destroyed in
    // reverse, so the open script in `run` goes before the directory does.
    testing::TempDir dir{true};
    FakeCommandRunner commands;
    RunValues run;
    std::string console_text;
};

TEST(PageRun, APageWithFewerThanTwoImageLinksIsNotPublished) {
    const struct {
        std::string page;
        std::string ending;
    } cases[] = {
        {"<html><p>no image</p></html>", "Keine Bilderlinks vorhanden!"},
        {"<html><a href=\"a.jpg\">a</a></html>", "Nur ein Bildlink vorhanden!"},
        // The same image twice is one image link.
        {"<html><a href=\"a.jpg\">a</a><a href=\"a.jpg\">a</a></html>",
         "Nur ein Bildlink vorhanden!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        // A new run for each case: in the default mode the scanner carries link state from page to
        // page, which could change the next count.
        PageRun run;
        run.dir.write("p.htm", c.page);
        EXPECT_EQ(run.page(), 0);
        // The copy-in alone: with a count of 0 or 1 neither the sort nor a copy back is run.
        EXPECT_EQ(run.commands.lines(), std::vector<std::string>{std::string(kCopyIn)});
        EXPECT_EQ(run.dir.read("p.htm"), c.page);
        EXPECT_FALSE(run.dir.exists("!!p.htm"));
        EXPECT_TRUE(run.console_text.ends_with(c.ending + "\r\n")) << run.console_text;
    }
}

TEST(PageRun, APageWithTwoImageLinksIsSortedAndPublished) {
    for (const bool known : {true, false}) {
        SCOPED_TRACE(known ? "known" : "not known");
        PageRun run(known);
        // Two distinct files, b.jpg and a.jpg, just reach the count of two that publishing needs.
        run.dir.write("p.htm", "<html><a href=\"b.jpg\">b</a><a href=\"a.jpg\">a</a></html>");
        EXPECT_EQ(run.page(), 0);
        // The order matters: the link list is sorted first, then the page is replaced, and the
        // image page is copied last.
        EXPECT_EQ(run.commands.lines(),
                  (std::vector<std::string>{
                      std::string(kCopyIn), "sort <bildfang.lnk >bildfang.lns",
                      "copy bildfang.out \"p.htm\" >nul", "copy bildfang.img \"!!p.htm\" >nul"}));
        EXPECT_TRUE(run.dir.read("p.htm").find("!!p.htm") != std::string::npos);
        EXPECT_TRUE(run.dir.exists("!!p.htm"));
        EXPECT_TRUE(run.console_text.ends_with("2 Bilderlinks in !!p.htm abgespeichert.\r\n"))
            << run.console_text;
    }
}

TEST(PageRun, ACopyInThatReadsShortEndsTheRunAndLeavesThePage) {
    // This page has links enough to be published, so only the failed copy-in can be what leaves it
    // as it was.
    const std::string page = "<html><a href=\"b.jpg\">b</a><a href=\"a.jpg\">a</a></html>";
    const struct {
        const char* what;
        bool known;
        Fault fault;
        int error;
    } cases[] = {
        {"short, known", true, Fault::kShortCopy, 57},
        {"short, not known", false, Fault::kShortCopy, 57},
        {"no room, known", true, Fault::kNoRoom, 61},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PageRun run(c.known);
        run.dir.write("p.htm", page);
        // The fault is tied to the work copy's name, which the copy-in carries; the runner's
        // record must then end with that command.
        run.commands.fail_when("bildfang.inp", c.fault);
        EXPECT_EQ(run.page(), c.error);
        EXPECT_EQ(run.commands.lines(), std::vector<std::string>{std::string(kCopyIn)});
        EXPECT_EQ(run.dir.read("p.htm"), page);
        EXPECT_FALSE(run.dir.exists("!!p.htm"));
    }
}

TEST(PageRun, APageThatCannotBeTakenIsSkippedBeforeAnyCommand) {
    const struct {
        const char* what;
        void (*make)();
        std::string ending;
    } cases[] = {
        {"directory", [] { std::filesystem::create_directory("p.htm"); },
         "Datei nicht lesbar - uebersprungen!"},
        {"fifo", [] { ::mkfifo("p.htm", 0644); }, "Datei nicht lesbar - uebersprungen!"},
        {"twin in other case",
         [] {
             // Neither file is spelled p.htm, so the name fits both only when case is ignored. The
             // case needs a file system that keeps the two apart.
             std::ofstream("P.htm") << "<html>";
             std::ofstream("p.HTM") << "<html>";
         },
         "Name mehrdeutig - uebersprungen!"},
        {"read-only",
         [] {
             // The temporary stream closes at the end of this statement, so the content is written
             // before the write permission goes.
             std::ofstream("p.htm") << "<html>";
             ::chmod("p.htm", 0444);
         },
         "Datei schreibgeschuetzt - uebersprungen!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PageRun run(true, c.make);
        // A skipped page is no failure: run_page returns normally, and a run would go on to its
        // next page.
        EXPECT_EQ(run.page(), 0);
        EXPECT_TRUE(run.commands.lines().empty());
        EXPECT_TRUE(run.console_text.starts_with("Datei: p.htm")) << run.console_text;
        EXPECT_TRUE(run.console_text.ends_with(c.ending + "\r\n")) << run.console_text;
    }
}

}  // namespace
}  // namespace bildfang
