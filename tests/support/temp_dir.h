// A private temporary directory, removed with everything in it when the test ends; optionally
// the current directory while it lives.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "platform/site/folder_state.h"

namespace bildfang::testing {

// The path is fixed at construction and the directory goes with the object, so it can be neither
// copied nor assigned. With `enter` it changes the current directory of the whole process, so
// objects that enter must end in reverse order of their making.
class TempDir {
  public:
    explicit TempDir(bool enter = false) {
        std::string pattern = (std::filesystem::temp_directory_path() / "bildfang-XXXXXX").string();
        // mkdtemp creates the directory and writes the chosen name over the X's in `pattern`,
        // which is why it needs a writable string.
        path_ = ::mkdtemp(pattern.data());
        if (enter) {
            previous_ = std::filesystem::current_path();
            std::filesystem::current_path(path_);
        }
    }
    ~TempDir() {
        // The folder state goes first, while its directory still exists and, if entered, is still
        // the current one.
        folder_.reset();
        // An empty `previous_` means the directory was never entered.
        if (!previous_.empty()) std::filesystem::current_path(previous_);
        std::error_code ignored;
        // A test may have taken rights from the directory; without write and search permission its
        // entries could not be removed. Subdirectories are not changed.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // What the run knows of the folder a test works in: made fresh for each directory.
    site::FolderState& folder() { return *folder_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    void write(std::string_view name, std::string_view bytes) const {
        std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // A file that cannot be opened reads as an empty string, so only `exists` tells a missing file
    // from an empty one.
    std::string read(std::string_view name) const {
        std::ifstream in(path_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Follows symbolic links: a dangling one counts as absent.
    bool exists(std::string_view name) const { return std::filesystem::exists(path_ / name); }

  private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
    // Made before the constructor's body runs, thus before the directory exists or is entered.
    std::unique_ptr<site::FolderState> folder_ = std::make_unique<site::FolderState>();
};

}  // namespace bildfang::testing
