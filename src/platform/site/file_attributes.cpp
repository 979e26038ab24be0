#include "platform/site/file_attributes.h"

#include <acl/libacl.h>
#include <attr/error_context.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "platform/site/posix_io.h"

namespace bildfang::site {
namespace {

acl_t acl_of(const std::shared_ptr<void>& held) {
    return static_cast<acl_t>(held.get());
}

std::shared_ptr<void> hold(acl_t acl) {
    return std::shared_ptr<void>(acl, [](void* p) { acl_free(p); });
}

bool unsupported(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP;
}

constexpr std::string_view kAccessAclName = "system.posix_acl_access";
constexpr std::string_view kDefaultAclName = "system.posix_acl_default";
// File capabilities: the kernel drops them whenever a file is written, so a page that had some
// never keeps them; its replacement, written before its attributes are given, gets none either.
constexpr std::string_view kCapabilityName = "security.capability";

// The name in /proc of a descriptor: the system reads no attribute through one opened with
// O_PATH (EBADF), but it does through this name, which leads to the very same file.
std::string proc_name(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

acl_t read_access_acl(int fd) {
    acl_t acl = acl_get_fd(fd);
    if (acl == nullptr && errno == EBADF)
        acl = acl_get_file(proc_name(fd).c_str(), ACL_TYPE_ACCESS);
    if (acl == nullptr && unsupported(errno)) {
        struct stat status;
        if (::fstat(fd, &status) == 0) acl = acl_from_mode(status.st_mode);
    }
    return acl;
}

// The rights of the class an entry belongs to: the owner's for the owner entry, the others' for
// the others entry, the group class's for every other (named users and groups, the mask).
mode_t class_bits(acl_tag_t tag, mode_t permission_mask) {
    switch (tag) {
        case ACL_USER_OBJ:
            return (permission_mask >> 6) & 7;
        case ACL_OTHER:
            return permission_mask & 7;
        default:
            return (permission_mask >> 3) & 7;
    }
}

bool narrow(acl_t acl, mode_t permission_mask) {
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t permissions;
        if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &permissions) != 0) {
            return false;
        }
        const mode_t allowed = class_bits(tag, permission_mask);
        for (const auto& [perm, bit] : {std::pair{ACL_READ, 4}, {ACL_WRITE, 2}, {ACL_EXECUTE, 1}}) {
            if ((allowed & bit) == 0 && acl_delete_perm(permissions, perm) != 0) return false;
        }
        if (acl_set_permset(entry, permissions) != 0) return false;
    }
    return true;
}

// Whether a failure to set an attribute only means that the running user may not set it, or
// that the file system cannot hold it: the original could not have been given it by him.
bool not_settable(int error) {
    return error == EPERM || error == EACCES || unsupported(error);
}

struct AttributeErrors {
    error_context context;
    bool failed = false;
};

void note_attribute_error(error_context* context, const char*, ...) {
    // The library calls this right after the failed call, with its errno.
    if (!not_settable(errno)) reinterpret_cast<AttributeErrors*>(context)->failed = true;
}

// ACLs are given by AccessAcl; file capabilities and what the system's table marks to skip
// (attributes only the kernel writes, say) are never copied.
int worth_copying(const char* name, error_context* context) {
    return name != kCapabilityName && attr_copy_action(name, context) == 0;
}

}  // namespace

std::optional<AccessAcl> AccessAcl::of(int fd) {
    acl_t acl = read_access_acl(fd);
    if (acl == nullptr) return std::nullopt;
    AccessAcl read;
    read.acl_ = hold(acl);
    mode_t ignored;
    read.extended_ = acl_equiv_mode(acl, &ignored) != 0;
    return read;
}

std::optional<CarriedAttributes> read_carried_attributes(int fd, mode_t mode, bool opened_as_path) {
    const std::string name = opened_as_path ? proc_name(fd) : std::string();
    auto list = [&](char* into, std::size_t size) {
        return opened_as_path ? ::listxattr(name.c_str(), into, size)
                              : ::flistxattr(fd, into, size);
    };
    std::string names;
    for (;;) {
        const ssize_t needed = list(nullptr, 0);
        if (needed < 0 && !unsupported(errno)) return std::nullopt;
        if (needed <= 0) break;
        names.resize(static_cast<std::size_t>(needed));
        const ssize_t got = list(names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            break;
        }
        // Grown since it was measured: measure again.
        if (errno != ERANGE) return std::nullopt;
    }
    CarriedAttributes carried;
    bool has_acl = false;
    for (std::size_t at = 0; at < names.size();) {
        const std::size_t end = std::min(names.find('\0', at), names.size());
        const std::string_view one(names.data() + at, end - at);
        if (one == kAccessAclName) {
            has_acl = true;
        } else if (one != kDefaultAclName && one != kCapabilityName && !one.empty()) {
            carried.other_attributes = true;
        }
        at = end + 1;
    }
    std::optional<AccessAcl> acl = has_acl ? AccessAcl::of(fd) : AccessAcl::from_mode(mode);
    if (!acl) return std::nullopt;
    carried.access_acl = std::move(*acl);
    return carried;
}

std::optional<AccessAcl> AccessAcl::from_mode(mode_t mode) {
    acl_t acl = acl_from_mode(mode);
    if (acl == nullptr) return std::nullopt;
    AccessAcl made;
    made.acl_ = hold(acl);
    return made;
}

bool AccessAcl::give_to(int fd, mode_t current_mode, mode_t permission_mask,
                        bool made_without_entries) const {
    const acl_t own = acl_of(acl_);
    if (!extended_) {
        mode_t bits = 0;
        if (acl_equiv_mode(own, &bits) != 0) return false;
        bits &= permission_mask & 0777;
        // A file without entries of its own needs only its bits; one that took a directory's
        // default ACL when it was made loses those entries. One look at the attribute that
        // holds them tells.
        ssize_t has_entries =
            made_without_entries ? 0 : ::fgetxattr(fd, kAccessAclName.data(), nullptr, 0);
        if (has_entries < 0 && errno == EBADF)
            has_entries = acl_extended_file(proc_name(fd).c_str());
        if (has_entries < 0 && errno == ENODATA) has_entries = 0;
        if (has_entries > 0) {
            acl_t minimal = acl_from_mode(bits);
            if (minimal == nullptr) return false;
            const bool ok = acl_set_fd(fd, minimal) == 0;
            acl_free(minimal);
            if (!ok) return false;
            current_mode = (current_mode & ~0777) | bits;
        } else if (has_entries < 0 && !unsupported(errno)) {
            return false;
        }
        return (current_mode & 07777) == bits || ::fchmod(fd, bits) == 0;
    }
    acl_t wanted = acl_dup(own);
    if (wanted == nullptr) return false;
    bool ok = narrow(wanted, permission_mask);
    if (ok) {
        // Given again only where it differs, so that a file that has it already is not written.
        acl_t now = acl_get_fd(fd);
        const bool same = now != nullptr && acl_cmp(now, wanted) == 0;
        if (now != nullptr) acl_free(now);
        ok = same || acl_set_fd(fd, wanted) == 0;
    }
    acl_free(wanted);
    // Setting an ACL leaves the set-ID bits as they were; they never carry over.
    if (ok && (current_mode & 07000) != 0) {
        struct stat status;
        ok = ::fstat(fd, &status) == 0 && ::fchmod(fd, status.st_mode & 0777) == 0;
    }
    return ok;
}

bool copy_extended_attributes(int from_fd, int to_fd) {
    // The system lists and reads no attribute through a descriptor opened with O_PATH; its name
    // in /proc tells whether there is any to copy, and opens the very same file for reading.
    const std::string name = proc_name(from_fd);
    FileDescriptor readable;
    ssize_t names = ::flistxattr(from_fd, nullptr, 0);
    const bool path_only = names < 0 && errno == EBADF;
    if (path_only) names = ::listxattr(name.c_str(), nullptr, 0);
    if (names < 0) return unsupported(errno);
    if (names == 0) return true;
    if (path_only) {
        readable = open_system_file(name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (!readable.is_open()) return errno == EACCES;
        from_fd = readable.get();
    }
    AttributeErrors errors{{&note_attribute_error, nullptr, nullptr}};
    attr_copy_fd("", from_fd, "", to_fd, &worth_copying, &errors.context);
    return !errors.failed;
}

bool has_default_acl(int directory_fd) {
    const ssize_t size = ::fgetxattr(directory_fd, kDefaultAclName.data(), nullptr, 0);
    if (size >= 0) return size > 0;
    return errno != ENODATA && !unsupported(errno);
}

}  // namespace bildfang::site
