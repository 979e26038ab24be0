// The failure report, the key prompt that follows it on a terminal, and the Break key.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "expected.h"
#include "harness.h"

namespace bildfang::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// One character more than a listing command line may hold.
const std::string kTooLongSpec = std::string(101, 'x') + ".htm";

TEST(FailureReport, StartsOnANewLineWhenTheConsoleLineIsOpen) {
    // "copy \".\\" + name + "\" bildfang.inp >nul" is 125 characters for a name of 98.
    const std::string name = std::string(94, 'e') + ".htm";
    const std::string page = "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a></html>";
    TempDir site;
    write_bytes(site / name, page);

    const Result result = run({{"*.htm"}, site.path()});

    EXPECT_EQ(mask_failure_places(result.output),
              expected::kBanner + "Datei: " + name + expected::report(expected::kIllegalCall));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(read_bytes(site / name), page);
    // Nothing of the end of the run: no "quit", the work files stay.
    EXPECT_EQ(read_bytes(site / "kolibri.inp"), "");
    EXPECT_TRUE(file_exists(site / "bildfang.dir"));
}

// A run ended by its failure report leaves every work file, also the annotated page and image
// page work files of the last published page, which were put in place by renaming: they hold
// what they held when they were put in place.
TEST(FailureReport, WorkFilesStayAlsoWhereTheyWerePutInPlaceByRenaming) {
    const std::string page = "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a></html>\r\n";
    // A name that makes the next copy-in line too long: error 5 before its work files are made.
    const std::string too_long = std::string(94, 'e') + ".htm";
    TempDir site;
    write_bytes(site / "a.htm", page);
    write_bytes(site / too_long, page);

    const Result result = run({{"*.htm"}, site.path()});

    ASSERT_THAT(mask_failure_places(result.output),
                EndsWith("Datei: " + too_long + expected::report(expected::kIllegalCall)));
    EXPECT_EQ(read_bytes(site / "bildfang.out"), read_bytes(site / "a.htm"));
    EXPECT_EQ(read_bytes(site / "bildfang.img"), read_bytes(site / "!!a.htm"));
    for (const char* name : {"bildfang.dir", "bildfang.inp", "bildfang.lnk", "bildfang.lns"}) {
        EXPECT_TRUE(file_exists(site / name)) << name;
    }
    struct stat status {};
    ASSERT_EQ(::stat((site / "bildfang.out").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// Runs the tool over a fresh site of `pages` (name, bytes), once with its own interpreter and
// once with the recording stand-in, which writes every work file on disk as the commands run, and
// gives for each what `describe` tells of the files `names` it left. `fails`: a page whose name is
// too long for a command line ends the run with a failure report.
using Pages = std::vector<std::pair<std::string, std::string>>;
using Describe = std::function<std::string(const fs::path& site, const char* name)>;
void left_by_each_interpreter(const Pages& pages, bool fails,
                              std::initializer_list<const char*> names, const Describe& describe,
                              std::vector<std::string> (&left)[2]) {
    const std::string too_long = std::string(94, 'e') + ".htm";
    for (int other_interpreter = 0; other_interpreter < 2; ++other_interpreter) {
        TempDir site;
        TempDir record;
        for (const auto& [name, bytes] : pages) write_bytes(site / name, bytes);
        if (fails) write_bytes(site / too_long, pages.front().second);
        Invocation invocation{{"*.htm"}, site.path()};
        if (other_interpreter == 1) {
            invocation.environment = recording_environment(record / "record.txt");
        }
        const Result result = run(invocation);
        ASSERT_EQ(result.exit_code, 0);
        ASSERT_EQ(result.output.find("Zeile") != std::string::npos, fails) << result.output;
        for (const char* name : names) {
            left[other_interpreter].push_back(file_exists(site / name)
                                                  ? describe(site.path(), name)
                                                  : std::string(name) + " missing");
        }
    }
}

// The work files are left with the same bytes and rights whether the run's own interpreter held
// them in memory until the end or another one (the recording stand-in) wrote them on disk as the
// commands ran: after a failure report all six, after a normal end the two link lists. The
// listing's line of free space is left out, which the disk's use of the moment sets.
TEST(FailureReport, WorkFilesHoldWhatTheyWouldHoldOnDisk) {
    const Pages pages{{"a.htm", "<a href=\"b.jpg\">B</a><a href=\"a.jpg\">A</a>\r\n</html>\r\n"},
                      {"b.htm", "<a href=\"c.jpg\">C</a><a href=\"d.jpg\">D</a></html>x\r\n"}};
    const Describe bytes_and_mode = [](const fs::path& site, const char* name) {
        struct stat status {};
        EXPECT_EQ(::stat((site / name).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u) << name;
        std::string bytes = read_bytes(site / name);
        if (const std::size_t free = bytes.find(" Bytes frei"); free != std::string::npos) {
            bytes.erase(bytes.rfind('\n', free) + 1, free - bytes.rfind('\n', free) - 1);
        }
        return std::string(name) + ": " + bytes;
    };
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "failure report" : "end of the run");
        std::vector<std::string> left[2];
        left_by_each_interpreter(pages, fails,
                                 {"bildfang.dir", "bildfang.inp", "bildfang.out", "bildfang.img",
                                  "bildfang.lnk", "bildfang.lns"},
                                 bytes_and_mode, left);
        EXPECT_EQ(left[0], left[1]);
        EXPECT_EQ(left[0].size(), 6u);
        const std::size_t missing =
            std::count_if(left[0].begin(), left[0].end(),
                          [](const std::string& entry) { return entry.ends_with(" missing"); });
        EXPECT_EQ(missing, fails ? 0u : 4u);
    }
}

// The same with pages small and large side by side, so that the run's own interpreter moves the
// page's work files between the buffers it keeps for small pages and the memory files it keeps
// for large ones, both ways and in whatever order the listing gives: what is left is still what
// the other interpreter left on disk.
TEST(FailureReport, WorkFilesHoldWhatTheyWouldHoldOnDiskAlsoBesideLargePages) {
    // Fewer images than a page may register, among a text that makes it large.
    std::string gallery;
    for (int i = 0; i < 40; ++i) {
        gallery += "<a href=\"p" + std::to_string(i) + ".jpg\">Bild " + std::to_string(i) +
                   "</a>\r\n" + std::string(30 * 1024, 't') + "\r\n";
    }
    gallery += "</html>\r\n";
    const std::string small = "<a href=\"b.jpg\">B</a><a href=\"a.jpg\">A</a>\r\n</html>\r\n";
    const Pages pages{{"a.htm", small},
                      {"b.htm", gallery},
                      {"c.htm", small + "<!-- c -->"},
                      {"d.htm", std::string(1100 * 1024, 'x') + "<a href=\"a.jpg\">A</a></html>"},
                      {"e.htm", gallery.substr(0, 4096) + "</html>"}};
    const Describe bytes = [](const fs::path& site, const char* name) {
        return std::string(name) + ": " + read_bytes(site / name);
    };
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "failure report" : "end of the run");
        std::vector<std::string> left[2];
        left_by_each_interpreter(pages, fails,
                                 {"bildfang.inp", "bildfang.out", "bildfang.img", "bildfang.lnk",
                                  "bildfang.lns", "a.htm", "b.htm", "c.htm", "d.htm", "e.htm",
                                  "!!a.htm", "!!b.htm", "!!c.htm", "!!e.htm"},
                                 bytes, left);
        // Compared entry by entry: a difference names its file without printing megabytes.
        ASSERT_EQ(left[0].size(), left[1].size());
        for (std::size_t i = 0; i < left[0].size(); ++i) {
            EXPECT_TRUE(left[0][i] == left[1][i]) << left[0][i].substr(0, 40);
        }
        EXPECT_TRUE(left[0][7].ends_with("<!-- c -->") || fails) << "c.htm not published";
    }
}

// Memory that runs out at any moment, start-up included, ends the run through the report for it:
// never a terminate or another signal. The limits step through start-up, the listing and the
// page run; below the lowest the program cannot even be loaded.
TEST(FailureReport, MemoryRunningOutAtAnyMomentGivesItsReport) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
#else
    const std::string page = "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a></html>\r\n";
    int reports = 0;
    int completed = 0;
    for (rlim_t kib = 4096; kib <= 12 * 1024; kib += 16) {
        SCOPED_TRACE(::testing::Message() << "address space " << kib << " KiB");
        TempDir site;
        write_bytes(site / "index.htm", page);
        Invocation invocation{{"*.htm"}, site.path()};
        invocation.address_space_limit = kib * 1024;
        const Result result = run(invocation);
        ASSERT_EQ(result.signal, 0) << result.errors;
        if (result.exit_code == 127) continue;  // the loader found no room for the libraries
        ASSERT_EQ(result.exit_code, 0) << result.errors;
        if (result.output.find("abgespeichert.") != std::string::npos) {
            EXPECT_EQ(result.output.find("Zeichenkette"), std::string::npos) << result.output;
            ++completed;
            continue;
        }
        EXPECT_THAT(mask_failure_places(result.output),
                    EndsWith(expected::report("Platz f\x81r Zeichenkette nicht ausreichend")));
        EXPECT_TRUE(read_bytes(site / "index.htm") == page || file_exists(site / "!!index.htm"));
        ++reports;
    }
    EXPECT_GT(reports, 0) << "no limit made memory run out";
    EXPECT_GT(completed, 0) << "no limit let the run complete";
#endif
}

// Another interpreter's sort that leaves no sorted link list ends the run with "file not found"
// before the page is published. One that leaves it empty (DOS SORT does so for a list it cannot
// hold), or that does nothing at all where the run has made it anew, gives the image page with
// the heading and no anchor line, and the run goes on. Either way no page gets another page's
// links.
TEST(FailureReport, SortThatLeftNoSortedListIsNotFoundAndAnEmptyOneIsAList) {
    const std::string first = "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a></html>\r\n";
    const std::string second = "<a href=\"c.jpg\">C</a><a href=\"d.jpg\">D</a></html>\r\n";
    const std::string first_image_page = expected::image_page(
        {expected::image_block("a.jpg"), expected::image_block("b.jpg")}, {"a.jpg", "b.jpg"});
    const struct {
        const char* name;
        const char* second_sort;  // what the interpreter does for the second page's sort
        bool published;
    } rows[] = {
        {"left none", "rm -f bildfang.lns; exit 0", false},
        {"left it empty", ": > bildfang.lns; exit 0", true},
        {"did nothing", "exit 1", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir site;
        TempDir tools;
        write_bytes(site / "a.htm", first);
        write_bytes(site / "b.htm", second);
        // Sorts the first page's links, and the second one's as the row says.
        const fs::path done = tools / "sortiert";
        const fs::path stand_in = tools / "interpreter.sh";
        write_bytes(stand_in, "#!/bin/sh\ncase \"$2\" in sort*)\n  [ -e '" + done.string() +
                                  "' ] && { " + row.second_sort + "; }\n  touch '" + done.string() +
                                  "' ;;\nesac\nexec '" + RECORD_INTERPRETER + "' \"$1\" \"$2\"\n");
        fs::permissions(stand_in, fs::perms::owner_all);
        Environment environment = base_environment();
        environment["COMSPEC"] = stand_in.string();

        const Result result = run({{"*.htm"}, site.path(), environment});

        const std::string first_line = "Datei: a.htm##" + expected::stored(2, "a.htm");
        EXPECT_EQ(read_bytes(site / "!!a.htm"), first_image_page);
        if (!row.published) {
            EXPECT_EQ(mask_failure_places(result.output),
                      expected::kBanner + first_line + "Datei: b.htm##" +
                          expected::report(expected::kFileNotFound));
            EXPECT_EQ(read_bytes(site / "b.htm"), second);
            EXPECT_FALSE(file_exists(site / "!!b.htm"));
            EXPECT_EQ(read_bytes(site / "kolibri.inp"), "send !!a.htm\r\n");
            continue;
        }
        EXPECT_EQ(result.output,
                  expected::kBanner + first_line + "Datei: b.htm##" + expected::stored(2, "b.htm"));
        EXPECT_EQ(read_bytes(site / "!!b.htm"),
                  expected::image_page(
                      {expected::image_block("c.jpg"), expected::image_block("d.jpg")}, {}));
        EXPECT_EQ(read_bytes(site / "b.htm"),
                  "<a href=\"c.jpg\">C</a><a href=\"d.jpg\">D</a>" + expected::footer(2, "b.htm"));
        EXPECT_EQ(read_bytes(site / "kolibri.inp"), "send !!a.htm\r\nsend !!b.htm\r\nquit\r\n");
    }
}

// An interpreter that cannot be started (COMSPEC names a missing program, or one that may not be
// run) ends the run with error 5 and leaves no work file behind: the one made for the command
// goes again, and the transfer script of an earlier run stays as it was. Where it can no longer be
// started in the middle of a run, only the file made for that command goes; the work files of the
// run so far stay, as after any failure report.
TEST(FailureReport, InterpreterThatCannotBeStartedLeavesNoWorkFileOfItsCommand) {
    const std::string page = "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a></html>\r\n";
    const std::string earlier_script = "send !!alt.htm\r\nquit\r\n";
    const struct {
        const char* name;
        const char* program;  // the script COMSPEC names; nullptr: none there
        fs::perms rights;
        std::string lines_before_report;
        std::vector<std::string> entries;
        std::string script;
    } rows[] = {
        {"missing", nullptr, fs::perms::none, "", {"a.htm", "kolibri.inp"}, earlier_script},
        {"not executable",
         "#!/bin/sh\nexit 0\n",
         fs::perms::owner_read | fs::perms::owner_write,
         "",
         {"a.htm", "kolibri.inp"},
         earlier_script},
        // Takes its own right to be run with the copy-in, so that the sort cannot be started.
        {"not executable after the copy-in",
         "#!/bin/sh\ncase \"$2\" in copy*bildfang.inp*) chmod a-x \"$0\" ;; esac\nexec "
         "'" RECORD_INTERPRETER "' \"$1\" \"$2\"\n",
         fs::perms::owner_all,
         "Datei: a.htm##",
         {"a.htm", "bildfang.dir", "bildfang.img", "bildfang.inp", "bildfang.lnk", "bildfang.out",
          "kolibri.inp"},
         ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir site;
        TempDir tools;
        write_bytes(site / "a.htm", page);
        write_bytes(site / "kolibri.inp", earlier_script);
        const fs::path program = tools / "interpreter.sh";
        if (row.program != nullptr) {
            write_bytes(program, row.program);
            fs::permissions(program, row.rights);
        }
        Environment environment = base_environment();
        environment["COMSPEC"] = program.string();

        const Result result = run({{"*.htm"}, site.path(), environment});

        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(mask_failure_places(result.output), expected::kBanner + row.lines_before_report +
                                                          expected::report(expected::kIllegalCall));
        EXPECT_EQ(entry_names(site.path()), row.entries);
        EXPECT_EQ(read_bytes(site / "a.htm"), page);
        EXPECT_EQ(read_bytes(site / "kolibri.inp"), row.script);
    }
}

TEST(FailureReport, ListingThatWasNeverWrittenIsNotFound) {
    TempDir site;
    TempDir records;
    write_bytes(site / "a.htm", "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a></html>");

    const Result result = run({{"*.htm"},
                               site.path(),
                               recording_environment(records / "commands", /*record_only=*/true)});

    EXPECT_EQ(mask_failure_places(result.output),
              expected::kBanner + expected::report(expected::kFileNotFound));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_THAT(recorded_commands(records / "commands"),
                ElementsAre("dir \"*.htm\" >bildfang.dir"));
    EXPECT_THAT(entry_names(site.path()), ElementsAre("a.htm"));
}

// After every report one line on standard error says what happened, on what, and what to do;
// standard output is the report alone.
TEST(FailureReport, StandardErrorSaysWhatHappenedAndWhatToDo) {
    const std::string kPage = "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a></html>\r\n";
    const struct {
        const char* state;
        std::vector<std::string> arguments;
        std::function<void(const fs::path&, std::vector<int>&)> make;
        std::string message;
        std::string words;
    } rows[] = {
        {"another run holds the lock",
         {"*.htm"},
         [](const fs::path& site, std::vector<int>& held) {
             const int fd = ::open(site.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
             held.push_back(fd);
         },
         "Zugriff nicht gestattet",
         "bildfang: Ordner sperren \".\": Zugriff nicht gestattet - ein anderer bildfang-Lauf "
         "arbeitet gerade in diesem Ordner; nach seinem Ende neu starten\n"},
        {"a page's path longer than a copy-in line holds",
         {"tief/*.htm"},
         [&](const fs::path& site, std::vector<int>&) {
             fs::create_directories(site / "tief");
             write_bytes(site / "tief" / (std::string(92, 'n') + ".htm"), kPage);
         },
         expected::kIllegalCall,
         "bildfang: Seite kopieren \"tief\\" + std::string(92, 'n') +
             ".htm\": Pfad zu lang: 101 Zeichen, erlaubt sind 99 - im Ordner der Seite starten\n"},
        {"unquoted pattern expanded into many names",
         {"a-seite-mit-langem-namen-1.htm", "a-seite-mit-langem-namen-2.htm",
          "a-seite-mit-langem-namen-3.htm", "a-seite-mit-langem-namen-4.htm"},
         [](const fs::path&, std::vector<int>&) {},
         expected::kIllegalCall,
         "bildfang: Verzeichnis auflisten: Befehlszeile von 143 Zeichen, erlaubt sind 124 - die "
         "Shell hat das Muster zu vielen Namen erweitert: das Muster gehoert in "
         "Anfuehrungszeichen, etwa: bildfang '*.html'\n"},
        {"a work file that is a FIFO",
         {"*.htm"},
         [&](const fs::path& site, std::vector<int>&) {
             write_bytes(site / "index.htm", kPage);
             ASSERT_EQ(::mkfifo((site / "bildfang.lnk").c_str(), 0600), 0);
         },
         expected::kPathFileAccessError,
         "bildfang: Arbeitsdatei pruefen \"bildfang.lnk\": Pfad-/Datei-Zugriffsfehler - sie ist "
         "keine gewoehnliche Datei (ein Ordner, eine Verknuepfung, eine FIFO); entfernen und neu "
         "starten\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        TempDir site;
        std::vector<int> held;
        row.make(site.path(), held);
        if (::testing::Test::HasFatalFailure()) return;
        const Result result = run({row.arguments, site.path()});
        for (const int fd : held) ::close(fd);
        EXPECT_THAT(mask_failure_places(result.output),
                    EndsWith(row.message + " in Zeile Keine Zeilennummer in Modul BILDFANG an "
                                           "Adresse XXXX:XXXX\r\n"));
        EXPECT_EQ(result.errors, row.words);
    }
}

TEST(FailureReport, MessageIsUtf8UnderAUtf8Locale) {
    TempDir site;
    Environment environment = base_environment();
    environment["LC_ALL"] = "C.UTF-8";

    const Result result = run({{kTooLongSpec}, site.path(), environment});

    EXPECT_EQ(mask_failure_places(result.output),
              expected::kBanner + expected::report("Unzul\xC3\xA4ssiger Funktionsaufruf"));
    EXPECT_EQ(result.exit_code, 0);
}

// Types keys until the process reads one and ends.
void answer_key_prompt(Process& process) {
    ASSERT_TRUE(process.wait_for_output(expected::kKeyPrompt, 60s)) << process.output();
    // The prompt takes its key in non-canonical mode; keys typed before it discards them.
    for (int i = 0; i < 100 && process.terminal_canonical() && process.running(); ++i)
        process.pump(50ms);
    process.pump(500ms);
    EXPECT_TRUE(process.running()) << "the prompt did not wait for a key";
    for (int i = 0; i < 150 && process.running(); ++i) {
        process.type("x");
        process.pump(200ms);
    }
}

// The words after the report on standard error, which shares the terminal in these tests.
std::string too_long_words() {
    return "bildfang: Verzeichnis auflisten: Befehlszeile von " +
           std::to_string(std::string("dir \"\" >bildfang.dir").size() + kTooLongSpec.size()) +
           " Zeichen, erlaubt sind 124 - die Dateiangabe ist zu lang\n";
}

TEST(FailureReport, PromptOnATerminalWaitsForOneKey) {
    if (const auto why = why_no_terminal()) GTEST_SKIP() << *why;
    TempDir site;
    Process process({{kTooLongSpec}, site.path()}, Stdio::kTerminal);
    answer_key_prompt(process);
    const Result result = process.finish();

    EXPECT_EQ(mask_failure_places(result.output), expected::kClearScreen + expected::kBanner +
                                                      expected::report(expected::kIllegalCall) +
                                                      too_long_words() + expected::kKeyPrompt +
                                                      "\r\n");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_FALSE(result.timed_out);
}

TEST(FailureReport, NoPromptUnlessInputAndOutputAreTerminals) {
    if (const auto why = why_no_terminal()) GTEST_SKIP() << *why;
    struct Row {
        const char* name;
        Stdio stdio;
        std::string screen;
        std::string words;  // standard error goes to the terminal of standard output
    };
    for (const Row& row :
         {Row{"input redirected", Stdio::kTerminalOutput, expected::kClearScreen, too_long_words()},
          Row{"output redirected", Stdio::kTerminalInput, "", ""}}) {
        SCOPED_TRACE(row.name);
        TempDir site;
        Process process({{kTooLongSpec}, site.path()}, row.stdio);
        const Result result = process.finish(60s);
        EXPECT_FALSE(result.timed_out) << "the run waited for a key";
        EXPECT_EQ(
            mask_failure_places(result.output),
            row.screen + expected::kBanner + expected::report(expected::kIllegalCall) + row.words);
        EXPECT_EQ(result.exit_code, 0);
    }
}

// Many small pages with two image links each, so that a run takes long enough to be broken off.
class BreakTest : public ::testing::Test {
  protected:
    static constexpr int kPages = 3000;
    static constexpr const char* kPage =
        "<a href=\"a.jpg\">A</a><a href=\"b.gif\">B</a></html>\r\n";

    void SetUp() override {
        for (int i = 0; i < kPages; ++i) write_bytes(site_ / name(i), kPage);
    }

    static std::string name(int i) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "p%04d.htm", i);
        return buffer;
    }

    // Presses Break after the first page is announced, again and again, since a press while a
    // command runs is not recorded, until the run shows that it was broken off.
    static void press_break(Process& process) {
        ASSERT_TRUE(process.wait_for_output("Datei: ", 60s)) << process.output();
        for (int i = 0; i < 1200 && process.running(); ++i) {
            if (process.output().find(expected::kBroken) != std::string::npos) break;
            process.send_signal(SIGINT);
            process.pump(50ms);
        }
    }

    // Every page announced before the last one is published whole, the last one is either
    // untouched or published (its send line only once both pages stand), and no later page is
    // touched. The transfer script has no "quit".
    void expect_pages_whole(const std::string& output) {
        std::size_t announced = 0;
        for (std::size_t at = output.find("Datei: "); at != std::string::npos;
             at = output.find("Datei: ", at + 1))
            ++announced;
        ASSERT_GE(announced, 1u);
        ASSERT_LT(announced, static_cast<std::size_t>(kPages)) << "the run was not broken off";
        const std::string annotated =
            std::string(kPage).substr(0, std::string(kPage).find("</html>"));
        const std::string image_page = expected::image_page(
            {expected::image_block("a.jpg"), expected::image_block("b.gif")}, {"a.jpg", "b.gif"});
        std::string sends;
        for (std::size_t i = 0; i < static_cast<std::size_t>(kPages); ++i) {
            SCOPED_TRACE(name(static_cast<int>(i)));
            const std::string page = read_bytes(site_ / name(static_cast<int>(i)));
            const fs::path image_file = site_ / ("!!" + name(static_cast<int>(i)));
            const std::string published =
                annotated + expected::footer(2, name(static_cast<int>(i)));
            if (i + 1 < announced) {
                EXPECT_EQ(page, published);
                EXPECT_EQ(read_bytes(image_file), image_page);
                sends += "send !!" + name(static_cast<int>(i)) + "\r\n";
            } else if (i + 1 == announced) {
                EXPECT_TRUE(page == kPage || page == published) << page;
                if (file_exists(image_file)) {
                    EXPECT_EQ(page, published);
                    EXPECT_EQ(read_bytes(image_file), image_page);
                }
            } else {
                EXPECT_EQ(page, kPage);
                EXPECT_FALSE(file_exists(image_file));
            }
        }
        const std::string script = read_bytes(site_ / "kolibri.inp");
        const std::string last_send = "send !!" + name(static_cast<int>(announced - 1)) + "\r\n";
        EXPECT_TRUE(script == sends || script == sends + last_send) << script;
    }

    TempDir site_;
};

TEST_F(BreakTest, BreakEndsTheRunAndLeavesEveryPageWholeOrPublished) {
    Process process({{"*.htm"}, site_.path()}, Stdio::kRedirected);
    press_break(process);
    const Result result = process.finish();

    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_THAT(result.output, EndsWith(expected::kBroken));
    EXPECT_EQ(result.output.find(expected::kBroken),
              result.output.size() - expected::kBroken.size());
    EXPECT_THAT(result.output, testing::StartsWith(expected::kBanner + "Datei: p0000.htm"));
    expect_pages_whole(result.output);
}

TEST_F(BreakTest, BreakOnATerminalPromptsBelowTheMark) {
    if (const auto why = why_no_terminal()) GTEST_SKIP() << *why;
    Process process({{"*.htm"}, site_.path()}, Stdio::kTerminal);
    press_break(process);
    answer_key_prompt(process);
    const Result result = process.finish();

    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_THAT(result.output, EndsWith(expected::kBroken + expected::kKeyPrompt + "\r\n"));
    expect_pages_whole(result.output);
}

}  // namespace
}  // namespace bildfang::e2e
