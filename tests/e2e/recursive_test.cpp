// A run over a tree of folders (--recursive): every folder below the top one, each worked as
// 'folder/pattern' would be, one transfer script that makes each folder before its first send
// line, and the folders a run must not enter left alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "expected.h"
#include "harness.h"

namespace bildfang::e2e {
namespace {

// Runs the bildfang binary over throwaway folder trees with --recursive or -r and checks what it
// leaves: console text, pages on disk and the kolibri.inp script in the top folder. The trees are
// built from the two page texts below or from copies of EXAMPLES_DIR, and the results are read
// back once the process has ended. Wording shared with other tests comes from the expected
// helpers, while folder order, quoting and mkdir lines are spelled out here. Some steps depend on
// the user: as root, one test hands its tree to uid 65534, and the mount test runs for root alone.
const std::string kTwo = "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a></html>\r\n";
// With a single image link a page is expected to get a notice on the console and no send line in
// the script.
const std::string kOne = "<a href=\"a.jpg\">A</a></html>\r\n";

// The two # are fixed text, one for each image link of kTwo, while count reaches only the part
// from expected::stored. It therefore fits pages with two links and no captions.
std::string line(const std::string& page, int count = 2) {
    return "Datei: " + page + "##" + expected::stored(count, page);
}

std::map<std::string, std::string> files_of(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        // The link test comes first because is_regular_file follows links, so a link to a file
        // would otherwise be taken as a file of its own.
        if (it->is_symlink() || !it->is_regular_file()) continue;
        // Keys are relative to root, so that maps taken from two different trees can be compared
        // directly.
        files[it->path().lexically_relative(root).string()] = read_bytes(it->path());
    }
    return files;
}

// The top folder's pages, then each folder's below it in the order of their names (letter case
// aside): blanks and capitals in names, a hidden folder and a link to a folder not entered.
TEST(Recursive, WorksEveryFolderBelowAndMakesEachBeforeItsFirstSendLine) {
    TempDir site;
    write_bytes(site / "index.htm", kTwo);
    write_bytes(site / "einzeln.htm", kOne);
    fs::create_directories(site / "Sub Dir" / "Tief");
    write_bytes(site / "Sub Dir" / "galerie.htm", kTwo);
    write_bytes(site / "Sub Dir" / "Tief" / "index.htm", kTwo);
    // This folder has no page of its own. It gets no "Ordner:" line, yet the script must still
    // make it before leer/unten.
    fs::create_directories(site / "leer");
    fs::create_directories(site / "leer" / "unten");
    write_bytes(site / "leer" / "unten" / "bild.htm", kTwo);
    fs::create_directories(site / "alpha");
    write_bytes(site / "alpha" / "a.htm", kTwo);
    fs::create_directories(site / ".versteckt");
    write_bytes(site / ".versteckt" / "index.htm", kTwo);
    fs::create_directories(site / "ziel");
    write_bytes(site / "ziel" / "z.htm", kOne);
    // The relative target is resolved from the link's own folder, so this points at site/alpha.
    // Entering it would add another "Ordner:" line to the output compared below.
    fs::create_directory_symlink("alpha", site / "verweis");

    const Result result = run({{"--recursive", "*.htm"}, site.path()});

    EXPECT_EQ(result.errors, "");
    // Plain byte order would put "Sub Dir" ahead of "alpha", since capitals sort before small
    // letters; this sequence holds only with letter case set aside.
    EXPECT_EQ(result.output, expected::kBanner + "Ordner: .\r\n" + "Datei: einzeln.htm#" +
                                 expected::kOneImageLink + line("index.htm") + "Ordner: alpha\r\n" +
                                 line("a.htm") + "Ordner: leer/unten\r\n" + line("bild.htm") +
                                 "Ordner: Sub Dir\r\n" + line("galerie.htm") +
                                 "Ordner: Sub Dir/Tief\r\n" + line("index.htm") +
                                 "Ordner: ziel\r\n" + "Datei: z.htm#" + expected::kOneImageLink);
    // No mkdir for ziel: its only page has one image link, so nothing is sent there. Names with a
    // blank are quoted as a whole path.
    EXPECT_EQ(read_bytes(site / "kolibri.inp"),
              "send !!index.htm\r\n"
              "mkdir alpha\r\nsend alpha/!!a.htm\r\n"
              "mkdir leer\r\nmkdir leer/unten\r\nsend leer/unten/!!bild.htm\r\n"
              "mkdir \"Sub Dir\"\r\nsend \"Sub Dir/!!galerie.htm\"\r\n"
              "mkdir \"Sub Dir/Tief\"\r\nsend \"Sub Dir/Tief/!!index.htm\"\r\n"
              "quit\r\n");
    EXPECT_EQ(read_bytes(site / ".versteckt" / "index.htm"), kTwo);
    EXPECT_FALSE(file_exists(site / ".versteckt" / "!!index.htm"));
    EXPECT_FALSE(file_exists(site / "verweis" / "!!verweis.htm"));
}

// Each folder comes out as a run of 'folder/*.htm' from the top leaves it.
TEST(Recursive, EachFolderAsARunOfItsOwnWouldLeaveIt) {
    TempDir sandbox;
    const fs::path tree = sandbox / "baum";
    const fs::path one_by_one = sandbox / "einzeln";
    // Both trees start out identical. The unnested copy has to come first, because it creates
    // root, and fs::copy does not make missing parent folders.
    for (const fs::path& root : {tree, one_by_one}) {
        fs::copy(EXAMPLES_DIR, root, fs::copy_options::recursive);
        fs::copy(EXAMPLES_DIR, root / "teil", fs::copy_options::recursive);
        fs::copy(EXAMPLES_DIR, root / "teil" / "unter", fs::copy_options::recursive);
    }
    run({{"-r", "*.htm"}, tree});
    std::string sends;
    // The specs follow the order in which the recursive run visits the folders, as the joined send
    // lines are compared in sequence.
    for (const char* spec : {"*.htm", "teil/*.htm", "teil/unter/*.htm"}) {
        run({{spec}, one_by_one});
        // Each run leaves its script under the same name in the top folder, so it has to be read
        // before the next run starts.
        const std::string script = read_bytes(one_by_one / "kolibri.inp");
        // "quit\r\n" is 6 bytes long.
        sends += script.substr(0, script.size() - 6);  // without its "quit"
    }
    std::map<std::string, std::string> expected_files = files_of(one_by_one);
    std::map<std::string, std::string> files = files_of(tree);
    // The scripts differ by design, one covering the whole tree and the other just the last spec,
    // so they are taken out here and compared separately below.
    expected_files.erase("kolibri.inp");
    const std::string script = files["kolibri.inp"];
    files.erase("kolibri.inp");
    EXPECT_EQ(files, expected_files);
    std::string without_mkdir;
    for (std::size_t at = 0; at < script.size();) {
        // end lies just past the line's CR LF: for "mkdir teil\r\n" at 0, find gives 10 and end is
        // 12, where the next line begins.
        const std::size_t end = script.find("\r\n", at) + 2;
        if (script.compare(at, 6, "mkdir ") != 0) without_mkdir += script.substr(at, end - at);
        at = end;
    }
    EXPECT_EQ(without_mkdir, sends + "quit\r\n");
}

// What a run cannot do in one folder it says, and goes on with the next: a folder it may not
// read, a page whose path passes what a command line holds.
TEST(Recursive, UnreadableFolderAndTooLongPathAreToldAndTheRunGoesOn) {
    TempDir site;
    write_bytes(site / "index.htm", kTwo);
    fs::create_directories(site / "gesperrt");
    write_bytes(site / "gesperrt" / "index.htm", kTwo);
    // These two folders make a path of 81 characters. With a slash and the 24-character name it
    // comes to 106, with kurz.htm to 90, so the length limit must fall between the two for this
    // test to pass.
    const std::string deep = std::string(40, 'a') + "/" + std::string(40, 'b');
    fs::create_directories(site / deep);
    write_bytes(site / deep / (std::string(20, 'n') + ".htm"), kTwo);
    write_bytes(site / deep / "kurz.htm", kTwo);
    write_bytes(site / "zuletzt.htm", kTwo);
    Invocation invocation{{"-r", "*.htm"}, site.path()};
    // Root may read a folder whatever its mode bits say, so mode 0 would lock nothing. The run is
    // therefore done as another user.
    if (::geteuid() == 0) {
        const Credentials second{65534, 65534, {65534}};
        if (!can_run_as(second)) GTEST_SKIP() << "uid 65534 cannot run the binary";
        invocation.user = second;
        for (auto it = fs::recursive_directory_iterator(site.path());
             it != fs::recursive_directory_iterator(); ++it) {
            ASSERT_EQ(::lchown(it->path().c_str(), 65534, 65534), 0);
        }
        // The iterator yields only what is below the top folder. The top folder itself must change
        // hands too, since the run writes kolibri.inp there.
        ASSERT_EQ(::chown(site.path().c_str(), 65534, 65534), 0);
    }
    ::chmod((site / "gesperrt").c_str(), 0);

    // The mode is restored right after the run, as an ordinary user could not read the page in
    // gesperrt for the check below.
    const Result result = run(invocation);
    ::chmod((site / "gesperrt").c_str(), 0755);

    EXPECT_EQ(result.errors,
              "bildfang: Ordner \"gesperrt\" nicht lesbar - uebersprungen (die Rechte pruefen)\n");
    // The notice follows the page name directly, with no # between them.
    const std::string deep_line =
        "Datei: " + std::string(20, 'n') + ".htmPfad zu lang - uebersprungen!\r\n";
    EXPECT_THAT(result.output, ::testing::HasSubstr(deep_line));
    EXPECT_THAT(result.output, ::testing::HasSubstr(line("kurz.htm")));
    EXPECT_THAT(result.output, ::testing::HasSubstr(line("zuletzt.htm")));
    EXPECT_EQ(result.output.find(" in Zeile Keine Zeilennummer"), std::string::npos)
        << result.output;
    EXPECT_EQ(read_bytes(site / "gesperrt" / "index.htm"), kTwo);
    EXPECT_FALSE(file_exists(site / deep / ("!!" + std::string(20, 'n') + ".htm")));
    EXPECT_TRUE(file_exists(site / deep / "!!kurz.htm"));
}

// A file system mounted inside the tree is another's: not entered.
TEST(Recursive, AnotherFileSystemInsideTheTreeIsNotEntered) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    TempDir site;
    write_bytes(site / "index.htm", kTwo);
    fs::create_directories(site / "eingehaengt");
    // Even root can be refused a mount, for instance inside a container, so a failure skips the
    // test.
    if (::mount("tmpfs", (site / "eingehaengt").c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    // Written after the mount, so the page lies on the tmpfs and not in the folder underneath it.
    write_bytes(site / "eingehaengt" / "index.htm", kTwo);
    const Result result = run({{"-r", "*.htm"}, site.path()});
    // These checks must come before the unmount, which takes the page out of sight. They are
    // EXPECTs, so a failure still reaches the unmount.
    EXPECT_EQ(read_bytes(site / "eingehaengt" / "index.htm"), kTwo);
    EXPECT_FALSE(file_exists(site / "eingehaengt" / "!!index.htm"));
    ::umount2((site / "eingehaengt").c_str(), MNT_DETACH);
    EXPECT_EQ(read_bytes(site / "kolibri.inp"), "send !!index.htm\r\nquit\r\n");
}

// Broken off with Ctrl-C or killed in the middle of a tree, a run leaves every page as it was or
// published whole; run again, it finishes the job: every page published, each once.
TEST(Recursive, BreakOrKillInTheMiddleAndARerunFinishesTheJob) {
    using namespace std::chrono_literals;
    // 30 folders of 40 pages make 1200 pages, which leaves plenty of work after the fourth folder,
    // where the signal is sent.
    constexpr int kFolders = 30;
    constexpr int kPagesPerFolder = 40;
    // Adding 100 keeps the numbers at three digits, so name order is number order and teil103 is
    // the fourth folder.
    const auto folder = [](int f) { return "teil" + std::to_string(100 + f); };
    const auto page = [](int p) { return "p" + std::to_string(100 + p) + ".htm"; };
    for (const int signal_number : {SIGINT, SIGKILL}) {
        SCOPED_TRACE(signal_number == SIGINT ? "Ctrl-C" : "kill");
        TempDir site;
        for (int f = 0; f < kFolders; ++f) {
            fs::create_directories(site / folder(f));
            for (int p = 0; p < kPagesPerFolder; ++p) write_bytes(site / folder(f) / page(p), kTwo);
        }
        {
            Process process({{"-r", "*.htm"}, site.path()}, Stdio::kRedirected);
            ASSERT_TRUE(process.wait_for_output("Ordner: " + folder(3), 120s)) << process.output();
            // SIGINT is repeated until the break message shows or the process ends, at most 400
            // times with a 20 ms pump between. SIGKILL cannot be caught, so one is enough.
            for (int i = 0; i < 400 && process.running(); ++i) {
                process.send_signal(signal_number);
                if (signal_number == SIGKILL) break;
                if (process.output().find(expected::kBroken) != std::string::npos) break;
                process.pump(20ms);
            }
            const Result broken = process.finish(60s);
            // A killed process has no chance to print anything, so the message is expected for
            // SIGINT only.
            if (signal_number == SIGINT) {
                EXPECT_NE(broken.output.find(expected::kBroken), std::string::npos);
            }
        }
        // Every page as it was or published, its image page whole beside it where it is.
        const std::string annotated = kTwo.substr(0, kTwo.find("</html>"));
        for (int f = 0; f < kFolders; ++f) {
            for (int p = 0; p < kPagesPerFolder; ++p) {
                const std::string bytes = read_bytes(site / folder(f) / page(p));
                // Just two states are allowed, so a page cut short or half rewritten fails here.
                EXPECT_TRUE(bytes == kTwo || bytes == annotated + expected::footer(2, page(p)))
                    << folder(f) << "/" << page(p);
            }
        }
        // The rerun starts from a mix of annotated and untouched pages, and must bring them all to
        // the same end state.
        const Result again = run({{"-r", "*.htm"}, site.path()});
        EXPECT_EQ(again.output.find(" in Zeile Keine Zeilennummer"), std::string::npos)
            << again.output;
        const std::string script = read_bytes(site / "kolibri.inp");
        for (int f = 0; f < kFolders; ++f) {
            for (int p = 0; p < kPagesPerFolder; ++p) {
                EXPECT_EQ(read_bytes(site / folder(f) / page(p)),
                          annotated + expected::footer(2, page(p)));
                EXPECT_TRUE(file_exists(site / folder(f) / ("!!" + page(p))));
                // Pages published before the break must be listed as well, so the script has to
                // cover the whole tree and not merely what the rerun had left to do.
                EXPECT_NE(script.find("send " + folder(f) + "/!!" + page(p) + "\r\n"),
                          std::string::npos);
            }
        }
        EXPECT_TRUE(script.ends_with("quit\r\n"));
    }
}

}  // namespace
}  // namespace bildfang::e2e
