/*
 * Sets up disposable sites for reliability tests, runs the program on them and judges what is left
 * after a fault. A Tree maps relative paths to file contents or to markers such as "<dir>", so two
 * states of a site compare with a plain equality. Sandbox writes a Tree to disk beside decoy
 * pages; clean_reference runs the program undisturbed and keeps the site before and after as the
 * yardstick. shim_environment passes fault settings to a run through environment variables, and
 * read_log turns its log into operations. The expect functions then hold the damaged site against
 * the reference and the log against the site's boundary.
 */
#include "site_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace bildfang::reliability {
namespace {

// Matched against the last path component only, so such a file counts as a work file in whichever
// directory it lies.
const char* const kWorkFiles[] = {"bildfang.dir", "bildfang.inp", "bildfang.out", "bildfang.img",
                                  "bildfang.lnk", "bildfang.lns", "kolibri.inp"};

std::string base_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Keeps failure messages readable when a name holds control or code page bytes: byte 0x84 comes
// out as the four characters \x84. The loop variable is unsigned because a negative char would be
// widened by %02X to eight digits.
std::string printable(std::string_view name) {
    std::string text;
    for (unsigned char c : name) {
        if (c < 0x20 || c >= 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
            text += buffer;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

// The messages of the failure report in code page 850, by error number.
const std::map<std::string, int>& message_numbers() {
    // The keys must match the program's output byte for byte. One literal is split after \xE1
    // because a hexadecimal escape takes in all hexadecimal digits that follow, and the "e" of
    // "erhalb" is one.
    static const std::map<std::string, int> table = {
        {"Unzul\x84ssiger Funktionsaufruf", 5},
        {"Speicherkapazit\x84t reicht nicht aus", 7},
        {"Index au\xE1"
         "erhalb des Bereichs",
         9},
        {"Platz f\x81r Zeichenkette nicht ausreichend", 14},
        {"Ger\x84tefehler", 25},
        {"Datei nicht gefunden", 53},
        {"Ger\x84te-E/A-Fehler", 57},
        {"Diskette/Festplatte voll", 61},
        {"Zu viele Dateien", 67},
        {"Ger\x84t nicht verf\x81gbar", 68},
        {"Zugriff nicht gestattet", 70},
        {"Diskette nicht bereit", 71},
        {"Datentr\x84gerfehler", 72},
        {"Pfad-/Datei-Zugriffsfehler", 75},
        {"Pfad nicht gefunden", 76},
    };
    return table;
}

}  // namespace

// Tells which reader an operation belongs to by counting the read-only opens of its file. The
// object carries state, so operations must be passed in the order of the log. An operation other
// than an open gets the reader of the latest read-only open of that name, or kCommand if there was
// none.
Reader ReadTurns::reader_of(const LoggedOperation& operation) {
    // Normalizing lets "./a.htm" and "a.htm" share one count.
    const std::string name = fs::path(operation.path).lexically_normal().string();
    if (operation.operation == "open") {
        // The access mode must be masked out before comparing, since O_RDONLY is zero on Linux and
        // cannot be tested as a bit. An open for writing starts the count afresh, as the reads
        // after it concern new contents.
        if ((operation.open_flags & O_ACCMODE) != O_RDONLY) {
            opens_[name] = 0;
        } else {
            const int turn = ++opens_[name];
            const bool image_page = base_name(name).starts_with("!!");
            const bool work_file = is_work_file(name);
            // A work file alternates: turn 1 is the command's, turn 2 the check's, turn 3 the
            // command's again. An ordinary page gives its first two turns to the command and the
            // rest to the check. A page starting with "!!" is the check's from the first turn.
            current_[name] = image_page || (work_file ? turn % 2 == 0 : turn > 2)
                                 ? Reader::kCheck
                                 : Reader::kCommand;
        }
    }
    const auto found = current_.find(name);
    return found == current_.end() ? Reader::kCommand : found->second;
}

bool is_work_file(std::string_view name) {
    for (const char* work_file : kWorkFiles) {
        if (base_name(name) == work_file) return true;
    }
    return false;
}

bool is_temporary(std::string_view name) {
    // A hidden file of a copy, or the room in which a copy waits, or a file in that room.
    const std::string path(name);
    // The first test covers an entry at the top of the tree, the second one further down. The
    // whole path is searched, so "a/.bildfang-1/x.htm" counts by virtue of its directory, while
    // "x.bildfang-1" does not.
    return path.starts_with(".bildfang-") || path.find("/.bildfang-") != std::string::npos;
}

Tree read_tree(const fs::path& root) {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string relative = it->path().lexically_relative(root).string();
        // Links must be tested first: is_directory and is_regular_file follow them, and a link
        // would otherwise be recorded as its target.
        if (it->is_symlink()) {
            tree[relative] = "-> " + fs::read_symlink(it->path()).string();
            it.disable_recursion_pending();
        } else if (it->is_directory()) {
            tree[relative] = "<dir>";
        } else if (it->is_regular_file()) {
            // Sparse giants are compared by size only.
            if (it->file_size() > (std::uintmax_t{64} << 20)) {
                // The limit is 67,108,864 bytes; a file of exactly that size is still read whole.
                // Two larger files of equal size compare as equal whatever they hold.
                tree[relative] = "<" + std::to_string(it->file_size()) + " bytes>";
            } else {
                tree[relative] = e2e::read_bytes(it->path());
            }
        } else {
            tree[relative] = "<special>";
        }
    }
    return tree;
}

// Reverses read_tree for directories, links and plain files. Contents equal to a directory marker
// or starting with "-> " are taken as markers; any other text, "<special>" included, is written as
// file contents.
void write_tree(const fs::path& root, const Tree& tree) {
    for (const auto& [name, bytes] : tree) {
        const fs::path path = root / name;
        // Makes entries independent of their order and lets a Tree name "bilder/x.htm" without an
        // entry for "bilder".
        fs::create_directories(path.parent_path());
        if (bytes == "<dir>" || bytes == kSharedDirectory) {
            // The directory has to exist before its mode is set. The mode is set in a separate
            // step because the one given at creation is cut down by the umask.
            fs::create_directories(path);
            // Others may change its entries: the copies put pages in place there from a room.
            if (bytes == kSharedDirectory) fs::permissions(path, fs::perms(0775));
        } else if (bytes.starts_with("-> ")) {
            fs::create_symlink(bytes.substr(3), path);
        } else {
            e2e::write_bytes(path, bytes);
        }
    }
}

Tree example_site() {
    Tree site;
    const fs::path examples = fs::path(BILDFANG_SOURCE_DIR) / "examples";
    for (const auto& entry : fs::directory_iterator(examples)) {
        if (entry.is_regular_file()) {
            site[entry.path().filename().string()] = e2e::read_bytes(entry.path());
        }
    }
    // Adds the boundary case of a page with no bytes at all.
    site["leer.htm"] = "";
    return site;
}

// Builds the same pages on each call, so results can be compared between runs. Page 7, for
// example, has 7 % 5 = 2 image links and 700 bytes of filling. As 5 and 37 share no factor, a
// pairing of link count and filling recurs only after 185 pages.
Tree generated_site(int pages) {
    Tree site;
    for (int i = 0; i < pages; ++i) {
        std::string page =
            "<html><head><title>Seite " + std::to_string(i) + "</title></head><body>\r\n";
        const int images = i % 5;  // 0 to 4 distinct image links
        for (int j = 0; j < images; ++j) {
            page += "<a href=\"bilder/b" + std::to_string(i) + "_" + std::to_string(j) +
                    ".jpg\"><img src=\"k.gif\" alt=\"Bild " + std::to_string(j) + "\"></a>\r\n";
        }
        page += "<a href=\"index.htm\">Start</a>\r\n";
        page += std::string(static_cast<std::size_t>(100 * (i % 37)), 'x') + "\r\n";
        page += "</body></html>\r\n";
        char name[32];
        std::snprintf(name, sizeof name, "seite%03d.htm", i);
        site[name] = page;
    }
    return site;
}

Sandbox::Sandbox(const Tree& site_files) {
    fs::create_directories(site());
    write_tree(site(), site_files);
    // Beside the site: a page of the same name as one of the site's, one in a sibling directory.
    const std::string page = "<a href=\"a.jpg\">A</a><a href=\"b.jpg\">B</a></html>\r\n";
    e2e::write_bytes(root() / "index.htm", page);
    e2e::write_bytes(root() / "zeta.htm", page);
    fs::create_directories(root() / "outside");
    e2e::write_bytes(root() / "outside" / "seite.htm", page);
    // Taken last, so that the decoys belong to the state that must not change.
    outside_before_ = outside();
}

Tree Sandbox::outside() const {
    Tree tree = read_tree(root());
    for (auto it = tree.begin(); it != tree.end();) {
        // The slash keeps a sibling such as "site2" in the result. erase returns the next entry,
        // which is why the loop advances by itself only in the other branch.
        if (it->first == "site" || it->first.starts_with("site/")) {
            it = tree.erase(it);
        } else {
            ++it;
        }
    }
    return tree;
}

// Repeats the same command in one sandbox, so with runs = 2 the second run works on what the first
// left, and the result is the state after the last. The checks do not abort: a reference is
// returned even when one of them has failed.
Reference clean_reference(const Tree& site, const std::vector<std::string>& arguments, int runs) {
    Sandbox sandbox(site);
    for (int i = 0; i < runs; ++i) {
        const e2e::Result result = e2e::run({arguments, sandbox.site()});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_TRUE(reported_numbers(result.output).empty()) << result.output;
    }
    Reference reference{site, read_tree(sandbox.site())};
    EXPECT_TRUE(completed(reference.after));
    return reference;
}

e2e::Environment shim_environment(const fs::path& log, const ShimSettings& settings) {
    e2e::Environment environment = e2e::base_environment();
    environment["LD_PRELOAD"] = FAULT_SHIM;
    environment["BILDFANG_SHIM_LOG"] = log.string();
    // Counting starts at 1; zero means no fault is placed, and the variable stays unset. Empty
    // texts below are left out likewise, and then_action is passed on only together with a
    // positive then_at.
    if (settings.at > 0) environment["BILDFANG_SHIM_AT"] = std::to_string(settings.at);
    if (!settings.action.empty()) environment["BILDFANG_SHIM_ACTION"] = settings.action;
    if (!settings.deny.empty()) environment["BILDFANG_SHIM_DENY"] = settings.deny;
    if (!settings.vanish.empty()) environment["BILDFANG_SHIM_VANISH"] = settings.vanish;
    if (!settings.chown_error.empty()) {
        environment["BILDFANG_SHIM_CHOWN_ERROR"] = settings.chown_error;
    }
    if (!settings.acl_unreadable.empty()) {
        environment["BILDFANG_SHIM_ACL_UNREADABLE"] = settings.acl_unreadable;
    }
    if (settings.trace) environment["BILDFANG_SHIM_TRACE"] = "1";
    if (settings.then_at > 0) {
        environment["BILDFANG_SHIM_THEN_AT"] = std::to_string(settings.then_at);
        environment["BILDFANG_SHIM_THEN_ACTION"] = settings.then_action;
    }
    return environment;
}

// Expects one operation per line: what, index, operation, error, flags in hexadecimal, path. From
// "outside 7 open 0 241 a b.htm" come the open_flags 0x241 = 577 and the path "a b.htm". A log
// that was not created yields an empty list; a line without flags makes stoul throw.
std::vector<LoggedOperation> read_log(const fs::path& log) {
    std::vector<LoggedOperation> operations;
    if (!e2e::file_exists(log)) return operations;
    std::istringstream lines(e2e::read_bytes(log));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        LoggedOperation operation;
        std::string flags;
        fields >> operation.what >> operation.index >> operation.operation >> operation.error >>
            flags;
        operation.open_flags = static_cast<int>(std::stoul(flags, nullptr, 16));
        fields.get();  // the blank before the path, which may itself hold blanks
        std::getline(fields, operation.path);
        operations.push_back(operation);
    }
    return operations;
}

// Runs the program with tracing as the only setting changed from the defaults and demands a
// complete run. The indexes in the result can serve to place a fault in a later run, as
// end_of_run_in does for the script's last write.
std::vector<LoggedOperation> trace_operations(const Tree& site,
                                              const std::vector<std::string>& arguments) {
    Sandbox sandbox(site);
    const fs::path log = sandbox.log("trace.log");
    ShimSettings settings;
    settings.trace = true;
    const e2e::Result result =
        e2e::run({arguments, sandbox.site(), shim_environment(log, settings)});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(completed(read_tree(sandbox.site()))) << result.output;
    return read_log(log);
}

std::vector<int> reported_numbers(std::string_view output) {
    static const std::string kLocation =
        " in Zeile Keine Zeilennummer in Modul BILDFANG an Adresse ";
    std::vector<int> numbers;
    std::size_t at = 0;
    while ((at = output.find(kLocation, at)) != std::string_view::npos) {
        // The message is what stands between the last line end before the location and the
        // location itself; in the very first line it begins at 0. "Datei nicht gefunden" gives 53.
        // An unknown message gives 0 rather than being dropped, so the result still has one number
        // per report.
        const std::size_t line_start = output.rfind("\r\n", at);
        const std::string message(
            output.substr(line_start == std::string_view::npos ? 0 : line_start + 2,
                          at - (line_start == std::string_view::npos ? 0 : line_start + 2)));
        const auto row = message_numbers().find(message);
        numbers.push_back(row == message_numbers().end() ? 0 : row->second);
        // The place: two groups of four upper-case hexadecimal digits and the line end.
        const std::string_view place = output.substr(at + kLocation.size(), 11);
        EXPECT_EQ(place.size(), 11u);
        for (std::size_t i = 0; i < place.size() && i < 9; ++i) {
            const char c = place[i];
            if (i == 4) {
                EXPECT_EQ(c, ':');
            } else {
                EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << place;
            }
        }
        EXPECT_EQ(place.substr(9), "\r\n");
        at += kLocation.size();
    }
    return numbers;
}

// The script's closing "quit" line serves as the mark of a finished run; a missing, empty or cut
// script counts as unfinished.
bool completed(const Tree& site_after) {
    const auto script = site_after.find("kolibri.inp");
    return script != site_after.end() && script->second.ends_with("quit\r\n");
}

// Checks in three passes: the original pages, then the files that were added, then the script's
// send lines. Failures are recorded without stopping, so one call reports all it finds. The
// reference must come from the same site, since at() throws for a page it lacks.
PageCheck expect_pages_whole(const Reference& reference, const Tree& after,
                             int temporaries_allowed) {
    PageCheck check;
    for (const auto& [name, original] : reference.original) {
        if (original == "<dir>" || original == kSharedDirectory) continue;
        const auto now = after.find(name);
        if (now == after.end()) {
            ADD_FAILURE() << "page lost: " << printable(name);
            continue;
        }
        const std::string& annotated = reference.after.at(name);
        // Tested first, so a page that a clean run leaves unchanged counts as original, not as
        // annotated.
        if (now->second == original) {
            ++check.original;
        } else if (now->second == annotated) {
            ++check.annotated;
        } else {
            ADD_FAILURE() << "page neither original nor annotated: " << printable(name);
        }
    }
    int temporaries = 0;
    int waiting_in_rooms = 0;
    for (const auto& [name, bytes] : after) {
        if (reference.original.contains(name) || is_work_file(name)) continue;
        // The room in which a copy waits for its exchange stays where a kill or a failed removal
        // left it; a kill may leave one file in it, which stays for the user to look at.
        if (is_temporary(name) && bytes == "<dir>") continue;
        // Looks at the directory part alone: "a/.bildfang-1/x.htm" is tested as "a/.bildfang-1",
        // and a name without a slash as the empty text. This must precede the next test, which
        // would match the same file by its full path and count it as a temporary.
        if (is_temporary(
                name.substr(0, name.rfind('/') == std::string::npos ? 0 : name.rfind('/')))) {
            ++waiting_in_rooms;
            continue;
        }
        if (is_temporary(name)) {
            ++temporaries;
            continue;
        }
        const auto complete = reference.after.find(name);
        // Derives the page an image page belongs to: "a/!!x.htm" gives "a/x.htm". At the top level
        // rfind returns npos, and adding 1 wraps to 0, leaving the directory part empty.
        const std::string page = name.substr(0, name.rfind('/') + 1) +
                                 base_name(name).substr(base_name(name).starts_with("!!") ? 2 : 0);
        if (complete == reference.after.end() || !base_name(name).starts_with("!!")) {
            ADD_FAILURE() << "unexpected file: " << printable(name);
        } else if (bytes != complete->second) {
            // Contents are judged before the neighbouring page. The next branch then enforces the
            // order of work: a complete image page may stand only beside a page already in its
            // final form.
            ADD_FAILURE() << "image page incomplete: " << printable(name);
        } else if (after.contains(page) && after.at(page) != reference.after.at(page)) {
            ADD_FAILURE() << "image page beside a page that is not annotated: " << printable(name);
        } else {
            ++check.image_pages;
        }
    }
    EXPECT_LE(temporaries, temporaries_allowed) << "temporary files left behind";
    EXPECT_LE(waiting_in_rooms, 1) << "more than one file left in the run's rooms";

    // Every send line names an image page that is in place, complete.
    if (const auto script = after.find("kolibri.inp"); script != after.end()) {
        // getline removes the line feed and leaves the carriage return, which shows whether the
        // line was written to its end.
        std::istringstream lines(script->second);
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.ends_with('\r')) break;  // a last line cut short by the failure
            line.pop_back();
            if (line == "quit" || !line.starts_with("send ")) continue;
            // Skips the five characters of "send " and then a pair of quotes, if present. What
            // remains must be a path relative to the site, as it is looked up as a key of both
            // trees.
            std::string target = line.substr(5);
            if (target.size() >= 2 && target.front() == '"')
                target = target.substr(1, target.size() - 2);
            EXPECT_TRUE(after.contains(target) && reference.after.contains(target) &&
                        after.at(target) == reference.after.at(target))
                << "send line without its image page: " << printable(line);
        }
    }
    return check;
}

// The two checks complement each other: the comparison finds changes that took effect, the log
// also those that were attempted but failed or left the same contents.
void expect_outside_untouched(const Sandbox& sandbox, const std::vector<LoggedOperation>& log) {
    EXPECT_EQ(sandbox.outside(), sandbox.outside_before()) << "a file outside the site changed";
    for (const LoggedOperation& operation : log) {
        if (operation.what == "outside") {
            ADD_FAILURE() << "change asked for outside the site: " << operation.operation << " "
                          << printable(operation.path);
        }
    }
}

// Finds the index of the script's last write before its first close. With writes at 40 and 44 and
// the close at 45 the result is 44; without a write it is 45. If the script is never closed the
// result is 0, which shim_environment treats as no fault.
long end_of_run_in(const std::vector<LoggedOperation>& trace) {
    long last_write = 0;
    for (const LoggedOperation& traced : trace) {
        const std::string_view path = traced.path;
        if (path != "kolibri.inp" && !path.ends_with("/kolibri.inp")) continue;
        if (traced.operation == "write") last_write = traced.index;
        if (traced.operation == "close") return last_write != 0 ? last_write : traced.index;
    }
    return 0;
}

}  // namespace bildfang::reliability
