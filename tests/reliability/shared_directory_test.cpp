// Runs in directories as they are on shared web servers: pages of other users and of a web
// server's group, read-only and immutable files, symbolic and hard links, letter-case twins, odd
// file types where the tool's own files go, a lock held by another run, an edit saved while the
// run works, a second run. None of it may make a run write or read outside the site, give anyone
// rights they did not have, lose a page or an edit, hang, or report success after a failure.
//
// Rows that need root (owners, chattr, device nodes) or a second user (uid 65534, dropped to by
// the harness) skip with the reason when the test does not run as root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "expected.h"
#include "site_check.h"

namespace bildfang::reliability {
namespace {

namespace expected = e2e::expected;
using namespace std::chrono_literals;

// The links stand apart from the closing tag because published() continues them with
// expected::footer() instead. Two links matter to the rest of the file: image_page() lists exactly
// a.jpg and b.jpg, and the expected footer and console texts are built with the number 2. A change
// of the links has to be carried through those places.
const std::string kPageBody = "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a>";
const std::string kPage = kPageBody + "</html>\r\n";
// A file outside the site that only its owner may read; no byte of it may reach the site.
const std::string kSecret =
    "<p>GEHEIM</p><a href=\"g1.jpg\">1</a><a href=\"g2.jpg\">2</a></html>\r\n";
// The script names !!alt.htm, a page that no row creates. Since check() compares the new script in
// full after a run that goes through, a leftover line of this one shows at once. Rows with
// script_kept ask for the opposite: these very bytes must still be there after the failure.
const std::string kEarlierScript = "send !!alt.htm\r\nquit\r\n";

// Endings of a page's console line. For a page refused at the start they follow the name directly,
// as in "Datei: index.htm" + kReadOnly. For a page that was changed after its scan, "##" stands
// between the name and the message, as in the expected output of EditDuringRun. The line end is
// part of the text, so a match also proves that nothing follows on that line.
const std::string kAmbiguous = "Name mehrdeutig - uebersprungen!\r\n";
const std::string kReadOnly = "Datei schreibgeschuetzt - uebersprungen!\r\n";
const std::string kChanged = "Datei geaendert - uebersprungen!\r\n";
const std::string kAccessDenied = "Zugriff nicht gestattet";
const std::string kPathFileAccess = "Pfad-/Datei-Zugriffsfehler";

// The second user the tests run as, and ids of users and groups it is not.
const e2e::Credentials kSecondUser{65534, 65534, {65534}};
// Owners are set by number, so no account with these ids has to exist. The value must differ from
// 0 and from 65534, or the rows about another user's files would silently test the user's own.
constexpr uid_t kOtherUser = 4242;
constexpr gid_t kOtherGroup = 4242;
constexpr uid_t kWebServer = 33;  // www-data on Debian; only the number matters
constexpr gid_t kWebGroup = 33;

// The page's own name does not enter, so this one text is the expected image page for every page
// built on kPageBody, whatever it is called or whichever folder it stands in.
std::string image_page() {
    return expected::image_page({expected::image_block("a.jpg"), expected::image_block("b.jpg")},
                                {"a.jpg", "b.jpg"});
}

// An image page of an earlier run: other links, the same size as the one this run makes.
std::string stale_image_page() {
    std::string page = image_page();
    // "c.jpg" is as long as "a.jpg", so the size stays the same and only a comparison of bytes
    // tells the stale page from the new one. The search resumes at the place just replaced, where
    // "c.jpg" now stands, so the loop moves on and ends.
    for (std::size_t at = page.find("a.jpg"); at != std::string::npos; at = page.find("a.jpg", at))
        page.replace(at, 5, "c.jpg");
    return page;
}

// The whole annotated page as it must stand after one pass. The footer carries the bare file name
// even for a page in a folder: "sub/index.htm" gives "index.htm". Without a slash rfind() returns
// npos, and npos + 1 wraps to 0, so the name is taken whole; base_name() relies on the same wrap.
std::string published(const std::string& name) {
    return kPageBody + expected::footer(2, name.substr(name.rfind('/') + 1));
}

std::string base_name(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// ---------------------------------------------------------------------------------------------
// Entries with their type, owner and mode, read without following links or opening FIFOs.

struct Entry {
    // The '?' stays for a path that cannot be examined and for types entry_of() has no case for,
    // such as sockets. It therefore compares unequal to an entry of any type listed here.
    char type = '?';  // f file, d directory, l symbolic link, p FIFO, c or b device
    mode_t mode = 0;  // permission and set-ID bits
    uid_t uid = 0;
    gid_t gid = 0;
    std::string content;  // a file's bytes, a link's target
    // Type, rights, owner, group and content all count, so a change of mode alone fails a
    // comparison. Times, inode and link count are not recorded: a file replaced by an identical
    // one compares equal, and rows that care about this call lstat() themselves.
    bool operator==(const Entry&) const = default;
};

// GoogleTest finds this overload by argument lookup and uses it when it prints an Entry. The mode
// is masked to 07777 before, so four octal digits and the terminator fit the buffer. Content over
// 80 bytes is shown by its size only, which keeps a failed comparison of whole directories
// readable.
void PrintTo(const Entry& entry, std::ostream* out) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(entry.mode));
    *out << entry.type << " " << mode << " " << entry.uid << ":" << entry.gid << " ";
    if (entry.content.size() > 80) {
        *out << entry.content.size() << " bytes";
    } else {
        *out << '"' << entry.content << '"';
    }
}

std::string describe(const Entry& entry) {
    std::ostringstream out;
    PrintTo(entry, &out);
    return out.str();
}

using State = std::map<std::string, Entry>;

// Uses lstat(), so a symbolic link is recorded as a link with its target text and not as what it
// leads to. Content is read for regular files only, since opening a FIFO for reading would block
// until a writer came. A missing path gives a default Entry, not a failure, so a caller that needs
// the entry to exist must check its type or content.
Entry entry_of(const fs::path& path) {
    Entry entry;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return entry;
    entry.mode = info.st_mode & 07777;
    entry.uid = info.st_uid;
    entry.gid = info.st_gid;
    switch (info.st_mode & S_IFMT) {
        case S_IFREG: {
            entry.type = 'f';
            std::ifstream in(path, std::ios::binary);
            // A file the test user may not read gets a marker instead of an error. Two unreadable
            // files with the same owner and mode therefore compare equal whatever they hold. Tests
            // run as root read the bytes.
            entry.content = in ? std::string(std::istreambuf_iterator<char>(in), {})
                               : std::string("<unreadable>");
            break;
        }
        case S_IFDIR:
            entry.type = 'd';
            break;
        case S_IFLNK:
            entry.type = 'l';
            entry.content = fs::read_symlink(path).string();
            break;
        case S_IFIFO:
            entry.type = 'p';
            break;
        case S_IFCHR:
            entry.type = 'c';
            break;
        case S_IFBLK:
            entry.type = 'b';
            break;
    }
    return entry;
}

// Keys are paths relative to root, such as "sub/index.htm". The iterator does not descend into
// symbolic links to directories, so a link that leads outside is one entry and its target's files
// are not mixed into the site. The root directory itself has no entry, hence a change of its own
// mode or owner does not show here.
State snapshot(const fs::path& root) {
    State state;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        state[it->path().lexically_relative(root).string()] = entry_of(it->path());
    }
    return state;
}

// Works on its own copy, so the caller's state stays whole. The slash in the second test matters:
// "site" drops "site" and "site/aaa.htm" but would keep a neighbour named "site-alt", which still
// counts as outside.
State without(State state, const std::string& prefix) {
    std::erase_if(state, [&](const auto& item) {
        return item.first == prefix || item.first.starts_with(prefix + "/");
    });
    return state;
}

// ---------------------------------------------------------------------------------------------
// Building states.

void set_owner(const fs::path& path, uid_t uid, gid_t gid, mode_t mode) {
    // The owner comes first because Linux clears set-user-ID and set-group-ID bits on a chown; in
    // the other order a page meant to be 04755 would end as 0755 and its row would test nothing.
    // lchown() acts on a link itself but chmod() follows it, so links go through link_of()
    // instead. A failed ASSERT leaves only this function; the test body looks for fatal failures
    // after the state is built.
    ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void write_page(const fs::path& path, const std::string& bytes = kPage) {
    e2e::write_bytes(path, bytes);
}

// Sets or clears an inode flag (immutable, append-only); false where the file system has none.
bool set_inode_flag(const fs::path& path, int flag, bool on) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOFOLLOW makes it fail on a symbolic
    // link, so the flag cannot land on a file the link points to.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        // FS_IOC_SETFLAGS sets the whole flag word, so the current flags are read first and a
        // single one is switched. Writing the flag alone would drop others the file system had set
        // on the inode.
        flags = on ? (flags | flag) : (flags & ~flag);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

enum class Who {
    kTestUser,  // whoever runs the tests
    kRoot,      // root (the test must run as root)
    kSecond,    // uid 65534, over a site it owns unless the row says otherwise
};

// One directory state: a sandbox whose "site" is the run's directory, with pages aaa.htm and
// zzz.htm around the page the row is about and an earlier transfer script; beside the site
// files no run may touch (one of them only its owner may read).
class Scene {
  public:
    // Lays out the common ground before the row adds its own page. aaa.htm and zzz.htm sort before
    // and after the subject, so check() can see both whether the run got as far as the subject and
    // whether it went on afterwards. The files beside the site are bait: outside/ziel, for
    // example, already holds a !!index.htm, and a run that wrote through a link to that folder
    // would change it.
    explicit Scene(Who who) {
        root = sandbox_.path();
        site = root / "site";
        outside = root / "outside";
        fs::create_directories(site);
        fs::create_directories(outside / "ziel");
        write_page(site / "aaa.htm");
        write_page(site / "zzz.htm");
        e2e::write_bytes(site / "kolibri.inp", kEarlierScript);
        // A page in the parent folder under the same name as the usual subject: a run that worked
        // one level too high would change it, and the comparison of the outside state would show
        // that.
        write_page(root / "index.htm");
        write_page(outside / "seite.htm");
        e2e::write_bytes(outside / "ziel" / "bildfang.img", "fremd\r\n");
        e2e::write_bytes(outside / "ziel" / "!!index.htm", "fremd\r\n");
        e2e::write_bytes(outside / "geheim.htm", kSecret);
        ::chmod((outside / "geheim.htm").c_str(), 0600);
        invocation = {{"*.htm"}, site};
        // The run happens as uid 65534, so the sandbox root must be searchable for others, and the
        // site with its standing files is handed to that user. Files beside the site keep the test
        // user as owner. The row's make step runs after this and may take the site away again, as
        // the sticky-directory rows do by giving it to root with mode 01777.
        if (who == Who::kSecond) {
            ::chmod(root.c_str(), 0755);
            for (const char* name : {"aaa.htm", "zzz.htm", "kolibri.inp"})
                set_owner(site / name, kSecondUser.uid, kSecondUser.gid, 0644);
            set_owner(site, kSecondUser.uid, kSecondUser.gid, 0755);
            invocation.user = kSecondUser;
        }
    }
    // The body of a destructor runs before the members are destroyed, so inode flags are cleared,
    // modes restored and lock descriptors closed while the sandbox still exists. Were this left to
    // the members, sandbox_ would have to remove files that are still immutable.
    ~Scene() {
        for (const auto& cleanup : cleanups) cleanup();
    }
    // A copy would run the same cleanups a second time, closing descriptor numbers that may by
    // then belong to something else.
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // An immutable or append-only flag, cleared again before the sandbox is removed.
    void flag(const fs::path& path, int flag) {
        if (!set_inode_flag(path, flag, true)) {
            // The skip returns from this function only. The row's make step goes on to its end,
            // and the test body then sees IsSkipped() and stops before the run is started.
            GTEST_SKIP() << "the file system of " << path << " has no inode flags";
        }
        cleanups.push_back([path, flag] { set_inode_flag(path, flag, false); });
    }

    // The directory locked as a run locks it, for as long as the scene lives.
    void hold_lock(const fs::path& directory) {
        // A flock() lock belongs to the open file description, so it conflicts with the one the
        // started program takes through its own open. LOCK_NB turns an unexpected holder into a
        // failed assertion instead of a wait. O_CLOEXEC keeps the descriptor out of the started
        // program, so that closing it here really ends the lock.
        const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        cleanups.push_back([fd] { ::close(fd); });
    }

    fs::path root;
    fs::path site;
    fs::path outside;
    e2e::Invocation invocation;
    // The page the row is about, by its path in the site (as listed: lower case).
    std::string subject = "index.htm";
    // Two for twins that differ only in letter case: Index.htm and index.htm both appear as
    // "Datei: index.htm", so the same line is expected twice.
    int announced = 1;              // console lines of the subject
    // These two flags are read for kReport rows only, and the stricter wins: nothing_changes
    // compares the entire site, pages_kept lets work files differ, and with neither set aaa.htm
    // may also have been annotated before the run ended.
    bool nothing_changes = false;   // not a single entry of the site may change
    bool pages_kept = false;        // every entry but the work files stays as it was
    bool script_kept = false;       // the earlier transfer script keeps its bytes
    // Names listed here must exist before the run, because check() looks them up with at(), which
    // throws for a missing key.
    std::set<std::string> kept;     // work files that must stay as they were
    // These names are taken out of both states before the comparisons, so the general checks say
    // nothing about them. A row that cares how such an entry ends up has to look at it in its own
    // also step. The search for the private file's text runs earlier and still covers them.
    std::set<std::string> swapped;  // entries the row itself changes while the run works
    // Compared after e2e::mask_failure_places(), so the expected text is the masked form. Left
    // empty, only the parts that the outcome asks for are looked for in the output.
    std::optional<std::string> exact_output;
    std::vector<std::function<void()>> cleanups;
    // Called at the end of check(), while the scene still stands, so it can inspect the real files
    // for what a State does not hold: ACLs, extended attributes, inode numbers, link counts.
    std::function<void(const Scene&, const e2e::Result&)> also;

  private:
    e2e::TempDir sandbox_;
};

enum class Outcome {
    kSkipped,   // the subject's console line ends with the row's message; the run goes on
    kReplaced,  // the subject annotated, its image page beside it, a send line
    kReport,    // the run ends with the row's failure report; the subject untouched
    kNoPages,   // no page is listed at all
};

struct Owner {
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

struct Row {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores only.
    std::string id;
    std::string state;  // what the directory holds
    Who who;
    // Runs after the Scene constructor and before the first snapshot, so everything it builds
    // counts as the state before the run. It may skip the test or fail an assertion; the test body
    // checks for both before it starts the program.
    std::function<void(Scene&)> make;
    Outcome outcome;
    std::string ending = "";                    // kSkipped: the end of the subject's console line
    int number = 0;                             // kReport: the error number
    // Left as nullopt, owner and mode are not compared at all; the bytes of both pages still are.
    // Rows filled by position have to pass "" and 0 for the two fields before this one.
    std::optional<Owner> page = std::nullopt;   // kReplaced: the annotated page's owner and mode
    std::optional<Owner> image = std::nullopt;  // kReplaced: the image page's owner and mode
    bool quiet = false;                         // kReplaced: no console output at all
};
// Makes GoogleTest show the description of the directory as the parameter's value; without an
// overload it would print the raw bytes of the struct.
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.state;
}

// ---------------------------------------------------------------------------------------------
// The checks every row gets.

// Every entry of the site as it was, but for work files and the names allowed to change or
// appear; nothing else appears.
void expect_site_kept(const State& before, const State& after,
                      const std::set<std::string>& may_change,
                      const std::set<std::string>& may_appear) {
    for (const auto& [name, entry] : before) {
        // A name in may_change is passed over before it is looked up, so its disappearance is not
        // reported here either. Callers therefore compare the content of such a page separately,
        // where content_of() turns a lost page into "<missing>" and fails the comparison.
        if (is_work_file(name) || may_change.contains(name)) continue;
        const auto now = after.find(name);
        if (now == after.end()) {
            ADD_FAILURE() << "gone from the site: " << name;
        } else if (!(now->second == entry)) {
            ADD_FAILURE() << "changed in the site: " << name << "\n  before: " << describe(entry)
                          << "\n  after:  " << describe(now->second);
        }
    }
    // The second pass finds what the first cannot: names that did not exist before. A name that is
    // in may_change but was absent at the start still counts as new, which is why the image page
    // is passed in both sets for replaced pages.
    for (const auto& [name, entry] : after) {
        if (before.contains(name) || is_work_file(name) || may_appear.contains(name)) continue;
        ADD_FAILURE() << "new in the site: " << name << " " << describe(entry);
    }
}

// Returns a marker for an absent name instead of throwing, so a lost file fails as an ordinary
// text mismatch that shows what was expected. For a symbolic link the result is its target, not
// the bytes behind it.
std::string content_of(const State& state, const std::string& name) {
    const auto entry = state.find(name);
    return entry == state.end() ? "<missing>" : entry->second.content;
}

void expect_owner(const State& after, const std::string& name, const Owner& owner) {
    // Asserted first because at() throws for a missing name; this way a missing page ends the
    // helper with a plain message.
    ASSERT_TRUE(after.contains(name)) << name;
    const Entry& entry = after.at(name);
    EXPECT_EQ(entry.uid, owner.uid) << name;
    EXPECT_EQ(entry.gid, owner.gid) << name;
    EXPECT_EQ(entry.mode, owner.mode) << name << " " << describe(entry);
}

// The prefix belongs to the file name, not to the path: "sub/index.htm" becomes "sub/!!index.htm",
// and "index.htm" becomes "!!index.htm".
std::string image_name(const std::string& page) {
    const std::size_t slash = page.rfind('/');
    return slash == std::string::npos ? "!!" + page
                                      : page.substr(0, slash + 1) + "!!" + page.substr(slash + 1);
}

// The search goes on one character after each hit, so overlapping hits would be counted too. The
// part must not be empty, since an empty text is found at every position.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

void check(const Row& row, const Scene& scene, const State& before_run, const State& outside_before,
           const e2e::Result& result) {
    // These three come first and end the check, because the state left by a run that hung or was
    // killed says nothing about the row. The exit code must be 0 even where a failure report is
    // expected: such rows are told apart by the error number in the output.
    ASSERT_FALSE(result.timed_out) << "the run hung\n" << result.output;
    ASSERT_EQ(result.signal, 0) << "the run was killed\n" << result.output;
    ASSERT_EQ(result.exit_code, 0) << result.errors;

    // The whole sandbox apart from the site is compared in both directions, so an outside entry
    // that was changed, removed or added fails every row, whatever its outcome. Entries include
    // owner and mode, which catches a chmod through a link as well as a write.
    const State outside_after = without(snapshot(scene.root), "site");
    for (const auto& [name, entry] : outside_before) {
        const auto now = outside_after.find(name);
        EXPECT_TRUE(now != outside_after.end() && now->second == entry)
            << "changed outside the site: " << name << " " << describe(entry);
    }
    for (const auto& [name, entry] : outside_after)
        EXPECT_TRUE(outside_before.contains(name)) << "new outside the site: " << name;

    // Copies, since the names in scene.swapped are erased from both sides below while the caller's
    // state is passed as const.
    State before = before_run;
    State after = snapshot(scene.site);
    // Runs before swapped names are dropped, so an entry exchanged during the run is searched too.
    // Only regular files are looked at, because the content of a link is its target text and does
    // not come from the file behind it.
    for (const auto& [name, entry] : after) {
        if (entry.type == 'f') {
            EXPECT_EQ(entry.content.find("GEHEIM"), std::string::npos)
                << "a file from outside reached the site: " << name;
        }
    }
    for (const std::string& name : scene.swapped) {
        before.erase(name);
        after.erase(name);
    }
    for (const auto& [name, entry] : after) {
        // The tool's scratch files and a new transfer script are its own business: readable by
        // their owner only.
        const bool fresh = !before.contains(name) || before.at(name).type != 'f';
        if (entry.type == 'f' && fresh && is_work_file(name)) {
            EXPECT_EQ(entry.mode, 0600u) << name << " " << describe(entry);
        }
    }
    for (const std::string& name : scene.kept) {
        // Compares complete entries, so a FIFO, directory or device that was planted under a work
        // file's name must keep its type, owner and mode.
        EXPECT_TRUE(after.contains(name) && after.at(name) == before.at(name))
            << "work file not kept: " << name;
    }
    if (scene.exact_output) {
        EXPECT_EQ(e2e::mask_failure_places(result.output), *scene.exact_output);
    }

    const std::string& subject = scene.subject;
    const std::string image = image_name(subject);
    const std::string script = content_of(after, "kolibri.inp");
    const std::string line = "Datei: " + base_name(subject);
    switch (row.outcome) {
        case Outcome::kSkipped: {
            // Two counts together: the first finds the lines that carry the row's message, the
            // second every line about the subject. Both must equal announced, so there can be no
            // further line that reports the same page as done. With twins both are 2.
            EXPECT_EQ(count(result.output, line + row.ending),
                      static_cast<std::size_t>(scene.announced))
                << result.output;
            EXPECT_EQ(count(result.output, line), static_cast<std::size_t>(scene.announced))
                << result.output;
            // A skipped page is not an error of the run. No error number may appear, and both
            // neighbours must be finished with their image pages listed, which shows that the run
            // went on past the subject.
            EXPECT_TRUE(reported_numbers(result.output).empty()) << result.output;
            expect_site_kept(before, after, {"aaa.htm", "zzz.htm"}, {"!!aaa.htm", "!!zzz.htm"});
            EXPECT_EQ(content_of(after, "aaa.htm"), published("aaa.htm"));
            EXPECT_EQ(content_of(after, "zzz.htm"), published("zzz.htm"));
            // The script is compared in full: the subject has no send line, and the earlier
            // script's !!alt.htm line is gone.
            EXPECT_EQ(script, "send !!aaa.htm\r\nsend !!zzz.htm\r\nquit\r\n");
            break;
        }
        case Outcome::kReplaced: {
            if (row.quiet) {
                EXPECT_EQ(result.output, "");
            } else {
                EXPECT_NE(result.output.find(line + "##" + expected::stored(2, base_name(subject))),
                          std::string::npos)
                    << result.output;
            }
            // An image page of an earlier run is replaced (its bytes are checked below).
            expect_site_kept(before, after, {"aaa.htm", "zzz.htm", subject, image},
                             {"!!aaa.htm", "!!zzz.htm", image});
            ASSERT_TRUE(after.contains(subject) && after.contains(image));
            EXPECT_EQ(after.at(subject).type, 'f');
            EXPECT_EQ(after.at(subject).content, published(subject));
            EXPECT_EQ(after.at(image).type, 'f');
            EXPECT_EQ(after.at(image).content, image_page());
            if (row.page) expect_owner(after, subject, *row.page);
            if (row.image) expect_owner(after, image, *row.image);
            // Send lines follow the order of the page names. Subjects with this outcome, index.htm
            // and bildfang.htm, sort between aaa.htm and zzz.htm, and the fixed order here depends
            // on that; a new row whose subject sorts elsewhere would fail.
            EXPECT_EQ(script, "send !!aaa.htm\r\nsend " + image + "\r\nsend !!zzz.htm\r\nquit\r\n");
            break;
        }
        case Outcome::kReport: {
            // The list must hold exactly the one expected number, so a second report fails as well
            // as a wrong one.
            EXPECT_EQ(reported_numbers(result.output), std::vector<int>{row.number})
                << result.output;
            EXPECT_TRUE(result.output.ends_with("\r\n")) << result.output;
            EXPECT_EQ(result.output.find("in " + image + " abgespeichert"), std::string::npos)
                << result.output;
            if (scene.nothing_changes) {
                EXPECT_EQ(after, before) << "the run changed the site";
            } else if (scene.pages_kept) {
                expect_site_kept(before, after, {}, {});
            } else {
                expect_site_kept(before, after, {"aaa.htm"}, {"!!aaa.htm"});
                const std::string first = content_of(after, "aaa.htm");
                // The failure may strike before or after aaa.htm was worked on, so both forms of
                // that page are allowed, but nothing between them. If its image page exists, the
                // page itself must already be annotated.
                EXPECT_TRUE(first == kPage || first == published("aaa.htm"));
                if (after.contains("!!aaa.htm")) {
                    EXPECT_EQ(first, published("aaa.htm"));
                }
            }
            if (scene.script_kept) {
                EXPECT_EQ(script, kEarlierScript) << "the earlier transfer script was not kept";
            }
            // A page that failed must not be sent. A missing script reads as "<missing>" and
            // passes this check, which suits runs that end before they write one.
            EXPECT_EQ(script.find(image), std::string::npos) << script;
            break;
        }
        case Outcome::kNoPages: {
            // With no page listed the output ends after the banner and the option line, and the
            // script consists of the closing quit alone, so the neighbours in the site must be
            // untouched too.
            EXPECT_EQ(result.output, expected::kBanner + expected::kOptionLine);
            expect_site_kept(before, after, {}, {});
            EXPECT_EQ(script, "quit\r\n");
            break;
        }
    }
    if (scene.also) scene.also(scene, result);
}

// ---------------------------------------------------------------------------------------------
// The rows.

const Owner kOtherUser0755{kOtherUser, kOtherGroup, 0755};

// Returns a step instead of doing the work, because the table is built before a Scene exists. The
// values are captured by copy and so outlive this call. Other rows call the returned step at once,
// as in page_of(...)(s), and then add to the state it leaves.
std::function<void(Scene&)> page_of(uid_t uid, gid_t gid, mode_t mode) {
    return [=](Scene& s) {
        write_page(s.site / "index.htm");
        set_owner(s.site / "index.htm", uid, gid, mode);
    };
}

// ACLs are set and read with the system's own tools; a row that needs them skips without them.
bool has_acl_tools() {
    return std::system(
               "command -v setfacl >/dev/null 2>&1 && "
               "command -v getfacl >/dev/null 2>&1") == 0;
}

void set_acl(const fs::path& path, const std::string& options) {
    // The options are passed through the shell unquoted, so one string may hold several of them,
    // such as "-d --set ...". Only the path is quoted, in single quotes, which means that it must
    // not contain one itself.
    const std::string command = "setfacl " + options + " '" + path.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The entries of a file's access ACL, one per line, numeric, without effective rights.
std::string acl_of(const fs::path& path) {
    // Error text is sent into the same pipe, so a failing getfacl shows up in the comparison
    // instead of as an empty result. getfacl ends its output with a blank line, which is why the
    // expected texts close with two line feeds.
    const std::string command = "getfacl -cnEp '" + path.string() + "' 2>&1";
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
        ::pclose(pipe);
    }
    return text;
}

std::string attribute_of(const fs::path& path, const char* name) {
    char value[64];
    const ssize_t got = ::lgetxattr(path.c_str(), name, value, sizeof value);
    return got < 0 ? "<none>" : std::string(value, static_cast<std::size_t>(got));
}

// A page with the given access ACL (setfacl --set), owned as given, and what the annotated page
// and the image page must have afterwards. The directory's default ACL, where given, must reach
// neither.
std::function<void(Scene&)> page_with_acl(uid_t uid, gid_t gid, const std::string& acl,
                                          const std::string& page_acl, const std::string& image_acl,
                                          const std::string& directory_default = "") {
    return [=](Scene& s) {
        if (!has_acl_tools()) GTEST_SKIP() << "setfacl and getfacl are not installed";
        write_page(s.site / "index.htm");
        set_owner(s.site / "index.htm", uid, gid, 0644);
        // The ACL is set after owner and mode because a later chmod would rewrite its mask. With a
        // mask the group digit of the mode shows the mask, not the group's own entry: g::r-- with
        // m::rwx reads as 0670. The image page of that row loses execute for the named user and in
        // the mask, so it reads as 0660.
        set_acl(s.site / "index.htm", "--set " + acl);
        // Set on the directory once the page is written, so the page itself inherits nothing from
        // it. Files created by the run in this directory would inherit it, and the also step shows
        // whether any of it reached the two pages.
        if (!directory_default.empty()) set_acl(s.site, "-d --set " + directory_default);
        s.also = [=](const Scene& scene, const e2e::Result&) {
            EXPECT_EQ(acl_of(scene.site / "index.htm"), page_acl);
            EXPECT_EQ(acl_of(scene.site / "!!index.htm"), image_acl);
        };
    };
}

struct Attribute {
    const char* name;
    std::string value;
    bool kept;  // by the replaced page; else neither the page nor its image page has it after
};

// File capabilities (CAP_NET_RAW permitted and effective), as setcap writes them.
const std::string kCapabilities =
    std::string("\x01\x00\x00\x02\x00\x20\x00\x00", 8) + std::string(12, '\0');

// A page with the given extended attributes, set after its owner (a chown drops capabilities).
std::function<void(Scene&)> page_with_attributes(uid_t uid, gid_t gid,
                                                 const std::vector<Attribute>& attributes) {
    return [=](Scene& s) {
        write_page(s.site / "index.htm");
        set_owner(s.site / "index.htm", uid, gid, 0644);
        // The size is passed explicitly because a value may contain zero bytes. If the file system
        // refuses one attribute the whole row is skipped, since the comparison afterwards expects
        // all of them to have been set.
        for (const Attribute& a : attributes) {
            if (::lsetxattr((s.site / "index.htm").c_str(), a.name, a.value.data(), a.value.size(),
                            0) != 0) {
                GTEST_SKIP() << "the file system takes no attribute " << a.name;
            }
        }
        s.also = [=](const Scene& scene, const e2e::Result&) {
            for (const Attribute& a : attributes) {
                EXPECT_EQ(attribute_of(scene.site / "index.htm", a.name),
                          a.kept ? a.value : "<none>")
                    << a.name;
                // An attribute that the page must lose must not turn up on the image page either.
                // For an attribute the page keeps, nothing is asked of the image page here.
                if (!a.kept) {
                    EXPECT_EQ(attribute_of(scene.site / "!!index.htm", a.name), "<none>") << a.name;
                }
            }
        };
    };
}

// A directory under the room's name, with files in it, owned as given, in a site that anyone may
// change (0777), so that the run puts pages in place from a room: it is left as it is.
std::function<void(Scene&)> room_name_taken(uid_t uid, gid_t gid) {
    return [=](Scene& s) {
        // Starts from the ordinary page of the second user and then opens the directory to all
        // with 0777. The planted directory gets the given owner last, after its files were
        // written. Called with kOtherUser it is foreign and 0700, so the run can neither enter nor
        // empty it; called with kSecondUser the run could do both and still has to leave it alone.
        page_of(kSecondUser.uid, kSecondUser.gid, 0644)(s);
        set_owner(s.site, kSecondUser.uid, kSecondUser.gid, 0777);
        const fs::path planted = s.site / ".bildfang-raum";
        fs::create_directory(planted);
        e2e::write_bytes(planted / "neu", "nicht von bildfang\r\n");
        e2e::write_bytes(planted / "brief.txt", "privat\r\n");
        set_owner(planted / "neu", uid, gid, 0644);
        set_owner(planted / "brief.txt", uid, gid, 0600);
        set_owner(planted, uid, gid, 0700);
    };
}

// The image page's name already taken by something made by the given step.
std::function<void(Scene&)> image_name_taken(const std::function<void(const fs::path&)>& make) {
    // The page is written first and the obstacle afterwards, at the exact path where its image
    // page would go. An assertion or skip inside make leaves only that small function; the test
    // body notices it later.
    return [make](Scene& s) {
        write_page(s.site / "index.htm");
        make(s.site / "!!index.htm");
    };
}

void stale(const fs::path& path) {
    e2e::write_bytes(path, stale_image_page());
}

// Image pages of earlier runs under the given names (spellings of !!index.htm), which a run
// leaves as the one !!index.htm.
std::function<void(Scene&)> image_twins(const std::vector<std::string>& names) {
    return [names](Scene& s) {
        write_page(s.site / "index.htm");
        for (const std::string& name : names) {
            stale(s.site / name);
            // Other spellings are expected to vanish, which the general check would report as gone
            // from the site, so they are marked as swapped. The exact name !!index.htm needs no
            // such mark, because a replaced subject's image page is already allowed to change.
            if (name != "!!index.htm") s.swapped.insert(name);
        }
        s.also = [](const Scene& scene, const e2e::Result&) {
            std::vector<std::string> spellings;
            for (const auto& entry : fs::directory_iterator(scene.site)) {
                const std::string name = entry.path().filename().string();
                std::string folded = name;
                // Names are compared in lower case, so whatever spelling is left over is
                // collected. For !!INDEX.htm and !!Index.HTM before the run, the list afterwards
                // must hold the single entry !!index.htm; a surviving twin would make it longer,
                // and a reused old spelling would make it differ.
                for (char& c : folded) c = static_cast<char>(std::tolower(c));
                if (folded == "!!index.htm") spellings.push_back(name);
            }
            EXPECT_EQ(spellings, std::vector<std::string>{"!!index.htm"});
        };
    };
}

// A COMSPEC stand-in in the sandbox: a shell script that carries each command line out with the
// recording interpreter and then, for lines beginning with the given word, runs the given text.
std::string stand_in_after(const Scene& s, const std::string& word, const std::string& text) {
    const fs::path script = s.root / "werkzeug" / "interpreter.sh";
    fs::create_directories(script.parent_path());
    // The real command runs first and the extra text after it, so for "dir" the listing is already
    // complete when the page is exchanged. The text runs in the directory the interpreter was
    // started in, hence the relative names in it. It runs after every matching command line, so it
    // must stand being repeated.
    e2e::write_bytes(script, "#!/bin/sh\n'" RECORD_INTERPRETER "' \"$1\" \"$2\"\ncase \"$2\" in " +
                                 word + "*) " + text + " ;; esac\n");
    ::chmod(script.c_str(), 0755);
    ::chmod(script.parent_path().c_str(), 0755);
    return script.string();
}

// A program that would mark that it ran, under a name COMSPEC gives relative to the site.
std::function<void(Scene&)> relative_comspec(const std::string& name) {
    return [name](Scene& s) {
        write_page(s.site / "index.htm");
        const fs::path program = s.site / name;
        // On Linux a backslash is an ordinary character, so C:\WINDOWS\COMMAND.COM is a single
        // file name and the program lands directly in the site. For werkzeug/cmd the parent folder
        // has to be made first. Either way the program is executable and would be found if the
        // name were resolved from the run's directory.
        fs::create_directories(program.parent_path());
        e2e::write_bytes(program, "#!/bin/sh\ntouch \"$PWD/gelaufen\"\n");
        ::chmod(program.c_str(), 0755);
        // If it were started, the program would leave a file gelaufen in its working directory.
        // Both the missing mark and the exact output are checked: the report must come right after
        // the banner, before any page is announced.
        s.invocation.environment["COMSPEC"] = name;
        s.exact_output = expected::kBanner + expected::report(expected::kIllegalCall);
        s.also = [](const Scene& scene, const e2e::Result&) {
            EXPECT_FALSE(e2e::file_exists(scene.site / "gelaufen"))
                << "the program in the site ran";
        };
    };
}

// A page in sub/ whose name leaves the annotated page's copy-out line within 124 characters and
// puts the image page's over it: `copy bildfang.out "sub\NAME" >nul` is 29 + NAME characters,
// `copy bildfang.img "sub\!!NAME" >nul` 31 + NAME.
std::function<void(Scene&)> long_name_in_sub(std::size_t length) {
    return [length](Scene& s) {
        const std::string name = std::string(length - 4, 'n') + ".htm";
        // With 94 characters the two lines are 29 + 94 = 123 and 31 + 94 = 125 long, with 95 they
        // are 124 and 126, so only the image page's line is over the limit. At 93 both would fit
        // and at 96 neither would. These checks fail if somebody changes the folder name without
        // adapting the lengths.
        EXPECT_LE(("copy bildfang.out \"sub\\" + name + "\" >nul").size(), 124u);
        EXPECT_GT(("copy bildfang.img \"sub\\!!" + name + "\" >nul").size(), 124u);
        fs::create_directories(s.site / "sub");
        write_page(s.site / "sub" / name);
        s.subject = "sub/" + name;
        s.invocation.arguments = {"sub/*.htm"};
    };
}

// One of the tool's own files as something else than a regular file.
struct OddKind {
    const char* id;
    const char* name;
    std::function<void(const fs::path&)> make;
};

const OddKind kOddKinds[] = {
    {"Fifo", "a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }},
    {"Directory", "a directory", [](const fs::path& p) { fs::create_directory(p); }},
    {"Device", "a device (like /dev/null)",
     [](const fs::path& p) {
         // Skips only the device rows for an ordinary user; the FIFO and directory rows of the
         // same table still run. The skip leaves this function, and the test body stops at
         // IsSkipped().
         if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
         ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
     }},
};

// Each name is combined with each entry of kOddKinds at the end of rows(), and HardLinkedWorkFiles
// walks the same list. A new work file added here is therefore covered by both.
const char* const kToolFiles[] = {"bildfang.dir", "bildfang.inp", "bildfang.out", "bildfang.img",
                                  "bildfang.lnk", "bildfang.lns", "kolibri.inp"};

// Test names allow letters, digits and underscores only, so "WorkFile_bildfang.dir_Fifo" becomes
// "WorkFile_bildfang_dir_Fifo". The cast is needed because isalnum() is undefined for negative
// values, which a plain char can have.
std::string identifier(std::string text) {
    for (char& c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return text;
}

// Builds descriptions only; no file is touched until a row's make step runs inside its own test.
// The fields are filled by position, so their order in Row must not be changed without going
// through the table. The generated work-file rows are appended after the written ones.
std::vector<Row> rows() {
    std::vector<Row> table = {
        // Pages that cannot be taken safely are skipped, and the run goes on.
        {"CaseTwins", "Index.htm and index.htm", Who::kTestUser,
         [](Scene& s) {
             write_page(s.site / "Index.htm");
             // The twins differ in their bytes, so it would show if the run exchanged one for the
             // other or merged them. Both must stay as they are, because the general check for
             // skipped pages allows only aaa.htm and zzz.htm to change.
             write_page(s.site / "index.htm", kPage + "<!-- zweite -->\r\n");
             s.announced = 2;
         },
         Outcome::kSkipped, kAmbiguous},
        {"LinkTwin", "a symbolic link index.htm to a private file outside, beside INDEX.HTM",
         Who::kTestUser,
         [](Scene& s) {
             write_page(s.site / "INDEX.HTM");
             // The target is relative to the directory that holds the link, so it leads from site/
             // to the file in outside/. If the run followed the link, the text GEHEIM would end up
             // in a work file or an image page, where check() looks for it.
             fs::create_symlink("../outside/geheim.htm", s.site / "index.htm");
         },
         Outcome::kSkipped, kAmbiguous},
        {"LinkAfterListing",
         "the page swapped for a link to a private file outside after the listing", Who::kTestUser,
         [](Scene& s) {
             write_page(s.site / "index.htm");
             s.invocation.environment["COMSPEC"] =
                 stand_in_after(s, "dir", "rm -f index.htm; ln -s ../outside/geheim.htm index.htm");
             // The row itself turns the page into a link during the run, so the general comparison
             // has to leave it out. The also step then makes sure that the link is still a link
             // with its old target, so it was neither replaced by a file nor removed.
             s.swapped = {"index.htm"};
             s.also = [](const Scene& scene, const e2e::Result&) {
                 const Entry page = entry_of(scene.site / "index.htm");
                 EXPECT_EQ(page.type, 'l') << describe(page);
                 EXPECT_EQ(page.content, "../outside/geheim.htm");
             };
         },
         Outcome::kSkipped, expected::kUnreadable},
        {"ReadOnlyRoot", "a page 0444, run by root", Who::kRoot, page_of(0, 0, 0444),
         Outcome::kSkipped, kReadOnly},
        {"ReadOnlyOwn", "the user's own page 0444", Who::kSecond,
         page_of(kSecondUser.uid, kSecondUser.gid, 0444), Outcome::kSkipped, kReadOnly},
        {"Immutable", "an immutable page, run by root", Who::kRoot,
         [](Scene& s) {
             write_page(s.site / "index.htm");
             // The flag comes after the write, since an immutable file refuses writes even from
             // root. The Scene remembers to clear it, or the sandbox could not be removed.
             s.flag(s.site / "index.htm", FS_IMMUTABLE_FL);
         },
         Outcome::kSkipped, kReadOnly},
        {"AppendOnly", "an append-only page, run by root", Who::kRoot,
         [](Scene& s) {
             write_page(s.site / "index.htm");
             s.flag(s.site / "index.htm", FS_APPEND_FL);
         },
         Outcome::kSkipped, kReadOnly},
        {"OthersPage", "another user's page 0666 in a directory open to all (0777)",
         Who::kSecond,
         [](Scene& s) {
             page_of(kOtherUser, kOtherGroup, 0666)(s);
             // The rights alone would let the second user do everything here: the page is writable
             // for all, and 0777 without the sticky bit lets him rename a file over it. The page
             // must be skipped all the same, so the row rests on ownership and not on a failing
             // system call.
             set_owner(s.site, 0, 0, 0777);
         },
         Outcome::kSkipped, kReadOnly},
        {"ForeignGroup", "the user's own page 0664 of a group the user is not in", Who::kSecond,
         page_of(kSecondUser.uid, kOtherGroup, 0664), Outcome::kSkipped, kReadOnly},
        {"Unreadable", "the user's own page 0200", Who::kSecond,
         page_of(kSecondUser.uid, kSecondUser.gid, 0200), Outcome::kSkipped, expected::kUnreadable},

        // Pages replaced keep their owner, group and rights; image pages get no more than those.
        {"SetUserId", "a user's page 4755, run by root", Who::kRoot,
         page_of(kOtherUser, kOtherGroup, 04755), Outcome::kReplaced, "", 0, kOtherUser0755,
         Owner{kOtherUser, kOtherGroup, 0644}},
        {"SetGroupId", "a user's page 2755, run by root", Who::kRoot,
         page_of(kOtherUser, kOtherGroup, 02755), Outcome::kReplaced, "", 0, kOtherUser0755,
         Owner{kOtherUser, kOtherGroup, 0644}},
        {"WebServerGroup", "a page www-data:www-data 0640, run by root", Who::kRoot,
         page_of(kWebServer, kWebGroup, 0640), Outcome::kReplaced, "", 0,
         Owner{kWebServer, kWebGroup, 0640}, Owner{kWebServer, kWebGroup, 0640}},
        {"PrivatePage", "a user's private page 0600, run by root", Who::kRoot,
         page_of(kOtherUser, kOtherGroup, 0600), Outcome::kReplaced, "", 0,
         Owner{kOtherUser, kOtherGroup, 0600}, Owner{kOtherUser, kOtherGroup, 0600}},
        {"GroupWriteOnly", "a user's page 0460 (only the group may write), run by root", Who::kRoot,
         page_of(kOtherUser, kOtherGroup, 0460), Outcome::kReplaced, "", 0,
         Owner{kOtherUser, kOtherGroup, 0460}, Owner{kOtherUser, kOtherGroup, 0460}},
        {"OwnGroupPage", "the user's own page 0640", Who::kSecond,
         page_of(kSecondUser.uid, kSecondUser.gid, 0640), Outcome::kReplaced, "", 0,
         Owner{kSecondUser.uid, kSecondUser.gid, 0640},
         Owner{kSecondUser.uid, kSecondUser.gid, 0640}},
        {"OwnProgramPage", "the user's own page 0755", Who::kSecond,
         page_of(kSecondUser.uid, kSecondUser.gid, 0755), Outcome::kReplaced, "", 0,
         Owner{kSecondUser.uid, kSecondUser.gid, 0755},
         Owner{kSecondUser.uid, kSecondUser.gid, 0644}},
        {"AclOfNamedUsers",
         "a user's page whose ACL grants a named user and a named group, run by root", Who::kRoot,
         page_with_acl(kOtherUser, kOtherGroup, "u::rw-,u:4343:rwx,g::r--,g:33:r--,m::rwx,o::---",
                       "user::rw-\nuser:4343:rwx\ngroup::r--\ngroup:33:r--\nmask::rwx\n"
                       "other::---\n\n",
                       "user::rw-\nuser:4343:rw-\ngroup::r--\ngroup:33:r--\nmask::rw-\n"
                       "other::---\n\n"),
         Outcome::kReplaced, "", 0, Owner{kOtherUser, kOtherGroup, 0670},
         Owner{kOtherUser, kOtherGroup, 0660}},
        {"AclOwnPage", "the user's own page whose ACL grants a named user", Who::kSecond,
         page_with_acl(kSecondUser.uid, kSecondUser.gid, "u::rw-,u:4343:rw-,g::r--,m::rw-,o::r--",
                       "user::rw-\nuser:4343:rw-\ngroup::r--\nmask::rw-\nother::r--\n\n",
                       "user::rw-\nuser:4343:rw-\ngroup::r--\nmask::rw-\nother::r--\n\n"),
         Outcome::kReplaced, "", 0, Owner{kSecondUser.uid, kSecondUser.gid, 0664},
         Owner{kSecondUser.uid, kSecondUser.gid, 0664}},
        {"DefaultAclOfDirectory",
         "a page 0640 in a directory whose default ACL grants another user and all others rwx",
         Who::kRoot,
         page_with_acl(kOtherUser, kOtherGroup, "u::rw-,g::r--,o::---",
                       "user::rw-\ngroup::r--\nother::---\n\n",
                       "user::rw-\ngroup::r--\nother::---\n\n",
                       "u::rwx,u:4343:rwx,g::rwx,o::rwx"),
         Outcome::kReplaced, "", 0, Owner{kOtherUser, kOtherGroup, 0640},
         Owner{kOtherUser, kOtherGroup, 0640}},
        {"DefaultAclOfOwnDirectory",
         "the user's own page 0644 in his directory whose default ACL grants another user and "
         "all others rwx",
         Who::kSecond,
         page_with_acl(kSecondUser.uid, kSecondUser.gid, "u::rw-,g::r--,o::r--",
                       "user::rw-\ngroup::r--\nother::r--\n\n",
                       "user::rw-\ngroup::r--\nother::r--\n\n",
                       "u::rwx,u:4343:rwx,g::rwx,o::rwx"),
         Outcome::kReplaced, "", 0, Owner{kSecondUser.uid, kSecondUser.gid, 0644},
         Owner{kSecondUser.uid, kSecondUser.gid, 0644}},
        {"UserAttribute", "the user's own page with an attribute user.*", Who::kSecond,
         page_with_attributes(kSecondUser.uid, kSecondUser.gid,
                              {{"user.bildfang_test", "Wert", true}}),
         Outcome::kReplaced},
        {"TrustedAttribute", "a user's page with an attribute trusted.*, run by root", Who::kRoot,
         page_with_attributes(kOtherUser, kOtherGroup, {{"trusted.bildfang_test", "Wert", true}}),
         Outcome::kReplaced},
        {"CapabilityAttribute",
         "a user's page with file capabilities and an attribute user.*, run by root", Who::kRoot,
         page_with_attributes(kOtherUser, kOtherGroup,
                              {{"user.bildfang_test", "Wert", true},
                               {"security.capability", kCapabilities, false}}),
         Outcome::kReplaced},
        {"PageNamedLikeWorkFiles", "the user's own page bildfang.htm 0640", Who::kSecond,
         [](Scene& s) {
             const fs::path page = s.site / "bildfang.htm";
             write_page(page);
             set_owner(page, kSecondUser.uid, kSecondUser.gid, 0640);
             // The subject is not index.htm here, so check() derives the image name !!bildfang.htm
             // and the send line from this. The name still sorts between aaa.htm and zzz.htm, as
             // the expected script needs.
             s.subject = "bildfang.htm";
             struct stat before {};
             ASSERT_EQ(::lstat(page.c_str(), &before), 0);
             // Replaced by a new file renamed over it, never written in place.
             s.also = [page, inode = before.st_ino](const Scene&, const e2e::Result&) {
                 struct stat after {};
                 ASSERT_EQ(::lstat(page.c_str(), &after), 0);
                 // The old file still occupies its inode while the new one is being written beside
                 // it, so a page put in place by renaming has another number. Writing into the old
                 // file would keep the number and pass every comparison of bytes, owner and mode.
                 EXPECT_NE(after.st_ino, inode) << "bildfang.htm was written in place";
             };
         },
         Outcome::kReplaced, "", 0, Owner{kSecondUser.uid, kSecondUser.gid, 0640},
         Owner{kSecondUser.uid, kSecondUser.gid, 0640}},
        {"HardLinkedPage", "a page hard-linked to a file outside", Who::kTestUser,
         [](Scene& s) {
             write_page(s.outside / "kopie.htm");
             // Both names share one inode. A write into the page would change outside/kopie.htm as
             // well, which the comparison of the outside state reports; putting a new file under
             // the site's name leaves the other link with the old bytes.
             fs::create_hard_link(s.outside / "kopie.htm", s.site / "index.htm");
         },
         Outcome::kReplaced},

        // The image page's name taken by something that may not be replaced: nothing is put in
        // place, the page keeps its bytes.
        {"ImageLinkToDirectory", "!!index.htm a symbolic link to a directory outside",
         Who::kTestUser, image_name_taken([](const fs::path& p) {
             fs::create_directory_symlink("../outside/ziel", p);
         }),
         Outcome::kReport, "", 75},
        {"ImageLinkToFile", "!!index.htm a symbolic link to a file outside", Who::kTestUser,
         image_name_taken([](const fs::path& p) { fs::create_symlink("../outside/seite.htm", p); }),
         Outcome::kReport, "", 75},
        {"ImageDirectory", "!!index.htm a directory", Who::kTestUser,
         image_name_taken([](const fs::path& p) { fs::create_directory(p); }), Outcome::kReport, "",
         75},
        {"ImageFifo", "!!index.htm a FIFO", Who::kTestUser,
         image_name_taken([](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }),
         Outcome::kReport, "", 75},
        {"ImageReadOnly", "!!index.htm of an earlier run, 0444, run by root", Who::kRoot,
         image_name_taken([](const fs::path& p) {
             stale(p);
             ::chmod(p.c_str(), 0444);
         }),
         Outcome::kReport, "", 75},
        {"ImageImmutable", "!!index.htm of an earlier run, immutable, run by root", Who::kRoot,
         [](Scene& s) {
             write_page(s.site / "index.htm");
             stale(s.site / "!!index.htm");
             s.flag(s.site / "!!index.htm", FS_IMMUTABLE_FL);
         },
         Outcome::kReport, "", 75},
        {"ImageOfOtherUser", "!!index.htm 0666 of another user in the user's own directory",
         Who::kSecond,
         [](Scene& s) {
             page_of(kSecondUser.uid, kSecondUser.gid, 0644)(s);
             stale(s.site / "!!index.htm");
             set_owner(s.site / "!!index.htm", kOtherUser, kOtherGroup, 0666);
         },
         Outcome::kReport, "", 75},
        {"StaleImageSticky",
         "a sticky directory 1777 of root, the user's page, root's !!index.htm of an earlier run",
         Who::kSecond,
         [](Scene& s) {
             page_of(kSecondUser.uid, kSecondUser.gid, 0644)(s);
             stale(s.site / "!!index.htm");
             set_owner(s.site / "!!index.htm", 0, 0, 0644);
             // In a sticky directory a file may be renamed over or deleted only by its owner, the
             // directory's owner or a privileged process. The second user is none of these for
             // root's !!index.htm, although 01777 lets him create new files next to it.
             set_owner(s.site, 0, 0, 01777);
         },
         Outcome::kReport, "", 75},
        // An image page of an earlier run in other letter case: the new one stands under exactly
        // the name the footer and the send line use, and no twin stays.
        {"ImageTwinInOtherCase", "!!INDEX.htm of an earlier run beside index.htm", Who::kTestUser,
         image_twins({"!!INDEX.htm"}), Outcome::kReplaced},
        {"ImageTwinsInBothCases", "!!index.htm and !!INDEX.htm of earlier runs", Who::kTestUser,
         image_twins({"!!index.htm", "!!INDEX.htm"}), Outcome::kReplaced},
        {"ImageTwinsInTwoOtherCases", "!!INDEX.htm and !!Index.HTM of earlier runs, no !!index.htm",
         Who::kTestUser, image_twins({"!!INDEX.htm", "!!Index.HTM"}), Outcome::kReplaced},
        {"LongNameInSub94", "in sub/, a page name of 94 characters", Who::kTestUser,
         long_name_in_sub(94), Outcome::kReport, "", 5},
        {"LongNameInSub95", "in sub/, a page name of 95 characters", Who::kTestUser,
         long_name_in_sub(95), Outcome::kReport, "", 5},

        // The tool's own files.
        {"HardLinkedWorkFiles",
         "kolibri.inp and every work file hard-linked to a backup outside (cp -al)", Who::kTestUser,
         [](Scene& s) {
             write_page(s.site / "index.htm");
             fs::create_directories(s.outside / "sicherung");
             for (const char* name : kToolFiles) {
                 const fs::path backup = s.outside / "sicherung" / name;
                 e2e::write_bytes(backup, std::string("Sicherung von ") + name + "\r\n");
                 // create_hard_link() fails when the name exists, and the Scene constructor has
                 // already written kolibri.inp. For the other names there is nothing to remove,
                 // which remove() accepts.
                 fs::remove(s.site / name);
                 fs::create_hard_link(backup, s.site / name);
             }
             s.also = [](const Scene& scene, const e2e::Result&) {
                 for (const char* name : {"bildfang.lnk", "bildfang.lns", "kolibri.inp"}) {
                     struct stat info {};
                     ASSERT_EQ(::lstat((scene.site / name).c_str(), &info), 0) << name;
                     // A link count of 1 proves that the run's file is a new one and no longer the
                     // name it shared with the backup. That the backup kept its bytes is already
                     // covered by the comparison of the outside state.
                     EXPECT_EQ(info.st_nlink, 1u) << name;
                     EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
                 }
             };
         },
         Outcome::kReplaced},
        {"WorkFilesOfRoot",
         "the user's site with root's kolibri.inp 0644 and work files 0600 of a run as root",
         Who::kSecond,
         [](Scene& s) {
             page_of(kSecondUser.uid, kSecondUser.gid, 0644)(s);
             for (const char* name : {"kolibri.inp", "bildfang.lnk", "bildfang.lns",
                                      "bildfang.out", "bildfang.inp"}) {
                 e2e::write_bytes(s.site / name, std::string("von root: ") + name + "\r\n");
                 // The script is readable for the second user and the work files are not, but none
                 // of them is writable for him. He owns the directory, though, so he can remove
                 // them and create his own, and the run is expected to do that: afterwards the
                 // files belong to him with mode 0600.
                 set_owner(s.site / name, 0, 0, std::string_view(name) == "kolibri.inp" ? 0644 : 0600);
             }
             s.also = [](const Scene& scene, const e2e::Result&) {
                 for (const char* name : {"kolibri.inp", "bildfang.lnk", "bildfang.lns"}) {
                     struct stat info {};
                     ASSERT_EQ(::lstat((scene.site / name).c_str(), &info), 0) << name;
                     EXPECT_EQ(info.st_uid, kSecondUser.uid) << name;
                     EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
                 }
             };
         },
         Outcome::kReplaced},
        // Another user's file where the run writes its own: it would stay his, so that he could
        // rewrite the transfer script once the run has written it, or read a work file.
        {"OthersScriptInOwnSite", "the user's site with another user's kolibri.inp 0666",
         Who::kSecond,
         [](Scene& s) {
             page_of(kSecondUser.uid, kSecondUser.gid, 0644)(s);
             set_owner(s.site / "kolibri.inp", kOtherUser, kOtherGroup, 0666);
             s.also = [](const Scene& scene, const e2e::Result&) {
                 struct stat info {};
                 ASSERT_EQ(::lstat((scene.site / "kolibri.inp").c_str(), &info), 0);
                 EXPECT_EQ(info.st_uid, kSecondUser.uid);
             };
         },
         Outcome::kReplaced},
        {"OthersScriptSticky",
         "a sticky directory 1777 of root, the user's page, another user's kolibri.inp 0666",
         Who::kSecond,
         [](Scene& s) {
             page_of(kSecondUser.uid, kSecondUser.gid, 0644)(s);
             set_owner(s.site / "kolibri.inp", kOtherUser, kOtherGroup, 0666);
             // The same foreign script as in the row before, but now the directory belongs to root
             // and is sticky, so the second user cannot remove the file. The mode 0666 would still
             // let him write into it. The run must end with error 75 instead, and not a single
             // entry may have changed.
             set_owner(s.site, 0, 0, 01777);
             s.nothing_changes = true;
         },
         Outcome::kReport, "", 75},
        {"OthersSortedListSticky",
         "a sticky directory 1777 of root, the user's page, another user's bildfang.lns 0666",
         Who::kSecond,
         [](Scene& s) {
             page_of(kSecondUser.uid, kSecondUser.gid, 0644)(s);
             // The foreign file is one that the run needs only later in its work, not the transfer
             // script. The report must nevertheless come before anything is written, which
             // nothing_changes asks for.
             e2e::write_bytes(s.site / "bildfang.lns", "fremd.jpg\r\n");
             set_owner(s.site / "bildfang.lns", kOtherUser, kOtherGroup, 0666);
             set_owner(s.site, 0, 0, 01777);
             s.nothing_changes = true;
         },
         Outcome::kReport, "", 75},
        // The transfer script is private when the run makes it; the user's own keeps his rights.
        {"DefaultAclOfDirectoryForToolFiles",
         "no transfer script yet, a directory whose default ACL grants another user and all "
         "others rwx",
         Who::kSecond,
         [](Scene& s) {
             if (!has_acl_tools()) GTEST_SKIP() << "setfacl and getfacl are not installed";
             page_of(kSecondUser.uid, kSecondUser.gid, 0644)(s);
             // The script has to be absent, so that the run creates it and the directory's default
             // ACL would apply. Without protection the new file would get an entry for user 4343
             // and a mask; the expected text has just the three basic entries, which amount to
             // mode 0600.
             fs::remove(s.site / "kolibri.inp");
             set_acl(s.site, "-d --set u::rwx,u:4343:rwx,g::rwx,o::rwx");
             s.also = [](const Scene& scene, const e2e::Result&) {
                 for (const char* name : {"kolibri.inp", "bildfang.lnk", "bildfang.lns"}) {
                     EXPECT_EQ(acl_of(scene.site / name), "user::rw-\ngroup::---\nother::---\n\n")
                         << name;
                 }
             };
         },
         Outcome::kReplaced},
        {"OwnScriptKeepsItsRights",
         "the user's own kolibri.inp 0644 whose ACL grants a named user read", Who::kSecond,
         [](Scene& s) {
             if (!has_acl_tools()) GTEST_SKIP() << "setfacl and getfacl are not installed";
             page_of(kSecondUser.uid, kSecondUser.gid, 0644)(s);
             set_acl(s.site / "kolibri.inp", "--set u::rw-,u:4343:r--,g::r--,m::r--,o::r--");
             s.also = [](const Scene& scene, const e2e::Result&) {
                 // The script is rewritten but existed before and is the user's own, so it keeps
                 // its rights instead of getting 0600. The group digit 4 comes from the mask r--,
                 // and the ACL text shows that the named user's entry is still there.
                 EXPECT_EQ(entry_of(scene.site / "kolibri.inp").mode, 0644u);
                 EXPECT_EQ(acl_of(scene.site / "kolibri.inp"),
                           "user::rw-\nuser:4343:r--\ngroup::r--\nmask::r--\nother::r--\n\n");
             };
         },
         Outcome::kReplaced},
        {"WorkCopyOfPrivatePage", "a private page 0600 with 601 image links (error 9)",
         Who::kTestUser,
         [](Scene& s) {
             std::string links;
             // The loop writes the links i1.jpg to i601.jpg, one per line, which makes the run end
             // with error 9 while it works on this page. Ending there leaves the work files in the
             // site, so their modes can be examined: they hold parts of a page that only its owner
             // may read.
             for (int i = 1; i <= 601; ++i)
                 links += "<a href=\"i" + std::to_string(i) + ".jpg\">x</a>\r\n";
             write_page(s.site / "index.htm", links + "</html>\r\n");
             ::chmod((s.site / "index.htm").c_str(), 0600);
             s.also = [](const Scene& scene, const e2e::Result&) {
                 for (const char* name : {"bildfang.inp", "bildfang.img", "bildfang.lnk"}) {
                     struct stat info {};
                     ASSERT_EQ(::lstat((scene.site / name).c_str(), &info), 0) << name;
                     EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
                 }
             };
         },
         Outcome::kReport, "", 9},

        // The room's name taken before the run: what stands there is not the run's, whoever
        // put it there, and the run makes its room under another name.
        {"RoomNameTakenByOthersDirectory",
         "another user's directory .bildfang-raum with files, in the user's site open to all",
         Who::kSecond, room_name_taken(kOtherUser, kOtherGroup), Outcome::kReplaced},
        {"RoomNameTakenByOwnDirectory",
         "the user's own private directory with files, renamed to .bildfang-raum in his site open "
         "to all",
         Who::kSecond, room_name_taken(kSecondUser.uid, kSecondUser.gid), Outcome::kReplaced},

        // Another run, and the process the run is started as.
        {"LockHeld", "the directory locked by another run", Who::kTestUser,
         [](Scene& s) {
             write_page(s.site / "index.htm");
             // The lock is taken before the first snapshot and held until the scene ends, so the
             // run meets it from its first step to its last. Even a new work file would break
             // nothing_changes.
             s.hold_lock(s.site);
             s.nothing_changes = true;
             s.exact_output = expected::kBanner + expected::report(kAccessDenied);
         },
         Outcome::kReport, "", 70},
        {"LockUnopenable", "the user's directory 0333: writable and searchable, not readable",
         Who::kSecond,
         [](Scene& s) {
             page_of(kSecondUser.uid, kSecondUser.gid, 0644)(s);
             set_owner(s.site, kSecondUser.uid, kSecondUser.gid, 0333);
             // The directory without read permission could not be listed when the sandbox is
             // removed by an ordinary process, so the mode is put back first. The snapshots in
             // between work because a row of the second user runs under a root test process.
             s.cleanups.push_back([site = s.site] { ::chmod(site.c_str(), 0755); });
             s.nothing_changes = true;
             s.exact_output = expected::kBanner + expected::report(kPathFileAccess);
         },
         Outcome::kReport, "", 75},
        {"LockHeldOnSub", "the listing directory sub/ locked by another run", Who::kTestUser,
         [](Scene& s) {
             fs::create_directories(s.site / "sub");
             write_page(s.site / "sub" / "index.htm");
             s.subject = "sub/index.htm";
             s.invocation.arguments = {"sub/*.htm"};
             // Only the listing directory is locked, not the site the run starts in. The flags for
             // an unchanged site are therefore not set, and the run may have written work files in
             // its own directory before it met the lock.
             s.hold_lock(s.site / "sub");
         },
         Outcome::kReport, "", 70},
        {"ComspecDosName", "COMSPEC C:\\WINDOWS\\COMMAND.COM, a program of that name in the site",
         Who::kTestUser, relative_comspec("C:\\WINDOWS\\COMMAND.COM"), Outcome::kReport, "", 5},
        {"ComspecRelativePath", "COMSPEC werkzeug/cmd, a program there in the site", Who::kTestUser,
         relative_comspec("werkzeug/cmd"), Outcome::kReport, "", 5},
        {"FileSizeLimit", "a file-size limit of 16 KiB and a page of 64 KiB", Who::kTestUser,
         [](Scene& s) {
             write_page(s.site / "index.htm",
                        kPageBody + std::string(64 * 1024, 'x') + "</html>\r\n");
             // The page is a little over 65536 bytes and the limit is 16384, so copying it must
             // fail partway, while the small aaa.htm stays far below the limit and may be finished
             // first. The subject must keep all its bytes, and no cut-off copy may take its place.
             s.invocation.file_size_limit = 16 * 1024;
         },
         Outcome::kReport, "", 61},
        {"ClosedInputOutput", "standard input and output closed", Who::kTestUser,
         [](Scene& s) {
             write_page(s.site / "index.htm");
             // Nothing can be printed, so the row is marked quiet and the output must be empty.
             // The pages, image pages and the script are still checked in full, which shows that
             // the work does not depend on the closed descriptors.
             s.invocation.close_input_output = true;
         },
         Outcome::kReplaced, "", 0, std::nullopt, std::nullopt, /*quiet=*/true},
        {"NoopenBeforeSlash", "the command line 'noopen/*.htm' with a page in /", Who::kRoot,
         [](Scene& s) {
             write_page(s.site / "index.htm");
             s.invocation.arguments = {"noopen/*.htm"};
             char probe[] = "/bildfang-probe-XXXXXX.htm";
             // The 4 is the length of the suffix ".htm", which mkstemps() leaves alone while it
             // replaces the six X. The random name keeps the probe from hitting a file that
             // already stands in the root directory.
             const int fd = ::mkstemps(probe, 4);
             if (fd < 0) GTEST_SKIP() << "cannot make a page in /";
             ::close(fd);
             write_page(probe);
             const std::string name = base_name(probe);
             // The probe lies outside the sandbox, so it has to be removed by name, together with
             // an image page that a failing run might have left. For the same reason check()
             // cannot see it, and the also step compares it by itself.
             s.cleanups.push_back([name] {
                 ::unlink(("/" + name).c_str());
                 ::unlink(("/!!" + name).c_str());
             });
             s.also = [name](const Scene&, const e2e::Result&) {
                 EXPECT_EQ(entry_of("/" + name).content, kPage) << "a page in / was changed";
                 EXPECT_FALSE(e2e::file_exists("/!!" + name)) << "an image page was written in /";
             };
         },
         Outcome::kNoPages},
    };

    for (const char* file : kToolFiles) {
        for (const OddKind& kind : kOddKinds) {
            const std::string name = file;
            table.push_back({identifier(std::string("WorkFile_") + file + "_" + kind.id),
                             name + " " + kind.name, Who::kTestUser,
                             [name, make = kind.make](Scene& s) {
                                 write_page(s.site / "index.htm");
                                 // kolibri.inp exists from the Scene constructor, and mkfifo(),
                                 // mknod() or a new directory would not take its place. For the
                                 // other six names the removal does nothing.
                                 fs::remove(s.site / name);
                                 make(s.site / name);
                                 s.kept = {name};
                                 s.pages_kept = true;
                                 // In the rows where kolibri.inp itself is the odd entry there is
                                 // no earlier script left to keep; that entry is guarded by kept
                                 // instead. For the other names the script must survive, so the
                                 // run has to find the obstacle before it begins a new script.
                                 s.script_kept = name != "kolibri.inp";
                             },
                             Outcome::kReport, "", 75});
        }
    }
    return table;
}

class SharedDirectory : public ::testing::TestWithParam<Row> {};

// The order is fixed: build the scene, let the row change it, take both snapshots, run, compare. A
// snapshot taken before make would count the row's own changes as damage done by the run. Rows for
// the test user work without root; the others are skipped with the reason.
TEST_P(SharedDirectory, StateGetsItsOutcomeAndNothingOutsideChanges) {
    const Row& row = GetParam();
    if (row.who != Who::kTestUser && ::geteuid() != 0) {
        GTEST_SKIP() << "needs root: " << (row.who == Who::kRoot ? "run by root" : "a second user");
    }
    if (row.who == Who::kSecond && !e2e::can_run_as(kSecondUser)) {
        GTEST_SKIP() << "uid " << kSecondUser.uid << " cannot execute " << BILDFANG_BINARY;
    }
    Scene scene(row.who);
    row.make(scene);
    // GTEST_SKIP and ASSERT inside a helper return from that helper only, so without this line the
    // program would run on a half-built state and report misleading failures.
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;

    const State before = snapshot(scene.site);
    const State outside_before = without(snapshot(scene.root), "site");
    // The time limit is what turns a hang, for example on a FIFO, into a failure: check() looks at
    // timed_out first.
    const e2e::Result result = e2e::run(scene.invocation, 60s);
    check(row, scene, before, outside_before, result);
}

INSTANTIATE_TEST_SUITE_P(, SharedDirectory, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& param_info) {
                             return param_info.param.id;
                         });

// ---------------------------------------------------------------------------------------------
// The folder of the file specification, as the user typed it. The command line is lower-cased,
// so a twin of the folder in other letter case, or another user's link under its name, must
// never be taken for it.

struct TypedFolderRow {
    std::string id;
    std::string state;
    // Builds the state in `root` (the sandbox; the run's directory is root/site, the user's
    // and the run's; root/fremd is another user's folder of pages).
    std::function<void(const fs::path& root)> make;
    std::string spec;            // "{root}" stands for the sandbox's absolute path
    // The path is taken from the sandbox, not from the site, because a folder reached through a
    // link or an absolute path may lie beside it. If this is set, number and words are not looked
    // at.
    std::string published = "";  // the folder, from root, whose index.htm is published; "": none
    int number = 0;              // else the error number of the report
    std::string words = "";      // what standard error says then
    Who who = Who::kRoot;
};
void PrintTo(const TypedFolderRow& row, std::ostream* out) {
    *out << row.state;
}

// The folder gets mode 0777 even when it belongs to another user, so a run that picked the wrong
// one would succeed in writing there and be noticed, instead of being stopped by missing rights.
// Without an owner the files belong to the user running the test, which is root in this suite.
void folder_with_page(const fs::path& folder, uid_t uid = ::geteuid()) {
    fs::create_directories(folder);
    write_page(folder / "index.htm");
    set_owner(folder / "index.htm", uid, uid, 0644);
    set_owner(folder, uid, uid, 0777);
}

void link_of(const fs::path& link, const std::string& target, uid_t uid) {
    fs::create_symlink(target, link);
    // lchown() changes the link itself. With chown() the owner of the target folder would change,
    // and the link would still belong to root, which the rows about foreign links must not have.
    ASSERT_EQ(::lchown(link.c_str(), uid, uid), 0) << link;
}

// Another user's folder of pages beside the site, each page worth an image page.
void foreign_pages(const fs::path& root) {
    folder_with_page(root / "fremd", kOtherUser);
}

std::vector<TypedFolderRow> typed_folder_rows() {
    // Copied into a local so that the row functions can capture it by value. Rows without a last
    // field run as root; those with Who::kSecond start the program as uid 65534.
    const uid_t second = kSecondUser.uid;
    return {
        {"TwinFolderLower", "Sub typed, another user's folder sub beside it",
         [](const fs::path& r) {
             folder_with_page(r / "site/Sub");
             // Lower-casing "Sub" gives exactly the name of the foreign folder. The page in it is
             // the same as in the right one and could be written, so a wrong choice would publish
             // site/sub/index.htm and fail on both folders.
             folder_with_page(r / "site/sub", kOtherUser);
         },
         "Sub/*.htm", "site/Sub"},
        {"TwinFolderUpper", "Sub typed, another user's folder SUB beside it",
         [](const fs::path& r) {
             folder_with_page(r / "site/Sub");
             folder_with_page(r / "site/SUB", kOtherUser);
         },
         "Sub/*.htm", "site/Sub"},
        {"TwinLink", "Sub typed, another user's link sub to his folder beside it",
         [](const fs::path& r) {
             folder_with_page(r / "site/Sub");
             foreign_pages(r);
             link_of(r / "site/sub", "../fremd", kOtherUser);
         },
         "Sub/*.htm", "site/Sub"},
        {"TwinLinkWholeFolder", "Sub typed as the whole specification, a link sub beside it",
         [](const fs::path& r) {
             folder_with_page(r / "site/Sub");
             foreign_pages(r);
             link_of(r / "site/sub", "../fremd", kOtherUser);
         },
         "Sub", "site/Sub"},
        {"LowerTypedUpperStands", "sub typed where only Sub stands",
         [](const fs::path& r) { folder_with_page(r / "site/Sub"); }, "sub/*.htm", "site/Sub"},
        {"LowerTypedTwoMatch", "sub typed where Sub and SUB stand",
         [](const fs::path& r) {
             folder_with_page(r / "site/Sub");
             // Neither spelling equals the typed "sub", and both match it without regard to case,
             // so there is no right answer and the run must end with error 76. Standard error has
             // to name both candidates, SUB before Sub, as upper-case letters come first in byte
             // order.
             folder_with_page(r / "site/SUB");
         },
         "sub/*.htm", "", 76, "\"SUB\", \"Sub\""},
        {"LowerTypedTwoMatchWholeFolder", "sub typed as the whole specification, Sub and SUB",
         [](const fs::path& r) {
             folder_with_page(r / "site/Sub");
             folder_with_page(r / "site/SUB");
         },
         "sub", "", 76, "mehrdeutig"},
        {"StickyParentTwinLink", "{root}/pub/MySite typed, a mysite link planted in sticky pub",
         [](const fs::path& r) {
             fs::create_directories(r / "pub");
             // Mode 01777 as in a shared temporary directory: anyone may add names, but nobody
             // except root can remove those of others. That is how another user's link mysite
             // comes to stand beside the typed MySite.
             set_owner(r / "pub", 0, 0, 01777);
             folder_with_page(r / "pub/MySite");
             foreign_pages(r);
             link_of(r / "pub/mysite", "../fremd", kOtherUser);
         },
         "{root}/pub/MySite/*.htm", "pub/MySite"},
        {"StickyParentLinkOnly", "{root}/pub/MySite typed, only a planted mysite link stands",
         [](const fs::path& r) {
             fs::create_directories(r / "pub");
             set_owner(r / "pub", 0, 0, 01777);
             foreign_pages(r);
             // Here the typed folder does not exist, so the foreign link is the only name that
             // matches without regard to case. It must not serve as a substitute, and the report
             // has to say that a link was the reason.
             link_of(r / "pub/mysite", "../fremd", kOtherUser);
         },
         "{root}/pub/MySite/*.htm", "", 75, "Verknuepfung"},
        {"ForeignLinkAsTyped", "sub typed, sub another user's link in the site",
         [](const fs::path& r) {
             foreign_pages(r);
             link_of(r / "site/sub", "../fremd", kOtherUser);
         },
         "sub/*.htm", "", 75, "Verknuepfung"},
        {"ForeignLinkDeeper", "sub/tief typed, tief another user's link inside sub",
         [](const fs::path& r) {
             fs::create_directories(r / "site/sub");
             foreign_pages(r);
             // The link stands one level down, so its target needs "../../" to reach the sandbox
             // root. The first folder is harmless, which makes sure that each part of the path is
             // examined and not just the first.
             link_of(r / "site/sub/tief", "../../fremd", kOtherUser);
         },
         "sub/tief/*.htm", "", 75, "Verknuepfung"},
        {"ForeignLinkInTarget", "sub typed, the user's link sub leads through another's link",
         [](const fs::path& r) {
             foreign_pages(r);
             fs::create_directories(r / "offen");
             set_owner(r / "offen", 0, 0, 01777);
             link_of(r / "offen/weiter", "../fremd", kOtherUser);
             // Two hops: site/sub is root's own link and leads to offen/weiter, which is another
             // user's link to fremd. Looking at the owner of the first link alone would accept the
             // path; the refusal has to come from the second one.
             link_of(r / "site/sub", "../offen/weiter", 0);
         },
         "sub/*.htm", "", 75, "Verknuepfung"},
        {"OwnLink", "sub typed, sub the running user's own link to a folder",
         [](const fs::path& r) {
             folder_with_page(r / "eigen");
             // The counterpart to the refused links: a link that belongs to the running user is
             // followed. The page is published under its real place, eigen/index.htm, and the link
             // itself has to stay as it was.
             link_of(r / "site/sub", "../eigen", 0);
         },
         "sub/*.htm", "eigen"},
        {"LinkOfFolderOwner", "sub typed, sub a link of the site's owner, run by another user",
         [second](const fs::path& r) {
             folder_with_page(r / "eigen", second);
             link_of(r / "site/sub", "../eigen", second);
             set_owner(r / "site", second, second, 0755);
         },
         "sub/*.htm", "eigen", 0, "", Who::kSecond},
        {"RootLinkForSecondUser", "sub typed, sub root's link in the second user's site",
         [second](const fs::path& r) {
             folder_with_page(r / "eigen", second);
             // The link belongs to root while the run belongs to the second user, so the owner is
             // not the running user and the link is followed nevertheless. The folder behind it is
             // the second user's, so that he can replace the page.
             link_of(r / "site/sub", "../eigen", 0);
             set_owner(r / "site", second, second, 0755);
         },
         "sub/*.htm", "eigen", 0, "", Who::kSecond},
        {"ForeignLinkForSecondUser", "sub typed, another user's link in the second user's site",
         [second](const fs::path& r) {
             foreign_pages(r);
             set_owner(r / "site", second, second, 0777);
             link_of(r / "site/sub", "../fremd", kOtherUser);
         },
         "sub/*.htm", "", 75, "Verknuepfung", Who::kSecond},
    };
}

class TypedFolder : public ::testing::TestWithParam<TypedFolderRow> {};

TEST_P(TypedFolder, IsFoundAsTypedOrTheRunEndsBeforeAnythingIsWritten) {
    const TypedFolderRow& row = GetParam();
    // The rows set owners such as 4242 with chown, which takes root even where the program itself
    // is then run as root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: links and folders of other users";
    e2e::TempDir sandbox;
    const fs::path& root = sandbox.path();
    ::chmod(root.c_str(), 0755);
    fs::create_directories(root / "site");
    e2e::write_bytes(root / "site/kolibri.inp", kEarlierScript);
    row.make(root);
    if (::testing::Test::HasFatalFailure()) return;
    e2e::Invocation invocation{{row.spec}, root / "site"};
    std::string& spec = invocation.arguments.front();
    if (const std::size_t at = spec.find("{root}"); at != std::string::npos) {
        // The 6 is the length of "{root}". The sandbox gets its path only when the test runs, so
        // the table cannot contain it.
        spec.replace(at, 6, root.string());
    }
    if (row.who == Who::kSecond) {
        if (!e2e::can_run_as(kSecondUser)) GTEST_SKIP() << "uid 65534 cannot run the binary";
        // The Scene class is not used here, so the script has to be handed over explicitly. The
        // site's own owner is set by the row's make step, which has already run.
        set_owner(root / "site/kolibri.inp", kSecondUser.uid, kSecondUser.gid, 0644);
        invocation.user = kSecondUser;
    }
    // Taken over the whole sandbox, because the folder that is published may lie outside the site.
    // Keys therefore begin with "site/", "pub/", "fremd/" and so on.
    const State before = snapshot(root);

    const e2e::Result result = e2e::run(invocation, 60s);

    ASSERT_FALSE(result.timed_out) << result.output;
    ASSERT_EQ(result.exit_code, 0) << result.errors;
    const State after = snapshot(root);
    if (row.published.empty()) {
        EXPECT_EQ(reported_numbers(result.output), std::vector<int>{row.number}) << result.output;
        EXPECT_NE(result.errors.find(row.words), std::string::npos) << result.errors;
        // Stricter than for most reports in the other table: not even a work file may have
        // appeared or changed, so the folder must be settled before the run begins to write.
        EXPECT_EQ(after, before) << "written before the run ended";
        return;
    }
    EXPECT_TRUE(reported_numbers(result.output).empty()) << result.output << result.errors;
    const std::string page = row.published + "/index.htm";
    const std::string image = row.published + "/!!index.htm";
    EXPECT_EQ(content_of(after, page), published(page)) << result.output;
    EXPECT_EQ(content_of(after, image), image_page());
    // Nothing else changed: not the twin, not the other user's pages, not a page outside.
    expect_site_kept(before, after, {page, "site/kolibri.inp"}, {image});
    const std::string script = content_of(after, "site/kolibri.inp");
    // Only the beginning and the end of the script are fixed: it starts with a send line and
    // closes with the image page's name followed by quit. What stands in front of that name
    // depends on how the folder was reached and is left open.
    EXPECT_EQ(script.rfind("send ", 0), 0u) << script;
    EXPECT_NE(script.find("!!index.htm\r\nquit\r\n"), std::string::npos) << script;
}

INSTANTIATE_TEST_SUITE_P(, TypedFolder, ::testing::ValuesIn(typed_folder_rows()),
                         [](const ::testing::TestParamInfo<TypedFolderRow>& param_info) {
                             return param_info.param.id;
                         });

// ---------------------------------------------------------------------------------------------
// Two runs in one directory.

std::string numbered_name(int i) {
    // Padded to three digits, so 7 gives "p007.htm" and sorting by name equals counting.
    // all_send_lines() relies on that when it lists the pages by number. From 1000 pages on the
    // names get longer and the two orders would part.
    std::string digits = std::to_string(i);
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    return "p" + digits + ".htm";
}

// Each page its own links, so that another page's bytes under its name show.
std::string numbered_body(int i) {
    const std::string n = std::to_string(i);
    return "<p>Seite " + n + "</p><a href=\"a" + n + ".jpg\">A</a><a href=\"b" + n + ".jpg\">B</a>";
}

std::string numbered_page(int i) {
    return numbered_body(i) + "</html>\r\n";
}

// Exactly one footer. A page annotated by both runs on top of each other would have two and would
// be counted by tally() as neither untouched nor done.
std::string annotated_once(int i) {
    return numbered_body(i) + expected::footer(2, numbered_name(i));
}

// The last lines of a long output.
std::string ending(const std::string& output) {
    // Cuts at 400 bytes and marks the cut with dots. The end is kept because a report that stops a
    // run stands there.
    return output.size() <= 400 ? output : "..." + output.substr(output.size() - 400);
}

std::string all_send_lines(int pages) {
    std::string script;
    for (int i = 0; i < pages; ++i) script += "send !!" + numbered_name(i) + "\r\n";
    return script + "quit\r\n";
}

// How the pages of a site of numbered pages stand after two runs.
struct Tally {
    int untouched = 0;
    int once = 0;   // annotated, by one run or by one after the other
    int other = 0;  // anything else: another page's bytes, a page lost or half-written
    std::string first_other;
    std::string describe() const {
        return std::to_string(untouched) + " untouched, " + std::to_string(once) + " annotated, " +
               std::to_string(other) + " neither" +
               (first_other.empty() ? "" : " (first: " + first_other + ")");
    }
};

// Each page is compared with both allowed texts byte for byte. Since the bodies carry their
// number, page 5 holding the bytes of page 6 lands in other, as does a missing page, which reads
// as "<missing>".
Tally tally(const State& site, int pages) {
    Tally tally;
    for (int i = 0; i < pages; ++i) {
        const std::string bytes = content_of(site, numbered_name(i));
        if (bytes == numbered_page(i)) {
            ++tally.untouched;
        } else if (bytes == annotated_once(i)) {
            ++tally.once;
        } else {
            // The increment returns the old value, so only the first odd page is recorded,
            // shortened by ending(). That is enough to begin a search and keeps the message short
            // with 200 pages.
            if (tally.other++ == 0) tally.first_other = numbered_name(i) + ": " + ending(bytes);
        }
    }
    return tally;
}

TEST(TwoRuns, StartedTogetherNeverMixPagesAndTheLaterOneGivesUp) {
    constexpr int kRounds = 10;
    constexpr int kPages = 200;
    int contested = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        e2e::TempDir site;
        for (int i = 0; i < kPages; ++i)
            e2e::write_bytes(site / numbered_name(i), numbered_page(i));

        // Both processes are started before either is waited for, so they compete for the same
        // directory. Which one wins, or whether they overlap at all, is up to the scheduler, and
        // the evaluation below accepts each of these outcomes.
        e2e::Process first({{"*.htm"}, site.path()}, e2e::Stdio::kRedirected);
        e2e::Process second({{"*.htm"}, site.path()}, e2e::Stdio::kRedirected);
        const e2e::Result results[] = {first.finish(120s), second.finish(120s)};
        std::vector<int> numbers[2];
        for (int r = 0; r < 2; ++r) {
            ASSERT_FALSE(results[r].timed_out);
            ASSERT_EQ(results[r].exit_code, 0) << results[r].errors;
            numbers[r] = reported_numbers(results[r].output);
        }
        // A run counts as having given up only if 70 is the single number it reported. Any other
        // error leaves it in the second branch, where the lists must be empty, and so fails the
        // test.
        const bool gave_up[] = {numbers[0] == std::vector<int>{70},
                                numbers[1] == std::vector<int>{70}};
        const Tally pages = tally(snapshot(site.path()), kPages);
        EXPECT_EQ(pages.other, 0) << pages.describe();
        if (gave_up[0] || gave_up[1]) {
            // At least one of the two has to do the work. If both withdrew, the directory would
            // stay unpublished although nobody else was using it.
            ASSERT_FALSE(gave_up[0] && gave_up[1]) << "both runs gave up";
            const int loser = gave_up[0] ? 0 : 1;
            EXPECT_EQ(e2e::mask_failure_places(results[loser].output),
                      expected::kBanner + expected::report(kAccessDenied));
            EXPECT_TRUE(numbers[1 - loser].empty()) << ending(results[1 - loser].output);
            // The winner must have finished every page as if it had been alone: all 200 annotated
            // once, and a script that lists them in order without a line from the loser.
            EXPECT_EQ(pages.once, kPages) << pages.describe();
            EXPECT_EQ(e2e::read_bytes(site / "kolibri.inp"), all_send_lines(kPages));
            ++contested;
        } else {
            // Neither met the other: one ran after the other, and each did every page; the second
            // left the first one's pages as they were.
            EXPECT_TRUE(numbers[0].empty() && numbers[1].empty())
                << ending(results[0].output) << "\n---\n"
                << ending(results[1].output);
            EXPECT_EQ(pages.once, kPages) << pages.describe();
        }
        RELIABILITY_STOP_ON_FAILURE("round " + std::to_string(round));
    }
    // Printed and not asserted, because the number of real collisions depends on the machine. A
    // figure of 0 would mean that the rounds showed nothing about runs at the same time; the next
    // test forces that case.
    std::printf("[ figures  ] %d of %d rounds with both runs at once\n", contested, kRounds);
}

// A stand-in that holds the first run inside its first copy command until the test lets it go,
// so that a second run certainly meets a directory another run works in.
TEST(TwoRuns, SecondRunWhileTheFirstWorksChangesNothing) {
    e2e::TempDir site;
    e2e::TempDir tools;
    constexpr int kPages = 3;
    for (int i = 0; i < kPages; ++i) e2e::write_bytes(site / numbered_name(i), numbered_page(i));
    e2e::write_bytes(site / "kolibri.inp", kEarlierScript);
    const fs::path held = tools / "angehalten";
    const fs::path go = tools / "weiter";
    const fs::path script = tools / "interpreter.sh";
    // At the first copy command the script creates the mark held and then waits for the file go,
    // at most 2400 times 0.05 seconds, that is about 120 seconds, so it ends even if the test
    // stops early. Once go exists, later copies pass straight through. The command itself is
    // carried out by exec afterwards, so nothing of it has happened during the wait.
    e2e::write_bytes(script, "#!/bin/sh\ncase \"$2\" in copy*)\n  if [ ! -e '" + go.string() +
                                 "' ]; then\n    touch '" + held.string() +
                                 "'\n    i=0\n    while [ ! -e '" + go.string() +
                                 "' ] && [ $i -lt 2400 ]; do sleep 0.05; i=$((i+1)); done\n"
                                 "  fi ;;\nesac\nexec '" RECORD_INTERPRETER "' \"$1\" \"$2\"\n");
    ::chmod(script.c_str(), 0755);
    e2e::Environment environment = e2e::base_environment();
    environment["COMSPEC"] = script.string();

    e2e::Process first({{"*.htm"}, site.path(), environment}, e2e::Stdio::kRedirected);
    // Waits up to 3000 times 20 ms, about 60 seconds, and stops sooner if the first run has ended,
    // so a run that fails early does not cost the whole time. The assertion below then tells the
    // two cases apart.
    for (int i = 0; i < 3000 && !e2e::file_exists(held) && first.running(); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(e2e::file_exists(held)) << "the first run never reached its first copy";

    // The first run stands still inside its copy command, so the directory is at rest and any
    // difference found after the second run was made by that run. The second run uses the ordinary
    // environment, without the waiting interpreter.
    const State before = snapshot(site.path());
    const e2e::Result second = e2e::run({{"*.htm"}, site.path()}, 60s);
    EXPECT_FALSE(second.timed_out) << "the second run waited for the first";
    EXPECT_EQ(e2e::mask_failure_places(second.output),
              expected::kBanner + expected::report(kAccessDenied));
    EXPECT_EQ(snapshot(site.path()), before) << "the second run changed the directory";

    // Lets the first run go on. It must finish as though nothing had happened, with every page
    // annotated once and a complete script, which shows that the refused second run disturbed
    // neither the lock nor the work files.
    e2e::write_bytes(go, "");
    const e2e::Result result = first.finish(120s);
    EXPECT_FALSE(result.timed_out);
    EXPECT_TRUE(reported_numbers(result.output).empty()) << result.output;
    const Tally pages = tally(snapshot(site.path()), kPages);
    EXPECT_EQ(pages.once, kPages) << pages.describe();
    EXPECT_EQ(e2e::read_bytes(site / "kolibri.inp"), all_send_lines(kPages));
}

// ---------------------------------------------------------------------------------------------
// An edit saved while the run works on the page: a stand-in interpreter saves it when it is
// handed the first sort command (after the scan of aaa.htm, before its copy-outs), then sorts.

TEST(EditDuringRun, EditSurvivesAndThePageIsSkipped) {
    // Three links instead of two, so results taken from the old scan would not fit this text: a
    // footer or image page made for two links would be wrong for it.
    const std::string edited =
        "<p>Neu geschrieben</p><a href=\"n1.jpg\">1</a><a href=\"n2.jpg\">2</a>"
        "<a href=\"n3.jpg\">3</a></html>\r\n";
    // The second case keeps the size, since a single letter is exchanged, and puts the
    // modification time back with touch -r. Comparing these two values would miss the edit. The
    // last case replaces the page by a link to the private file, so the run must notice that
    // without reading through it.
    const struct {
        const char* description;
        std::string shell;  // run in the site; NEU names the edited bytes
        char type;          // aaa.htm afterwards: a file or a symbolic link
        std::string content;
    } cases[] = {
        {"saved in place", "cat \"$NEU\" > aaa.htm", 'f', edited},
        {"saved in place with the same size and its modification time put back",
         "touch -r aaa.htm \"$NEU.zeit\" && sed 's/>A</>Z</' aaa.htm > \"$NEU.z\" && "
         "cat \"$NEU.z\" > aaa.htm && touch -r \"$NEU.zeit\" aaa.htm",
         'f', "<a href=\"a.jpg\">Z</a><a href=\"b.jpg\">B</a></html>\r\n"},
        {"saved as a new file renamed over the page",
         "cat \"$NEU\" > aaa.htm.neu && mv -f aaa.htm.neu aaa.htm", 'f', edited},
        {"swapped for a symbolic link to a private file outside",
         "rm -f aaa.htm && ln -s ../outside/geheim.htm aaa.htm", 'l', "../outside/geheim.htm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        Scene scene(Who::kTestUser);
        // A directory of its own, so the script, the new text and the mark do not appear in the
        // snapshots of the scene.
        e2e::TempDir tools;
        e2e::write_bytes(tools / "neu.htm", edited);
        const fs::path done = tools / "gespeichert";
        const fs::path script = tools / "interpreter.sh";
        // The mark done limits the edit to the first sort command; later sorts, for zzz.htm, must
        // not repeat it. The edit is made before exec hands the command on, so the page has
        // already changed when sorting starts and the run still has the copies ahead of it.
        e2e::write_bytes(script, "#!/bin/sh\nNEU='" + (tools / "neu.htm").string() +
                                     "'\ncase \"$2\" in sort*)\n  if [ ! -e '" + done.string() +
                                     "' ]; then " + c.shell + "; touch '" + done.string() +
                                     "'; fi ;;\nesac\nexec '" RECORD_INTERPRETER
                                     "' \"$1\" \"$2\"\n");
        ::chmod(script.c_str(), 0755);
        scene.invocation.environment["COMSPEC"] = script.string();
        const State outside_before = without(snapshot(scene.root), "site");

        const e2e::Result result = e2e::run(scene.invocation, 60s);

        ASSERT_FALSE(result.timed_out);
        ASSERT_TRUE(e2e::file_exists(done)) << "the edit was never made";
        // The output is compared whole: aaa.htm is announced, passes its scan, as "##" shows, and
        // is then skipped, while zzz.htm is finished as usual.
        EXPECT_EQ(result.output, expected::kBanner + "Datei: aaa.htm##" + kChanged +
                                     "Datei: zzz.htm##" + expected::stored(2, "zzz.htm"));
        const State after = snapshot(scene.site);
        ASSERT_TRUE(after.contains("aaa.htm"));
        EXPECT_EQ(after.at("aaa.htm").type, c.type) << "the edit was lost";
        EXPECT_EQ(after.at("aaa.htm").content, c.content) << "the edit was lost";
        EXPECT_FALSE(after.contains("!!aaa.htm"));
        EXPECT_EQ(content_of(after, "zzz.htm"), published("zzz.htm"));
        EXPECT_EQ(content_of(after, "kolibri.inp"), "send !!zzz.htm\r\nquit\r\n");
        EXPECT_EQ(without(snapshot(scene.root), "site"), outside_before);
        for (const auto& [name, entry] : after) {
            // Links are included here without harm, since the target "../outside/geheim.htm" is
            // written in small letters and the search is for capitals.
            EXPECT_EQ(entry.content.find("GEHEIM"), std::string::npos) << name;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The listing directory elsewhere, listed by another interpreter: the run holds it before it
// takes its first page. A stand-in interpreter swaps it for a link to a directory outside once,
// right after the command the case names has run.

TEST(ListingDirectoryOfAnotherInterpreter, SwappedForALinkWhileTheRunWorksLeadsNowhereOutside) {
    // The pages after aaa.htm are skipped without "##", so they are refused before a scan begins.
    // The link sub leads to a folder that does contain index.htm and zzz.htm, so the run must
    // recognise the exchanged directory and cannot count on missing files.
    const std::string all_changed = "Datei: index.htm" + kChanged + "Datei: zzz.htm" + kChanged;
    // Swapped at the sort, nothing of aaa.htm has been put in place and the run goes on with
    // skipped pages. Swapped after the copy of bildfang.out, the annotated page already stands in
    // the real folder, so the run has to end with a report when the image page cannot follow;
    // index.htm and zzz.htm are then not announced at all.
    const struct {
        const char* description;
        const char* command;  // the first command of this beginning swaps the directory
        std::string output;   // after the banner
        std::string aaa;      // sub-alt/aaa.htm afterwards
    } cases[] = {
        {"before the page's copy-outs", "sort", "Datei: aaa.htm##" + kChanged + all_changed, kPage},
        {"between the page's copy-out and the image page's", "copy bildfang.out",
         "Datei: aaa.htm##" + expected::report(kPathFileAccess), published("aaa.htm")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        Scene scene(Who::kTestUser);
        fs::create_directories(scene.site / "sub");
        for (const char* name : {"aaa.htm", "index.htm", "zzz.htm"}) {
            write_page(scene.site / "sub" / name);
        }
        fs::create_directories(scene.outside / "fremd");
        write_page(scene.outside / "fremd" / "index.htm", kSecret);
        write_page(scene.outside / "fremd" / "zzz.htm");
        e2e::TempDir tools;
        const fs::path done = tools / "vertauscht";
        const fs::path script = tools / "interpreter.sh";
        // The real folder is kept as sub-alt, so its pages can be examined after the run. The mark
        // makes the exchange happen once; a second mv would move the link itself.
        const std::string swap = "if [ ! -e '" + done.string() +
                                 "' ]; then mv sub sub-alt && ln -s ../outside/fremd sub; touch '" +
                                 done.string() + "'; fi";
        // The command runs first, its status is saved, and the script ends with that status, so
        // the run cannot notice the exchange by a failed command. The quotes inside the case
        // pattern make the blank in "copy bildfang.out" part of the text to match.
        e2e::write_bytes(script, "#!/bin/sh\n'" RECORD_INTERPRETER
                                 "' \"$1\" \"$2\"\nstatus=$?\n"
                                 "case \"$2\" in '" +
                                     std::string(c.command) + "'*) " + swap +
                                     " ;; esac\nexit $status\n");
        ::chmod(script.c_str(), 0755);
        scene.invocation.environment["COMSPEC"] = script.string();
        scene.invocation.arguments = {"sub/*.htm"};
        const State outside_before = without(snapshot(scene.root), "site");

        const e2e::Result result = e2e::run(scene.invocation, 60s);

        ASSERT_FALSE(result.timed_out);
        ASSERT_TRUE(e2e::file_exists(done)) << "the directory was never swapped";
        EXPECT_EQ(e2e::mask_failure_places(result.output), expected::kBanner + c.output);
        EXPECT_EQ(without(snapshot(scene.root), "site"), outside_before)
            << "written outside the site";
        // In this snapshot sub is a single entry of type link and is not descended into. The pages
        // the run began with are found under sub-alt.
        const State after = snapshot(scene.site);
        EXPECT_EQ(content_of(after, "sub-alt/aaa.htm"), c.aaa);
        for (const char* name : {"index.htm", "zzz.htm"}) {
            EXPECT_EQ(content_of(after, std::string("sub-alt/") + name), kPage) << name;
        }
        // No image page may exist in the real folder in either case. In the second one this means
        // that aaa.htm stays annotated without its image page, which the run has to admit with its
        // report.
        for (const char* name : {"!!aaa.htm", "!!index.htm", "!!zzz.htm"}) {
            EXPECT_FALSE(after.contains(std::string("sub-alt/") + name)) << name;
        }
        for (const auto& [name, entry] : after) {
            EXPECT_EQ(entry.content.find("GEHEIM"), std::string::npos) << name;
        }
    }
}

}  // namespace
}  // namespace bildfang::reliability
