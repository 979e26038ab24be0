// A private directory for one test, made the current directory while the test runs (the
// interpreter resolves names from there) and removed with everything in it afterwards.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "platform/site/folder_state.h"

namespace bildfang::site::testing {

class TestDirectory {
  public:
    TestDirectory() : previous_(std::filesystem::current_path()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "interp-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
        std::filesystem::current_path(path_);
    }
    TestDirectory(const TestDirectory&) = delete;
    TestDirectory& operator=(const TestDirectory&) = delete;
    ~TestDirectory() {
        // The rooms the copies kept stand in this directory: they go with the folder's state.
        folder_.reset();
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }
    // What the run knows of this directory: made fresh for each test.
    FolderState& folder() { return *folder_; }

  private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
    std::unique_ptr<FolderState> folder_ = std::make_unique<FolderState>();
};

inline void write_file(const std::string& name, std::string_view bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string& name) {
    struct stat status;
    return ::lstat(name.c_str(), &status) == 0;
}

// Sets a modification time given as seconds since 1970 (UTC).
inline void set_mtime(const std::string& name, std::time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Runs the tests' local time as UTC, so that typed dates and times are what the listing shows.
inline void use_utc() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

}  // namespace bildfang::site::testing
