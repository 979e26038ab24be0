#include "platform/command_check.h"

#include <cerrno>
#include <optional>

#include "platform/failure.h"
#include "platform/site/dos_names.h"
#include "platform/site/held_directories.h"
#include "platform/site/posix_io.h"

namespace bildfang {
namespace {

// Whether the work copy holds exactly the bytes of the page as it was taken. Another interpreter
// may have copied another file of the name (one of a directory it names otherwise).
bool holds_the_page(site::FolderState& folder, const ByteFile& work_copy, const TakenPage& page) {
    site_safety::FileFacts facts;
    const site::FileDescriptor fd(
        site_safety::open_regular_for_reading(folder, page.posix_path, &facts));
    return fd.is_open() && site_safety::same_identity(page.facts, facts) &&
           same_bytes(work_copy, fd.get());
}

// Why a copy-out left its target without the work file's bytes.
ErrorNumber copy_failure(site::FolderState& folder, const CommandAnswer& answer,
                         const std::string& target, std::uint64_t bytes) {
    if (answer.found_no_room || no_room_for(folder, target, bytes)) return ErrorNumber::kDiskFull;
    const std::optional<std::string> path = dos_names::path_for_writing(folder, target);
    if (path && !site_safety::replaceable_at(folder, *path))
        return ErrorNumber::kPathFileAccessError;
    return ErrorNumber::kDeviceIoError;
}

// The words after the report of a copy-out that failed.
FailureWords copy_words(ErrorNumber number, const std::string& target) {
    FailureWords words{"Datei einsetzen", target, 0, {}};
    if (number == ErrorNumber::kDiskFull) {
        words.hint =
            "kein Platz mehr (oder das Kontingent des Besitzers erschoepft); Platz "
            "schaffen und neu starten";
    } else if (number == ErrorNumber::kPathFileAccessError) {
        words.hint =
            "die Datei darf nicht ersetzt werden (schreibgeschuetzt, oder ihr Besitzer "
            "und ihre Gruppe lassen sich nicht geben)";
    }
    return words;
}

[[noreturn]] void fail_copy(ErrorNumber number, const std::string& target,
                            std::source_location where) {
    fail(number, copy_words(number, target), where);
}

// Whether the file `found` is the one the copy put in place, whole.
bool is_put_in_place(const CommandAnswer& answer, const site_safety::FileFacts& found) {
    return answer.put_in_place && answer.put_in_place->is(found);
}

// The size of a work file, for the report of a copy-out that failed. The copy may have put the
// work file itself in place, so that its name is free: then its answer tells.
std::uint64_t size_of(site::FolderState& folder, const CommandAnswer& answer,
                      std::string_view work_file, std::source_location where) {
    if (answer.put_in_place) return answer.put_in_place->size_bytes;
    // A work file held in memory has no name on disk to look at; the copy tells its size.
    if (answer.source_size) return *answer.source_size;
    ByteFile file;
    file.open(folder, work_file, OpenMode::kReading, where);
    const std::uint64_t bytes = file.size(where);
    file.close(where);
    return bytes;
}

// Whether the page's name still holds the page as it was taken, with the bytes the run copied in.
// `change_time`: whether its change time counts, which a copy that took the page's name for a
// moment and gave it back has moved.
enum class ChangeTime { kCounts, kMoved };
bool page_as_taken(const site::FolderState& folder, const TakenPage& page, ChangeTime change_time) {
    site_safety::FileFacts now;
    const site::FileDescriptor fd(
        site_safety::open_regular_for_reading(folder, page.posix_path, &now));
    const bool same_file = change_time == ChangeTime::kCounts
                               ? site_safety::same_identity(page.facts, now)
                               : site_safety::same_identity_but_change_time(page.facts, now);
    return fd.is_open() && same_file && site::holds_bytes(fd.get(), page.bytes);
}

// Whether the page's name now holds neither the page as it was taken nor the whole file the
// copy put there. A copy that failed after it exchanged the page's name (an error while it looked
// at the page it took) has given the page back, with its change time moved: the page's bytes
// tell whether it is still the page. A file that could not be opened again is no sign of a
// change.
bool page_changed_by_another(const site::FolderState& folder, const TakenPage& page,
                             const CommandAnswer& answer) {
    const std::optional<site_safety::FileFacts> now =
        site_safety::facts_of(folder, page.posix_path);
    if (!now) return true;
    if (is_put_in_place(answer, *now)) return false;
    return !site_safety::same_identity_but_change_time(page.facts, *now) ||
           !page_as_taken(folder, page, ChangeTime::kMoved);
}

// What stands at a copy-out's target, open, and whether it is what the copy was to leave there.
struct Found {
    site_safety::FileFacts facts;
    site::FileDescriptor opened;
    int fd = -1;
    bool holds = false;
};

Found look_at_target(site::FolderState& folder, const CommandAnswer& answer,
                     std::string_view work_file, const std::string& target, TargetName naming,
                     std::source_location where) {
    Found found;
    // The copy kept the file it put in place open: one look at the name tells whether it still
    // stands there.
    if (answer.known && answer.put_in_place_descriptor.is_open()) {
        const std::optional<site_safety::FileFacts> now =
            site_safety::facts_of(folder, answer.put_in_place->path);
        found.holds = now && answer.put_in_place->is(*now);
        if (found.holds) found.facts = *now;
        found.fd = answer.put_in_place_descriptor.get();
        return found;
    }
    // A known copy tells which file it put there: one look at the name tells whether it stands
    // there, and nothing of it is read.
    struct statx status;
    const std::optional<std::string> path = naming == TargetName::kAsSpelt
                                                ? dos_names::path_spelt_exactly(folder, target)
                                                : dos_names::find_existing(folder, target, &status);
    if (answer.known) {
        const std::optional<site_safety::FileFacts> now =
            !path                            ? std::nullopt
            : naming == TargetName::kAsSpelt ? site_safety::facts_of(folder, *path)
                                             : std::optional(site_safety::facts_from(status));
        found.holds = now && is_put_in_place(answer, *now);
        if (found.holds) found.facts = *now;
        return found;
    }
    found.opened = site::FileDescriptor(
        path ? site_safety::open_regular_for_reading(folder, *path, &found.facts) : -1);
    found.fd = found.opened.get();
    if (!found.opened.is_open()) return found;
    ByteFile expected;
    expected.open(folder, work_file, OpenMode::kReading, where);
    found.holds = same_bytes(expected, found.fd);
    expected.close(where);
    return found;
}

}  // namespace

CopyIn check_copy_in(site::FolderState& folder, CommandAnswer& answer, ByteFile& work_copy,
                     std::string_view work_file, const TakenPage& page,
                     std::source_location where) {
    if (answer.folder_moved) return CopyIn::kPageChanged;
    // The page must still be the file it was when it was looked at, so that the work copy holds
    // its bytes and no others. Another interpreter read whatever its name leads to, which is
    // looked at now. The embedded copy read the page the run holds open: those bytes are that
    // file's, and an edit saved in it meanwhile shows at the looks before anything is put in
    // place (`page_still_as_taken`, the last look at its bytes), so its status is asked here only
    // where the copy's length differs from the page's, to tell an edit from a failed copy.
    const bool read_held = answer.known && page.descriptor.is_open();
    const auto page_changed = [&]() -> std::optional<CopyIn> {
        const std::optional<site_safety::FileFacts> copied =
            read_held ? site_safety::facts_of(page.descriptor.get())
                      : site_safety::facts_of(folder, page.posix_path);
        if (!copied) return CopyIn::kPageUnreadable;
        if (!site_safety::same_identity(page.facts, *copied)) return CopyIn::kPageChanged;
        return std::nullopt;
    };
    if (!read_held) {
        if (const std::optional<CopyIn> changed = page_changed()) return *changed;
    }

    work_copy.open_result(folder, answer, work_file, OpenMode::kRandomAccess, where);
    const std::uint64_t length = work_copy.size_at_open();
    // More bytes than the page has are another file's, never a copy cut short.
    if (!answer.known && length > page.facts.size_bytes) return CopyIn::kPageUnreadable;
    if (length != page.facts.size_bytes) {
        if (read_held) {
            if (const std::optional<CopyIn> changed = page_changed()) return *changed;
        }
        // A quota exceeded does not show in the free space: the copy itself tells.
        const ErrorNumber number =
            answer.found_no_room || no_room_for(folder, work_file, page.facts.size_bytes)
                ? ErrorNumber::kDiskFull
                : ErrorNumber::kDeviceIoError;
        fail_copy(number, std::string(work_file), where);
    }
    if (!answer.known && !holds_the_page(folder, work_copy, page)) return CopyIn::kPageUnreadable;
    return CopyIn::kHoldsThePage;
}

CopyOut check_copy_out(site::FolderState& folder, const CommandAnswer& answer,
                       std::string_view work_file, const std::string& target, TargetName naming,
                       const TakenPage& page, mode_t permissions, bool is_the_page,
                       std::source_location where) {
    if (answer.folder_moved) {
        // The annotated page stands once the image page's copy is due: a folder swapped now
        // ends the run before anything of it is written elsewhere.
        if (!is_the_page) {
            fail(ErrorNumber::kPathFileAccessError,
                 FailureWords{"Bilderseite einsetzen",
                              target,
                              0,
                              {},
                              "der Ordner der Seite wurde waehrend des Laufs vertauscht"},
                 where);
        }
        return CopyOut::kPageChanged;
    }
    const Found found = look_at_target(folder, answer, work_file, target, naming, where);
    if (!found.holds) {
        if (answer.known && is_the_page && page_changed_by_another(folder, page, answer)) {
            return CopyOut::kPageChanged;
        }
        fail_copy(copy_failure(folder, answer, target, size_of(folder, answer, work_file, where)),
                  target, where);
    }
    // A known copy gave them right before its file took the target's name.
    if (!answer.known &&
        !site_safety::give_owner_and_rights(found.fd, found.facts, page.facts, permissions)) {
        // The owner's quota, exceeded once the file is his, is a full disk to him.
        const bool quota = errno == EDQUOT || errno == ENOSPC;
        fail_copy(
            quota ? ErrorNumber::kDiskFull
                  : copy_failure(folder, answer, target, size_of(folder, answer, work_file, where)),
            target, where);
    }
    return CopyOut::kInPlace;
}

bool page_still_as_taken(const site::FolderState& folder, const TakenPage& page) {
    if (!answers_known(folder)) {
        return page_as_taken(folder, page, ChangeTime::kCounts) &&
               site::held_directory_still_named(folder, page.posix_path);
    }
    // The page the run holds open tells an edit saved in place; one saved under its name by a
    // rename is the copy's own last look at the name to find.
    const std::optional<site_safety::FileFacts> now =
        page.descriptor.is_open() ? site_safety::facts_of(page.descriptor.get())
                                  : site_safety::facts_of(folder, page.posix_path);
    return now && site_safety::same_identity(page.facts, *now);
}

void require_done(const CommandAnswer& answer, std::source_location where) {
    if (answer.known && !answer.done) {
        fail(ErrorNumber::kFileNotFound,
             FailureWords{"Befehl ausfuehren", {}, 0, {}, "sein Ergebnis fehlt"}, where);
    }
}

}  // namespace bildfang
