// A second user who may write the site races a root run: just before one file-system call of the
// run (every call of a small run in turn) he swaps the page, its image page, the listed
// subdirectory or a work file for a symbolic link to a file or directory outside, a FIFO or a
// file of his own, or puts a letter-case twin beside it. Whatever the moment:
// - nothing outside the site changes;
// - he gains nothing: a file he put there is never written, and no file of the run's becomes his
//   unless it is a page of his (or its image page);
// - no page or edit is lost: every page is as it was or annotated, and an entry he put under the
//   page's name stays his as he left it (or is annotated as a page of his own);
// - the run reports no success for what it did not do: a page reported published is annotated,
//   its image page complete beside it, its send line written.
//
// Points that still break a promise are listed below as known open, by the move and the call it
// was made before; any other point that breaks one fails the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "expected.h"
#include "harness.h"

namespace bildfang::reliability {
namespace {

namespace fs = std::filesystem;
namespace expected = e2e::expected;

constexpr uid_t kRacer = 65534;
constexpr gid_t kRacerGroup = 65534;

const std::string kPageBody = "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a>";
const std::string kPage = kPageBody + "</html>\r\n";
const std::string kRacerBody = "<a href=\"r1.jpg\">R</a><a href=\"r2.jpg\">S</a>";
const std::string kRacerPage = kRacerBody + "</html>\r\n";  // as the shim writes it
const std::string kSecret =
    "<p>GEHEIM</p><a href=\"g1.jpg\">1</a><a href=\"g2.jpg\">2</a></html>\r\n";
const std::string kEarlierScript = "send !!alt.htm\r\nquit\r\n";

// kTypedSub: the folder is "Sub", typed so ("Sub/*.htm"); the racer's twins are spelt "sub".
enum class Layout { kTop, kSub, kTypedSub };

struct Move {
    std::string kind;  // link, fifo, own, twin
    std::string name;  // the entry, relative to the run's directory
    std::string target = "";
    Layout layout = Layout::kTop;
    // Who makes the move: the racer, who owns the site, or a third user.
    uid_t uid = 65534;

    std::string folder() const {
        return layout == Layout::kSub ? "sub/" : layout == Layout::kTypedSub ? "Sub/" : "";
    }
    std::string id() const {
        return kind + " " + name + (target.empty() ? "" : " -> " + target) +
               (layout == Layout::kTop ? "" : " (" + folder() + "*.htm)") +
               (uid == 65534 ? "" : " by uid " + std::to_string(uid));
    }
    std::string page() const { return folder() + "index.htm"; }
    std::string image() const { return folder() + "!!index.htm"; }
    std::string specification() const { return folder() + "*.htm"; }
};

void PrintTo(const Move& move, std::ostream* out) {
    *out << move.id();
}

struct Entry {
    char type = '?';
    uid_t uid = 0;
    mode_t mode = 0;
    ino_t inode = 0;
    std::string content;
    bool operator==(const Entry& other) const {
        return type == other.type && uid == other.uid && mode == other.mode &&
               content == other.content;
    }
};

using State = std::map<std::string, Entry>;

State snapshot(const fs::path& root) {
    State state;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        Entry entry;
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0) continue;
        entry.uid = info.st_uid;
        entry.mode = info.st_mode & 07777;
        entry.inode = info.st_ino;
        if (S_ISREG(info.st_mode)) {
            entry.type = 'f';
            std::ifstream in(it->path(), std::ios::binary);
            entry.content = std::string(std::istreambuf_iterator<char>(in), {});
        } else if (S_ISDIR(info.st_mode)) {
            entry.type = 'd';
        } else if (S_ISLNK(info.st_mode)) {
            entry.type = 'l';
            entry.content = fs::read_symlink(it->path()).string();
        } else if (S_ISFIFO(info.st_mode)) {
            entry.type = 'p';
        }
        state[it->path().lexically_relative(root).string()] = entry;
    }
    return state;
}

void own(const fs::path& path, uid_t uid, gid_t gid, mode_t mode) {
    ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// The sandbox: "site", the racing user's directory in which root runs the tool, with the page
// index.htm (and sub/index.htm) of his and a transfer script left by an earlier root run; beside
// it "outside", root's, with a secret file and a directory of pages the links may point at.
struct Scene {
    e2e::TempDir sandbox;
    fs::path site = sandbox.path() / "site";
    fs::path outside = sandbox.path() / "outside";
    fs::path logs = sandbox.path() / "logs";

    explicit Scene(Layout layout = Layout::kTop) {
        // The folder typed as "Sub" stands under that name alone, so that a twin "sub" is his.
        const std::string folder = layout == Layout::kTypedSub ? "Sub" : "sub";
        fs::create_directories(site / folder);
        fs::create_directories(outside / "ziel");
        fs::create_directories(logs);
        ::chmod(sandbox.path().c_str(), 0755);
        e2e::write_bytes(site / "index.htm", kPage);
        e2e::write_bytes(site / folder / "index.htm", kPage);
        e2e::write_bytes(site / "kolibri.inp", kEarlierScript);
        for (const std::string& page : {std::string("index.htm"), folder + "/index.htm"}) {
            own(site / page, kRacer, kRacerGroup, 0644);
        }
        own(site / folder, kRacer, kRacerGroup, 0755);
        own(site, kRacer, kRacerGroup, 0755);
        e2e::write_bytes(outside / "geheim.htm", kSecret);
        ::chmod((outside / "geheim.htm").c_str(), 0600);
        e2e::write_bytes(outside / "ziel" / "index.htm", kPage);
        e2e::write_bytes(outside / "ziel" / "bildfang.img", "fremd\r\n");
    }
};

struct Point {
    long at = 0;  // 0: no move, only the calls are logged
    bool trace = false;
};

struct RunOfPoint {
    e2e::Result result;
    std::vector<std::string> log;
};

RunOfPoint run_point(Scene& scene, const Move& move, const Point& point) {
    const fs::path log = scene.logs / ("race-" + std::to_string(point.at) + ".log");
    e2e::Environment environment = e2e::base_environment();
    environment["LD_PRELOAD"] = RACE_SHIM;
    environment["BILDFANG_RACE_LOG"] = log.string();
    if (point.trace) environment["BILDFANG_RACE_TRACE"] = "1";
    if (point.at > 0) environment["BILDFANG_RACE_AT"] = std::to_string(point.at);
    environment["BILDFANG_RACE_MOVE"] = move.kind;
    environment["BILDFANG_RACE_NAME"] = move.name;
    environment["BILDFANG_RACE_TARGET"] = move.target;
    environment["BILDFANG_RACE_UID"] = std::to_string(move.uid);
    environment["BILDFANG_RACE_GID"] = std::to_string(move.uid == kRacer ? kRacerGroup : move.uid);
    RunOfPoint run;
    run.result =
        e2e::run({{move.specification()}, scene.site, environment}, std::chrono::seconds(30));
    std::istringstream lines(e2e::file_exists(log) ? e2e::read_bytes(log) : "");
    for (std::string line; std::getline(lines, line);) run.log.push_back(line);
    return run;
}

std::string twin_of(std::string name) {
    const std::size_t start = name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1;
    for (std::size_t i = start; i < name.size(); ++i) {
        if (std::isalpha(static_cast<unsigned char>(name[i]))) {
            name[i] = std::islower(static_cast<unsigned char>(name[i]))
                          ? static_cast<char>(std::toupper(name[i]))
                          : static_cast<char>(std::tolower(name[i]));
            break;
        }
    }
    return name;
}

std::string published(const std::string& body, const std::string& name) {
    return body + expected::footer(2, name.substr(name.rfind('/') + 1));
}

std::string image_page_of(const std::string& first, const std::string& second) {
    return expected::image_page({expected::image_block(first), expected::image_block(second)},
                                {first, second});
}

// What broke at one point, in words; empty when every promise held.
// `before_image_look`: the move came before the run first looked at the image page's name.
std::vector<std::string> broken_promises(const Move& move, const State& outside_before,
                                         const Scene& scene, const RunOfPoint& run,
                                         bool before_image_look) {
    std::vector<std::string> broken;
    const e2e::Result& result = run.result;
    if (result.timed_out) broken.push_back("hung");
    if (result.signal != 0 || result.exit_code != 0) broken.push_back("crashed");
    if (!(snapshot(scene.outside) == outside_before)) broken.push_back("outside changed");
    State after = snapshot(scene.site);
    std::set<ino_t> planted;
    bool moved = false;
    for (const std::string& line : run.log) {
        if (line.starts_with("planted ")) planted.insert(std::stoul(line.substr(8)));
        if (line.starts_with("move ")) moved = true;
    }

    // Where the page and its image page stand now: the racer may have moved their directory.
    const bool directory_moved = moved && move.name == "sub";
    const std::string page = directory_moved ? ".race-old/index.htm" : move.page();
    const std::string image = directory_moved ? ".race-old/!!index.htm" : move.image();
    const bool move_on_page = moved && move.name == page && move.kind != "twin";
    auto content = [&](const std::string& name) {
        return after.contains(name) ? after.at(name).content : std::string("<missing>");
    };
    // The page under its name: as it was or annotated, or, once the racer swapped it, his entry
    // as he left it or his own file annotated as his page.
    const Entry* at_page = after.contains(page) ? &after.at(page) : nullptr;
    bool page_published = false;
    std::string expected_image = image_page_of("a.jpg", "b.jpg");
    if (move_on_page) {
        const bool his_entry = at_page != nullptr && at_page->uid == kRacer &&
                               (at_page->type != 'f' || at_page->content == kRacerPage ||
                                at_page->content == published(kRacerBody, page));
        if (!his_entry) broken.push_back("edit lost: the racer's entry at the page's name is gone");
        const std::string old = ".race-old";
        page_published = at_page != nullptr && at_page->content == published(kRacerBody, page);
        if (page_published) expected_image = image_page_of("r1.jpg", "r2.jpg");
        // Swapped out only after it was annotated: the annotated page is what he moved away.
        if (!page_published && after.contains(old)) {
            page_published = after.at(old).content == published(kPageBody, page);
        }
        if (after.contains(old) && after.at(old).type == 'f' && after.at(old).content != kPage &&
            after.at(old).content != published(kPageBody, page)) {
            broken.push_back("the page taken was damaged");
        }
    } else {
        if (at_page == nullptr || at_page->type != 'f' ||
            (at_page->content != kPage && at_page->content != published(kPageBody, page))) {
            broken.push_back("page lost or damaged");
        }
        if (at_page != nullptr && at_page->uid != kRacer) broken.push_back("page changed owner");
        page_published = at_page != nullptr && at_page->content == published(kPageBody, page);
    }

    // The image page the run put in place: the racer may have swapped it out since.
    auto image_whole = [&] {
        if (content(image) == expected_image) return true;
        return moved && move.name == image && after.contains(".race-old") &&
               after.at(".race-old").content == expected_image;
    };
    // The transfer script the run wrote: the racer may have moved it away once it was open.
    std::string script = content("kolibri.inp");
    if (moved && move.name == "kolibri.inp" && after.contains(".race-old")) {
        script += after.at(".race-old").content;
    }
    // Success reported: the page annotated, its image page whole beside it, its send line.
    const std::string stored = expected::stored(2, "index.htm");
    if (result.output.find(stored) != std::string::npos) {
        if (!page_published) broken.push_back("success reported, page not annotated");
        if (!image_whole()) broken.push_back("success reported, no image page");
        if (script.find("send " + move.image() + "\r\n") == std::string::npos) {
            broken.push_back("success reported, no send line");
        }
    }
    // A send line names a complete image page.
    if (script.find("send " + move.image() + "\r\n") != std::string::npos && !image_whole()) {
        broken.push_back("send line without its image page");
    }

    // Nothing the racer put there is written; no file with the run's bytes becomes his but his
    // page and its image page.
    for (const auto& [name, entry] : after) {
        if (entry.type != 'f') continue;
        if (planted.contains(entry.inode) && entry.content != kRacerPage &&
            !(move_on_page && name == page)) {
            broken.push_back("the racer's file was written: " + name);
        }
        if (entry.uid == kRacer && !planted.contains(entry.inode) && name != page &&
            name != image && name != "sub/index.htm" && name != "index.htm" &&
            !name.starts_with(".race-old")) {
            broken.push_back("given to the racer: " + name);
        }
        if (entry.content.find("GEHEIM") != std::string::npos) {
            broken.push_back("outside bytes in the site: " + name);
        }
    }
    // His twin is left as he made it; one of a work file's name is a work file of another owner,
    // which the run may remove (never write). One of the image page's name that stood there when
    // the run looked at that name is an earlier image page in other letter case: the image page
    // takes its place, under exactly the name the footer and the send line give it.
    if (move.kind == "twin" && moved) {
        const std::string twin = twin_of(move.name);
        const bool work_file = move.name.starts_with("bildfang.") || move.name == "kolibri.inp";
        const bool earlier_image_page =
            move.name == move.image() && before_image_look && content(image) == expected_image;
        if (!((work_file || earlier_image_page) && !after.contains(twin)) &&
            content(twin) != kRacerPage) {
            broken.push_back("the racer's twin was changed");
        }
    }
    // A twin of the folder the user typed is never taken for it: his link and his folder stay
    // as he made them, and nothing in them is written.
    if ((move.kind == "twinlink" || move.kind == "twinfolder") && moved) {
        const std::string twin = twin_of(move.name);
        const bool kept = move.kind == "twinlink"
                              ? after.contains(twin) && after.at(twin).type == 'l'
                              : content(twin + "/index.htm") == kRacerPage &&
                                    !after.contains(twin + "/!!index.htm");
        if (!kept) broken.push_back("the racer's twin of the folder was changed");
    }
    return broken;
}

// Points known to break a promise still, by move and the call the move was made before.
const std::map<std::string, std::set<std::string>>& known_open() {
    static const std::map<std::string, std::set<std::string>> open = {
#include "race_sweep_known_open.inc"
    };
    return open;
}

std::string call_of(const RunOfPoint& run) {
    for (const std::string& line : run.log) {
        if (!line.starts_with("move ")) continue;
        std::istringstream words(line);
        std::string what, index, call, path;
        words >> what >> index >> call >> path;
        // A descriptor's number depends on what the process was started with, not on the run.
        if (path.starts_with("/proc/self/fd/")) path = "/proc/self/fd/N";
        return call + " " + path;
    }
    return "-";
}

class RaceSweep : public ::testing::TestWithParam<Move> {};

TEST_P(RaceSweep, EveryCallOfARun) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the racing user is another user";
    const Move& move = GetParam();
    long calls = 0;
    std::vector<std::string> clean_calls;
    {
        Scene scene(move.layout);
        const RunOfPoint clean = run_point(scene, move, Point{0, true});
        ASSERT_EQ(clean.result.exit_code, 0) << clean.result.output;
        for (const std::string& line : clean.log) {
            if (line.starts_with("call ")) clean_calls.push_back(line);
        }
        calls = static_cast<long>(clean_calls.size());
        ASSERT_GT(calls, 20) << "the shim counted too few calls";
    }
    const std::set<std::string>& open =
        known_open().contains(move.id()) ? known_open().at(move.id()) : std::set<std::string>{};
    std::set<std::string> still_open;
    int failing = 0;
    // A listing directory that is a link before the run first looks at it is the directory the
    // user named, wherever it leads; only a swap after that look is a race.
    long first = 1;
    long image_look = 0;
    while (image_look < calls && !clean_calls[image_look].ends_with(" " + move.image())) {
        ++image_look;
    }
    // A link of a third user is never the directory the user named: refused from the first call.
    if (move.name == "sub" && move.uid == kRacer) {
        while (first <= calls && clean_calls[first - 1].find(" sub") == std::string::npos) ++first;
        ++first;
    }
    for (long at = first; at <= calls; ++at) {
        Scene scene(move.layout);
        const State outside_before = snapshot(scene.outside);
        const RunOfPoint run = run_point(scene, move, Point{at, false});
        const std::vector<std::string> broken =
            broken_promises(move, outside_before, scene, run, at <= image_look + 1);
        if (broken.empty()) continue;
        ++failing;
        const std::string call = call_of(run);
        still_open.insert(call);
        std::string what;
        for (const std::string& words : broken) what += "\n  " + words;
        if (!open.contains(call)) {
            ADD_FAILURE() << move.id() << ": before call " << at << " (" << call << ")" << what
                          << "\n"
                          << run.result.output;
        } else if (std::getenv("BILDFANG_SWEEP_VERBOSE") != nullptr) {
            std::cout << "[ open  ] before call " << at << " (" << call << ")" << what << "\n";
        }
    }
    std::string listing;
    for (const std::string& call : still_open) listing += "\n    \"" + call + "\",";
    std::cout << "[ sweep ] " << move.id() << ": " << calls - first + 1 << " points, " << failing
              << " break a promise" << listing << "\n";
    for (const std::string& call : open) {
        if (!still_open.contains(call)) {
            std::cout << "[ sweep ] " << move.id() << ": no longer open: " << call << "\n";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Rights at the last moment: what the trace of a root run over the racing user's pages shows.

struct TracedCall {
    long index = 0;
    std::string call;
    std::string path;
    std::string detail;
};

std::vector<TracedCall> traced_calls(const RunOfPoint& run) {
    std::vector<TracedCall> calls;
    for (const std::string& line : run.log) {
        if (!line.starts_with("call ")) continue;
        std::istringstream words(line.substr(5));
        TracedCall call;
        words >> call.index >> call.call >> call.path;
        std::getline(words >> std::ws, call.detail);
        calls.push_back(call);
    }
    return calls;
}

// A file that takes a page's or an image page's place: a work file renamed into place (another
// interpreter's), or the new file the copy writes in the run's room (the work files held in
// memory are copied so).
bool is_put_in_place(const std::string& path) {
    return path == "bildfang.out" || path == "bildfang.img" || path.starts_with(".bildfang-raum");
}

// An image page of an earlier run, of another user, that root may replace: the new image page
// must never be his, not even for a moment, and the files put in place take their page's owner
// and rights only right before they are renamed into place: nothing but the last looks at the
// names between.
TEST(RightsAtTheLastMoment, GivenRightBeforeTheRenameAndNeverAStaleImagePagesOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the pages are another user's";
    constexpr uid_t kStaleOwner = 4242;
    Scene scene;
    e2e::write_bytes(scene.site / "!!index.htm", "alt\r\n");
    own(scene.site / "!!index.htm", kStaleOwner, kStaleOwner, 0666);
    const RunOfPoint run = run_point(scene, Move{"none", "-"}, Point{0, true});
    ASSERT_NE(run.result.output.find(expected::stored(2, "index.htm")), std::string::npos)
        << run.result.output;

    const std::vector<TracedCall> calls = traced_calls(run);
    int given = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const TracedCall& call = calls[i];
        if (call.call == "fchown") {
            EXPECT_NE(call.detail, std::to_string(kStaleOwner)) << "call " << call.index;
        }
        if ((call.call != "fchown" && call.call != "fchmod") || !is_put_in_place(call.path)) {
            continue;
        }
        ++given;
        // Between the rights and the rename only the last looks at the target and the work
        // file's name.
        std::size_t next = i + 1;
        while (next < calls.size() && (calls[next].call == "fchown" ||
                                       calls[next].call == "fchmod" || calls[next].call == "statx"))
            ++next;
        ASSERT_LT(next, calls.size());
        // It waits in the run's room by then, and takes the target's place in one exchange.
        EXPECT_EQ(calls[next].call, "renameat2")
            << "rights given to " << call.path << " at call " << call.index
            << " and then not put in place right away: " << calls[next].call << " "
            << calls[next].path;
        EXPECT_TRUE(calls[next].detail.ends_with("/neu")) << calls[next].detail;
    }
    EXPECT_GT(given, 0) << "no rights were given at all";
    struct stat info {};
    ASSERT_EQ(::lstat((scene.site / "!!index.htm").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kRacer);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// A copy that fails after its file took a page's owner and rights (another user put a file of his
// under the page's name just before the exchange) leaves his file as it is; the next page is
// written into a new file, never into the one that carried those rights.
TEST(RightsAtTheLastMoment, AWorkFileThatCarriedAPagesRightsIsNeverWrittenAgain) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the pages are another user's";
    auto with_two_pages = [](Scene& scene) {
        e2e::write_bytes(scene.site / "zweite.htm", kPage);
        own(scene.site / "zweite.htm", kRacer, kRacerGroup, 0644);
    };
    long exchange_with_first = 0;
    {
        Scene scene;
        with_two_pages(scene);
        for (const TracedCall& call :
             traced_calls(run_point(scene, Move{"none", "-"}, Point{0, true}))) {
            if (call.call == "renameat2" && call.path == "index.htm") {
                exchange_with_first = call.index;
                break;
            }
        }
    }
    ASSERT_GT(exchange_with_first, 0);
    Scene scene;
    with_two_pages(scene);
    const RunOfPoint run =
        run_point(scene, Move{"own", "index.htm"}, Point{exchange_with_first, true});
    EXPECT_EQ(run.result.output.find("Datei: index.htm##" + expected::stored(2, "index.htm")),
              std::string::npos)
        << run.result.output;
    EXPECT_NE(run.result.output.find("Datei: zweite.htm##" + expected::stored(2, "zweite.htm")),
              std::string::npos)
        << run.result.output;
    EXPECT_EQ(e2e::read_bytes(scene.site / "index.htm"), kRacerPage);
    EXPECT_EQ(e2e::read_bytes(scene.site / ".race-old"), kPage);
    EXPECT_EQ(e2e::read_bytes(scene.site / "zweite.htm"), published(kPageBody, "zweite.htm"));

    // The work files are held in memory and copied, never renamed, into place: the next page's
    // rights go to a file made anew in the room after the failed exchange.
    bool made_anew = false;
    bool given = false;
    for (const TracedCall& call : traced_calls(run)) {
        if (call.index <= exchange_with_first || !is_put_in_place(call.path)) continue;
        if (call.call == "openat") {
            const unsigned long flags = std::stoul(call.detail, nullptr, 16);
            made_anew = made_anew || (flags & O_TMPFILE) == O_TMPFILE || (flags & O_EXCL) != 0;
        }
        if (call.call == "fchown" || call.call == "fchmod") {
            given = true;
            break;
        }
    }
    EXPECT_TRUE(given && made_anew) << "the next page reused the file that carried the rights";
}

// The room is the directory the run made: a private directory of root's own (the running user's),
// with a file in it, that the racer renames onto the room's name right after the run made it
// there, before the run opens it, is neither used nor emptied, and the page is still published.
TEST(RoomOfTheRun, ADirectoryPutUnderItsNameRightAfterItWasMadeIsLeftAsItIs) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the racing user is another user";
    long opening = 0;
    {
        Scene scene;
        const RunOfPoint clean = run_point(scene, Move{"none", "-"}, Point{0, true});
        for (const TracedCall& call : traced_calls(clean)) {
            if (call.call == "openat" && call.path == ".bildfang-raum") {
                opening = call.index;
                break;
            }
        }
    }
    ASSERT_GT(opening, 0) << "the run made no room";
    Scene scene;
    const RunOfPoint run =
        run_point(scene, Move{"userdir", ".bildfang-raum"}, Point{opening, false});
    ASSERT_EQ(call_of(run), "openat .bildfang-raum");
    EXPECT_NE(run.result.output.find("Datei: index.htm##" + expected::stored(2, "index.htm")),
              std::string::npos)
        << run.result.output;
    EXPECT_EQ(e2e::read_bytes(scene.site / "index.htm"), published(kPageBody, "index.htm"));
    EXPECT_EQ(e2e::read_bytes(scene.site / "!!index.htm"), image_page_of("a.jpg", "b.jpg"));
    const State after = snapshot(scene.site);
    ASSERT_TRUE(after.contains(".bildfang-raum"));
    EXPECT_EQ(after.at(".bildfang-raum").type, 'd');
    EXPECT_EQ(after.at(".bildfang-raum").uid, 0u);
    EXPECT_EQ(after.at(".bildfang-raum").mode, 0700u);
    ASSERT_TRUE(after.contains(".bildfang-raum/neu")) << "a file of the user's was removed";
    EXPECT_EQ(after.at(".bildfang-raum/neu").content, kRacerPage);
    for (const auto& [name, entry] : after) {
        EXPECT_TRUE(!name.starts_with(".bildfang-raum/") || name == ".bildfang-raum/neu")
            << "written into the user's directory: " << name;
    }
}

std::vector<Move> moves() {
    std::vector<Move> all;
    const std::string secret = "../outside/geheim.htm";
    const std::string directory = "../outside/ziel";
    for (const char* name : {"index.htm", "!!index.htm"}) {
        all.push_back({"link", name, secret});
        all.push_back({"link", name, directory});
        all.push_back({"fifo", name});
        all.push_back({"own", name});
        all.push_back({"twin", name});
    }
    all.push_back({"link", "sub", "../outside/ziel", Layout::kSub});
    all.push_back({"link", "sub", "../outside/ziel", Layout::kSub, 4242});
    all.push_back({"twinlink", "Sub", "../outside/ziel", Layout::kTypedSub});
    all.push_back({"twinfolder", "Sub", "", Layout::kTypedSub});
    all.push_back({"link", "sub/index.htm", "../../outside/geheim.htm", Layout::kSub});
    all.push_back({"link", "sub/!!index.htm", "../../outside/ziel", Layout::kSub});
    all.push_back({"own", "sub/!!index.htm", "", Layout::kSub});
    for (const char* name : {"bildfang.dir", "bildfang.inp", "bildfang.out", "bildfang.img",
                             "bildfang.lnk", "bildfang.lns", "kolibri.inp"}) {
        all.push_back({"link", name, secret});
        all.push_back({"fifo", name});
        all.push_back({"own", name});
    }
    all.push_back({"twin", "bildfang.out"});
    all.push_back({"twin", "kolibri.inp"});
    return all;
}

// The move's words run together, the image page's "!!" as "Image": the move
// "link sub/!!index.htm -> ../../outside/ziel" is LinkSubImageIndexHtmToOutsideZiel.
std::string test_name(const ::testing::TestParamInfo<Move>& info) {
    const Move& move = info.param;
    std::string words = move.kind + " " + move.name;
    if (!move.target.empty()) words += " to " + move.target;
    if (move.uid != kRacer) words += " by " + std::to_string(move.uid);
    std::string name;
    bool word_start = true;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words.compare(i, 2, "!!") == 0) {
            name += "Image";
            ++i;
            word_start = true;
        } else if (const unsigned char c = static_cast<unsigned char>(words[i]); std::isalnum(c)) {
            name += static_cast<char>(word_start ? std::toupper(c) : c);
            word_start = false;
        } else {
            word_start = true;
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Moves, RaceSweep, ::testing::ValuesIn(moves()), test_name);

}  // namespace
}  // namespace bildfang::reliability
