// Publishing through a fake command runner: which copy lines run, in which order, and what the
// page's directory and the transfer script hold afterwards, for each way a copy-out can end.
#include "pages/publish.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The three texts differ, so reading a name back tells which of them stands there: the page
// untouched, the annotated page or the image page.
constexpr std::string_view kPage = "<html><a href=\"a.jpg\">a</a><a href=\"b.jpg\">b</a></html>";
constexpr std::string_view kAnnotated = "<html>annotated</html>\r\n";
constexpr std::string_view kImagePage = "<html>images</html>\r\n";

// A page taken in the current directory, its work copy and both finished pages beside it, and
// the transfer script open: what the page run leaves for publishing.
class Publishing {
  public:
    // `known` is handed to the fake runner. The tests that loop over both values expect the same
    // outcome whether the copy's answer is trusted or its target is read back from disk.
    explicit Publishing(bool known, std::string name = "p.htm")
        : name_(std::move(name)), commands(dir.folder(), known) {
        // The page must be on disk before take_page looks at it: a later write would count as an
        // edit.
        dir.write(name_, kPage);
        dir.write("bildfang.inp", kPage);
        dir.write("bildfang.out", kAnnotated);
        dir.write("bildfang.img", kImagePage);
        EXPECT_EQ(take_page(dir.folder(), "", name_, page), PageTaking::kTaken);
        work_copy = site::FileDescriptor(::open("bildfang.inp", O_RDONLY | O_CLOEXEC));
        // These are borrowed descriptor numbers. `work_copy` and `page` stay members so that both
        // are still open when publish_page compares the bytes.
        page.bytes = site::PageBytes{work_copy.get(), kPage.size(), {}, page.descriptor.get()};
        transfer.file.open(dir.folder(), work_files::kTransferScript, OpenMode::kWritingEmptied);
    }

    // The error number publishing ends the run with (0: none), and what it wrote on the console.
    int publish() {
        ::testing::internal::CaptureStdout();
        const int number = testing::error_number_of(
            [&] { publish_page(dir.folder(), transfer, 2, name_, PublishPlace{}, page); });
        // The console buffers when standard output is no terminal. Without this flush the text
        // could miss the capture and turn up in a later one.
        console().flush();
        console_text = ::testing::internal::GetCapturedStdout();
        return number;
    }
    // Closes the script before reading it, so call this last, after publish().
    std::string script() {
        transfer.file.close();
        return dir.read(work_files::kTransferScript);
    }

    // Declared ahead of `commands`, which is built from its folder, and therefore also destroyed
    // after the runner and the open descriptors.
    testing::TempDir dir{true};

  private:
    std::string name_;

  public:
    FakeCommandRunner commands;
    TakenPage page;
    site::FileDescriptor work_copy;
    TransferScript transfer;
    std::string console_text;
};

TEST(Publish, BothPagesInPlaceAnnotatedPageFirstThenTheSendLine) {
    for (const bool known : {true, false}) {
        SCOPED_TRACE(known ? "known" : "not known");
        Publishing run(known);
        EXPECT_EQ(run.publish(), 0);
        EXPECT_EQ(run.commands.lines(),
                  (std::vector<std::string>{"copy bildfang.out \"p.htm\" >nul",
                                            "copy bildfang.img \"!!p.htm\" >nul"}));
        EXPECT_EQ(run.dir.read("p.htm"), kAnnotated);
        EXPECT_EQ(run.dir.read("!!p.htm"), kImagePage);
        // The 2 is the register_count that publish() passes in.
        EXPECT_EQ(run.console_text, "2 Bilderlinks in !!p.htm abgespeichert.\r\n");
        EXPECT_EQ(run.script(), "send !!p.htm\r\n");
    }
}

TEST(Publish, CopyLinesOnEitherSideOf124Characters) {
    // The image page's line is the longer: 27 characters and the page's name.
    const struct {
        // With 97 characters the image page's line has 27 + 97 = 124 and fits; with 98 it has 125
        // and gives error 5. The annotated page's line is two shorter, 123 in the second case, and
        // would fit alone: that no copy runs shows both lines are measured before the first.
        std::size_t name_length;
        int error;
    } cases[] = {{97, 0}, {98, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name_length);
        const std::string name = std::string(c.name_length - 4, 'x') + ".htm";
        Publishing run(true, name);
        EXPECT_EQ(run.publish(), c.error);
        EXPECT_EQ(run.commands.lines().size(), c.error == 0 ? 2U : 0U);
        EXPECT_EQ(run.dir.read(name), c.error == 0 ? kAnnotated : kPage);
        EXPECT_EQ(run.script(), c.error == 0 ? "send !!" + name + "\r\n" : "");
    }
}

TEST(Publish, AnImagePageThatMayNotBeReplacedStopsBothCopies) {
    // The link leads to a file that does not exist, so a check that followed it would find nothing
    // in the way. The name itself has to be looked at.
    const struct {
        const char* what;
        void (*make)();
    } cases[] = {
        {"directory", [] { ::mkdir("!!p.htm", 0755); }},
        {"fifo", [] { ::mkfifo("!!p.htm", 0644); }},
        {"link", [] { ::symlink("elsewhere.htm", "!!p.htm"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Publishing run(true);
        // Comes after the fixture is built, because the bare names are resolved in the current
        // directory, which must be the temporary one by then.
        c.make();
        EXPECT_EQ(run.publish(), 75);
        EXPECT_TRUE(run.commands.lines().empty());
        EXPECT_EQ(run.dir.read("p.htm"), kPage);
        EXPECT_EQ(run.script(), "");
    }
}

TEST(Publish, APageChangedBeforeItsCopyOutIsKeptAndNothingIsCopied) {
    const struct {
        const char* what;
        void (*edit)();
    } cases[] = {
        {"saved in place", [] { std::ofstream("p.htm", std::ios::binary) << "edited"; }},
        {"saved by a rename",
         [] {
             std::ofstream("p.new", std::ios::binary) << "edited";
             // The stream above is a temporary, closed at the end of its statement, so "edited" is
             // on disk before the rename. The name then leads to another file, while
             // `page.descriptor` still holds the one that was taken.
             std::filesystem::rename("p.new", "p.htm");
         }},
    };
    for (const bool known : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (known ? ", known" : ", not known"));
            Publishing run(known);
            c.edit();
            // A changed page is skipped, not failed: the run gets no error number, and only the
            // message tells.
            EXPECT_EQ(run.publish(), 0);
            EXPECT_TRUE(run.commands.lines().empty());
            EXPECT_EQ(run.dir.read("p.htm"), "edited");
            EXPECT_FALSE(run.dir.exists("!!p.htm"));
            EXPECT_EQ(run.console_text, "Datei geaendert - uebersprungen!\r\n");
            EXPECT_EQ(run.script(), "");
        }
    }
}

TEST(Publish, NoSendLineUnlessBothCopiesWereChecked) {
    using Fault = FakeCommandRunner::Fault;
    const struct {
        const char* what;
        bool known;
        std::string failing;
        Fault fault;
        int error;
        // One line means the page's own copy failed and the image page's was never started. Two
        // mean the annotated page was already in place, and it stays there: `page_after` is then
        // kAnnotated.
        std::size_t lines;
        std::string_view page_after;
    } cases[] = {
        {"page: no room", true, "bildfang.out", Fault::kNoRoom, 61, 1, kPage},
        {"page: short, not known", false, "bildfang.out", Fault::kShortCopy, 57, 1, ""},
        {"image page: no room", true, "bildfang.img", Fault::kNoRoom, 61, 2, kAnnotated},
        {"image page: short, not known", false, "bildfang.img", Fault::kShortCopy, 57, 2,
         kAnnotated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Publishing run(c.known);
        run.commands.fail_when(c.failing, c.fault);
        EXPECT_EQ(run.publish(), c.error);
        EXPECT_EQ(run.commands.lines().size(), c.lines);
        // An empty `page_after` leaves the page unchecked, since a short copy that is not known
        // may have written part of it.
        if (!c.page_after.empty()) {
            EXPECT_EQ(run.dir.read("p.htm"), c.page_after);
        }
        EXPECT_EQ(run.script(), "");
    }
}

}  // namespace
}  // namespace bildfang
