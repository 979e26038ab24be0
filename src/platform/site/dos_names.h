// DOS names on the POSIX file system: '\' and '/' both separate directories, and every component
// is looked up without regard to letter case.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bildfang::site {
class FolderState;
}

namespace bildfang::dos_names {

using site::FolderState;

// The names the run keeps of the directories it looks in, by their folded form, and the folder
// it settled: part of a folder's state. The look-ups below read it and read a directory again
// where it changed behind the run's back; only the folder state's methods that change a
// directory change it otherwise.
class NameIndex {
  public:
    NameIndex();
    NameIndex(const NameIndex&) = delete;
    NameIndex& operator=(const NameIndex&) = delete;
    ~NameIndex();

    struct Data;  // kept in dos_names.cpp

  private:
    friend class site::FolderState;
    friend struct Lookups;
    std::unique_ptr<Data> data_;
};

// The POSIX path of the existing entry that a DOS path names: for each component an exact match
// first, otherwise the first entry, in byte order, that matches without regard to letter case
// (A-Z against a-z). nullopt when some component has no match. `found`, where given, is told what
// the entry itself is (statx, not following a symbolic link), as the look-up saw it.
std::optional<std::string> find_existing(FolderState& folder, std::string_view dos_path,
                                         struct statx* found = nullptr);

// The folder of the file specification as the run found it by the spelling the user typed: from
// here on a DOS path whose leading components are those of `dos_folder` (compared without regard
// to letter case) leads into `posix_folder`, whatever else matches the lower-cased name; with
// nullopt it leads nowhere (no such folder stood when the run looked). One folder is settled at a
// time; a later call replaces the earlier one.
void settle_folder(FolderState& folder, std::string_view dos_folder,
                   std::optional<std::string> posix_folder);

// The POSIX path a file of this DOS name is written to: the existing entry in other letter case
// when there is one (so its name is kept), otherwise the last component as given inside the
// resolved directory. nullopt when the directory part does not exist. `exists`, where given, is
// told whether an entry stood at the path when it was looked up.
std::optional<std::string> path_for_writing(FolderState& folder, std::string_view dos_path,
                                            bool* exists = nullptr);

// The POSIX paths of the entries of a directory (a POSIX path, "" for the current one) whose names
// equal `name` without regard to letter case, in byte order of their names: more than one means
// that the DOS name is ambiguous there. `first`, where given, is told what the first one is.
std::vector<std::string> entries_matching(FolderState& folder, const std::string& posix_directory,
                                          std::string_view name, struct statx* first = nullptr);

// The POSIX path of a DOS path whose directory part is looked up without regard to letter case,
// and whose last component is taken exactly as spelt. nullopt when the directory part does not
// exist.
std::optional<std::string> path_spelt_exactly(FolderState& folder, std::string_view dos_path);

// A regular file of the directory whose name is `name` in other letter case: a twin that a
// case-sensitive reader (a web server) would take for another file.
struct CaseTwin {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

// One look at the directory `posix_directory` ("" for the current one) for the entries named
// `name` without regard to letter case. Where none has exactly that name, the first in byte order
// (the one a copy onto the name would replace) is renamed to exactly `name` when it is a regular
// file (never over another that has taken the name meanwhile).
struct ExactName {
    // The other regular files of that look: twins that a case-sensitive reader (a web server)
    // would take for other files. A twin put there after the look is not among them.
    std::vector<CaseTwin> twins;
    // What stands under exactly `name`, as that look saw it (a twin renamed to it, as a look
    // right after the rename saw it); nullopt: nothing.
    std::optional<struct statx> exact;
};
// `as_at_the_look`: the directory's index as the last look at a page in it (entries_matching)
// found it serves, without asking again whether the directory changed since: a twin put there
// after that look is not among those seen, as one put there after this look is not.
ExactName spell_exactly(FolderState& folder, const std::string& posix_directory,
                        std::string_view name, bool as_at_the_look = false);

// Removes those of `seen` that still stand under their names as the same files; a file put under
// such a name since is someone else's and stays.
void remove_case_twins(FolderState& folder, const std::vector<CaseTwin>& seen);

// An absolute POSIX path as the path from the current directory to the same place ("sub",
// "../x"), both with their symbolic links resolved; a relative one as it is. An absolute path
// that cannot be resolved stays as it is.
std::string path_from_current_directory(const std::string& posix_path);

// True when the POSIX path names a directory that is not the current one (as resolved: "." and
// "../site" from within site are the current one).
bool is_other_directory(const std::string& posix_path);

// True when the POSIX path ("" for the current directory) names a directory, or a symbolic link
// to one.
bool names_directory(const FolderState& folder, const std::string& posix_path);

// True when the directory part of the path exists (used to tell a missing directory from a
// missing file).
bool directory_exists(FolderState& folder, std::string_view dos_path);

}  // namespace bildfang::dos_names
