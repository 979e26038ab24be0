#include "platform/site/rename_order.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <string>

#include "platform/site/posix_io.h"

namespace bildfang::site {
namespace {

bool has_option(std::string_view options, std::string_view wanted) {
    while (!options.empty()) {
        const std::size_t end = options.find('\n');
        if (options.substr(0, end) == wanted) return true;
        if (end == std::string_view::npos) break;
        options.remove_prefix(end + 1);
    }
    return false;
}

// The kernel's name of a block device ("vda", "loop0", "dm-1"), through /sys/dev/block.
std::string block_device_name(dev_t device) {
    const std::string link =
        "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) return "";
    const std::string_view path(target, static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool look_up(dev_t device) {
    const std::string name = block_device_name(device);
    // A device name is one path component; "." or ".." would lead elsewhere in /proc.
    if (name.empty() || name == "." || name == "..") return false;
    // Present only for a file system that the ext4 driver has mounted.
    FileDescriptor file = open_system_file("/proc/fs/ext4/" + name + "/options", O_RDONLY);
    std::string options;
    return file.is_open() && read_all(file.get(), options) && ext4_options_keep_data_order(options);
}

}  // namespace

bool ext4_options_keep_data_order(std::string_view options) {
    const bool ordered = has_option(options, "data=ordered") || has_option(options, "data=journal");
    return ordered && has_option(options, "auto_da_alloc") &&
           !has_option(options, "noauto_da_alloc");
}

void start_writing_out(int fd) {
    // A failure only leaves the order to the file system, as a rename would on another one.
    retry_on_interrupt([&] { return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); });
}

bool renames_keep_data_order(dev_t device) {
    static std::map<dev_t, bool> known;
    const auto found = known.find(device);
    if (found != known.end()) return found->second;
    const bool keeps = look_up(device);
    known.emplace(device, keeps);
    return keeps;
}

}  // namespace bildfang::site
