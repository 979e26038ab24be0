// A preloaded shim for the reliability tests: counts the file operations that a bildfang run
// makes on files of its own directory (open, read, write, close, rename, unlink, the kernel's
// copy, fsync, fchmod) and acts on the k-th of them: fails it with a chosen errno, or sends the
// process SIGKILL or SIGINT just before it. Everything else passes through unchanged.
//
// Environment:
//   BILDFANG_SHIM_LOG      file that receives one line per acted-on operation ("fault", "kill",
//                          "break") and, with BILDFANG_SHIM_TRACE=1, one line per operation;
//                          also "outside" lines for any change asked for outside the directory
//   BILDFANG_SHIM_AT       the number k of the operation to act on (counted from 1)
//   BILDFANG_SHIM_ACTION   ENOSPC, EIO, EACCES, EMFILE, EROFS, KILL or INT
//   BILDFANG_SHIM_THEN_AT, BILDFANG_SHIM_THEN_ACTION  a second operation to act on, later than
//                          the first, and what to do there (the same actions): what the failure
//                          report or Break does after the first (writing the work files the run
//                          held in memory, say) meets a failure or a kill of its own
//   BILDFANG_SHIM_DENY     a file name: opening it, or asking access() about it, gives EACCES
//                          (an unreadable page, also when the tests run as root)
//   BILDFANG_SHIM_VANISH   a file name: removed just before it is first opened for reading
//   BILDFANG_SHIM_CHOWN_ERROR  EDQUOT: every change of a file's owner or group fails with it (a
//                          quota of the new owner exceeded), uncounted
//   BILDFANG_SHIM_ACL_UNREADABLE  a file name: it has an access ACL (listed among its
//                          attributes), and reading it gives EIO (a file system that cannot
//                          read it), through its name or a descriptor
//
// Log line: "<what> <k> <operation> <errno or 0> <open flags in hex> <path>". After an injected
// ENOSPC the file system reports no free blocks, as a disk that has filled up would.
#define _GNU_SOURCE  // NOLINT(bugprone-reserved-identifier): the C library's own switch
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#define MAX_TRACKED_FD 4096

struct tracked {
    int open;
    int flags;
    char path[PATH_MAX];
};

static struct tracked g_fds[MAX_TRACKED_FD];
static long g_count;
static long g_at = -1;
static int g_action_errno;
static int g_action_signal;
static long g_then_at = -1;
static int g_then_errno;
static int g_then_signal;
static int g_trace;
static int g_log_fd = -1;
static int g_disk_full;
static int g_initialised;
static char g_cwd[PATH_MAX];
static const char* g_deny;
static const char* g_vanish;
static const char* g_acl_unreadable;
static int g_chown_error;
static int g_vanished;

static void parse_action(const char* action, int* error, int* signal_number) {
    if (action == NULL) return;
    if (strcmp(action, "ENOSPC") == 0) *error = ENOSPC;
    else if (strcmp(action, "EIO") == 0) *error = EIO;
    else if (strcmp(action, "EACCES") == 0) *error = EACCES;
    else if (strcmp(action, "EMFILE") == 0) *error = EMFILE;
    else if (strcmp(action, "EROFS") == 0) *error = EROFS;
    else if (strcmp(action, "KILL") == 0) *signal_number = SIGKILL;
    else if (strcmp(action, "INT") == 0) *signal_number = SIGINT;
}

static void initialise(void) {
    if (g_initialised) return;
    g_initialised = 1;
    const char* log = getenv("BILDFANG_SHIM_LOG");
    if (log != NULL && *log != '\0') {
        g_log_fd = (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                                0644);
    }
    const char* at = getenv("BILDFANG_SHIM_AT");
    if (at != NULL && *at != '\0') g_at = atol(at);
    parse_action(getenv("BILDFANG_SHIM_ACTION"), &g_action_errno, &g_action_signal);
    const char* then_at = getenv("BILDFANG_SHIM_THEN_AT");
    if (then_at != NULL && *then_at != '\0') g_then_at = atol(then_at);
    parse_action(getenv("BILDFANG_SHIM_THEN_ACTION"), &g_then_errno, &g_then_signal);
    const char* trace = getenv("BILDFANG_SHIM_TRACE");
    g_trace = trace != NULL && strcmp(trace, "1") == 0;
    g_deny = getenv("BILDFANG_SHIM_DENY");
    g_vanish = getenv("BILDFANG_SHIM_VANISH");
    g_acl_unreadable = getenv("BILDFANG_SHIM_ACL_UNREADABLE");
    const char* chown_error = getenv("BILDFANG_SHIM_CHOWN_ERROR");
    if (chown_error != NULL && strcmp(chown_error, "EDQUOT") == 0) g_chown_error = EDQUOT;
    if (syscall(SYS_getcwd, g_cwd, sizeof g_cwd) < 0) g_cwd[0] = '\0';
}

static void log_line(const char* what, const char* operation, int error, int flags,
                     const char* path) {
    if (g_log_fd < 0) return;
    char line[PATH_MAX + 128];
    int n = snprintf(line, sizeof line, "%s %ld %s %d %x %s\n", what, g_count, operation, error,
                     (unsigned)flags, path != NULL ? path : "-");
    if (n > 0) syscall(SYS_write, g_log_fd, line, (size_t)(n < (int)sizeof line ? n : (int)sizeof line - 1));
}

static const char* base_name(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash != NULL ? slash + 1 : path;
}

// Inside the run's directory: a relative path without "..", or an absolute one below it.
static int inside(const char* path) {
    if (path[0] != '/') {
        const char* p = path;
        for (;;) {
            if (p[0] == '.' && p[1] == '.' && (p[2] == '/' || p[2] == '\0')) return 0;
            p = strchr(p, '/');
            if (p == NULL) return 1;
            ++p;
        }
    }
    size_t length = strlen(g_cwd);
    return length > 0 && strncmp(path, g_cwd, length) == 0 && path[length] == '/';
}

static int writes(int flags) {
    return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
}

// Counts one operation; returns the errno to fail it with, or 0 to carry it out.
static int count_operation(const char* operation, int flags, const char* path) {
    initialise();
    ++g_count;
    if (g_trace) log_line("op", operation, 0, flags, path);
    if (g_count == g_then_at) {
        g_action_errno = g_then_errno;
        g_action_signal = g_then_signal;
    } else if (g_count != g_at) {
        return 0;
    }
    if (g_action_signal == SIGKILL) {
        log_line("kill", operation, 0, flags, path);
        raise(SIGKILL);
    }
    if (g_action_signal == SIGINT) {
        log_line("break", operation, 0, flags, path);
        raise(SIGINT);
        return 0;
    }
    if (g_action_errno != 0) {
        log_line("fault", operation, g_action_errno, flags, path);
        if (g_action_errno == ENOSPC) g_disk_full = 1;
        return g_action_errno;
    }
    return 0;
}

static struct tracked* tracked_fd(int fd) {
    if (fd < 0 || fd >= MAX_TRACKED_FD || !g_fds[fd].open) return NULL;
    return &g_fds[fd];
}

// The next definition of a symbol: the C library's own.
#define REAL(name, ...)                                         \
    typedef __VA_ARGS__;                                        \
    static name##_fn real_##name;                               \
    if (real_##name == NULL) real_##name = (name##_fn)dlsym(RTLD_NEXT, #name)

typedef int (*openat_fn)(int, const char*, int, ...);

// The path of `path` beneath the directory open as `dirfd`, where the run opened that directory
// by a name in its own directory (the listing directory it holds, a room of its own); NULL for a
// descriptor the shim does not know.
static const char* beneath_path(int dirfd, const char* path, char* buffer) {
    if (path == NULL || dirfd == AT_FDCWD || path[0] == '/') return path;
    struct tracked* entry = tracked_fd(dirfd);
    const char* directory = entry != NULL ? entry->path : NULL;
    // A directory opened in a way the shim does not see (openat2, an O_PATH opening): the
    // kernel tells where it is.
    char link[64];
    char target[PATH_MAX];
    if (directory == NULL) {
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        ssize_t n = syscall(SYS_readlinkat, AT_FDCWD, link, target, sizeof target - 1);
        if (n <= 0) return NULL;
        target[n] = '\0';
        size_t length = strlen(g_cwd);
        if (length == 0 || strncmp(target, g_cwd, length) != 0) return NULL;
        if (target[length] == '\0') {
            directory = ".";
        } else if (target[length] == '/') {
            directory = target + length + 1;
        } else {
            return NULL;
        }
    }
    if (strcmp(path, ".") == 0) {
        snprintf(buffer, PATH_MAX, "%s", directory);
    } else {
        snprintf(buffer, PATH_MAX, "%s/%s", directory, path);
    }
    return buffer;
}

static int open_common(const char* symbol, int dirfd, const char* path, int flags, mode_t mode) {
    initialise();
    static openat_fn real_openat;
    if (real_openat == NULL) real_openat = (openat_fn)dlsym(RTLD_NEXT, "openat");
    (void)symbol;
    char beneath[PATH_MAX];
    const char* given = path;
    path = beneath_path(dirfd, given, beneath);
    int counted = path != NULL && inside(path) && strncmp(path, "/dev/", 5) != 0;
    if (path == NULL) return real_openat(dirfd, given, flags, mode);
    if (path != NULL && !inside(path) && writes(flags)) log_line("outside", "open", 0, flags, path);
    if (counted && g_deny != NULL && strcmp(base_name(path), g_deny) == 0) {
        errno = EACCES;
        return -1;
    }
    if (counted && g_vanish != NULL && !g_vanished && !writes(flags) &&
        strcmp(base_name(path), g_vanish) == 0) {
        g_vanished = 1;
        syscall(SYS_unlinkat, dirfd, given, 0);
    }
    // An opening with O_PATH reads and writes nothing (it only names the file for a status or
    // attribute call); the file operations counted are those that move or change data.
    if (counted && (flags & O_PATH) != 0) return real_openat(dirfd, given, flags, mode);
    if (counted) {
        int error = count_operation("open", flags, path);
        if (error != 0) {
            errno = error;
            return -1;
        }
    }
    int fd = real_openat(dirfd, given, flags, mode);
    if (counted && fd >= 0 && fd < MAX_TRACKED_FD) {
        g_fds[fd].open = 1;
        g_fds[fd].flags = flags;
        snprintf(g_fds[fd].path, sizeof g_fds[fd].path, "%s", path);
    }
    return fd;
}

static mode_t mode_argument(int flags, va_list arguments) {
    if ((flags & O_CREAT) != 0 || (flags & __O_TMPFILE) == __O_TMPFILE) {
        return (mode_t)va_arg(arguments, int);
    }
    return 0;
}

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_common("open", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_common("open64", AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_common("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_common("openat64", dirfd, path, flags, mode);
}

// The C library's names for open under _FORTIFY_SOURCE, which declares them only there.
// NOLINTBEGIN(bugprone-reserved-identifier,clang-diagnostic-missing-prototypes)
int __open_2(const char* path, int flags) { return open_common("__open_2", AT_FDCWD, path, flags, 0); }
int __open64_2(const char* path, int flags) {
    return open_common("__open64_2", AT_FDCWD, path, flags, 0);
}
// NOLINTEND(bugprone-reserved-identifier,clang-diagnostic-missing-prototypes)

int creat(const char* path, mode_t mode) {
    return open_common("creat", AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

// An fd operation: counted when the descriptor was opened through this shim.
#define FD_OPERATION(name, fd)                                                \
    do {                                                                      \
        struct tracked* entry = tracked_fd(fd);                               \
        if (entry != NULL) {                                                  \
            int error = count_operation(name, entry->flags, entry->path);     \
            if (error != 0) {                                                 \
                errno = error;                                                \
                return -1;                                                    \
            }                                                                 \
        }                                                                     \
    } while (0)

ssize_t read(int fd, void* buffer, size_t count) {
    REAL(read, ssize_t (*read_fn)(int, void*, size_t));
    FD_OPERATION("read", fd);
    return real_read(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    REAL(pread, ssize_t (*pread_fn)(int, void*, size_t, off_t));
    FD_OPERATION("read", fd);
    return real_pread(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
    REAL(pread64, ssize_t (*pread64_fn)(int, void*, size_t, off_t));
    FD_OPERATION("read", fd);
    return real_pread64(fd, buffer, count, offset);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    REAL(write, ssize_t (*write_fn)(int, const void*, size_t));
    FD_OPERATION("write", fd);
    return real_write(fd, buffer, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    REAL(pwrite, ssize_t (*pwrite_fn)(int, const void*, size_t, off_t));
    FD_OPERATION("write", fd);
    return real_pwrite(fd, buffer, count, offset);
}

int close(int fd) {
    REAL(close, int (*close_fn)(int));
    struct tracked* entry = tracked_fd(fd);
    if (entry != NULL) {
        entry->open = 0;
        int error = count_operation("close", entry->flags, entry->path);
        if (error != 0) {
            // As on Linux, the descriptor is released even when close reports a failure.
            real_close(fd);
            errno = error;
            return -1;
        }
    }
    return real_close(fd);
}

static int tracked_pair(int in_fd, int out_fd, const char* name) {
    struct tracked* entry = tracked_fd(out_fd);
    if (entry == NULL) entry = tracked_fd(in_fd);
    if (entry == NULL) return 0;
    return count_operation(name, entry->flags, entry->path);
}

ssize_t copy_file_range(int in_fd, off_t* in_offset, int out_fd, off_t* out_offset, size_t count,
                        unsigned flags) {
    REAL(copy_file_range, ssize_t (*copy_file_range_fn)(int, off_t*, int, off_t*, size_t, unsigned));
    int error = tracked_pair(in_fd, out_fd, "copy");
    if (error != 0) {
        errno = error;
        return -1;
    }
    return real_copy_file_range(in_fd, in_offset, out_fd, out_offset, count, flags);
}

ssize_t sendfile(int out_fd, int in_fd, off_t* offset, size_t count) {
    REAL(sendfile, ssize_t (*sendfile_fn)(int, int, off_t*, size_t));
    int error = tracked_pair(in_fd, out_fd, "copy");
    if (error != 0) {
        errno = error;
        return -1;
    }
    return real_sendfile(out_fd, in_fd, offset, count);
}

ssize_t sendfile64(int out_fd, int in_fd, off_t* offset, size_t count) {
    REAL(sendfile64, ssize_t (*sendfile64_fn)(int, int, off_t*, size_t));
    int error = tracked_pair(in_fd, out_fd, "copy");
    if (error != 0) {
        errno = error;
        return -1;
    }
    return real_sendfile64(out_fd, in_fd, offset, count);
}

int ftruncate(int fd, off_t length) {
    REAL(ftruncate, int (*ftruncate_fn)(int, off_t));
    FD_OPERATION("cut", fd);
    return real_ftruncate(fd, length);
}

int ftruncate64(int fd, off_t length) {
    REAL(ftruncate64, int (*ftruncate64_fn)(int, off_t));
    FD_OPERATION("cut", fd);
    return real_ftruncate64(fd, length);
}

int fsync(int fd) {
    REAL(fsync, int (*fsync_fn)(int));
    FD_OPERATION("fsync", fd);
    return real_fsync(fd);
}

int fchmod(int fd, mode_t mode) {
    REAL(fchmod, int (*fchmod_fn)(int, mode_t));
    FD_OPERATION("fchmod", fd);
    return real_fchmod(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
    REAL(fchown, int (*fchown_fn)(int, uid_t, gid_t));
    initialise();
    if (g_chown_error != 0) {
        errno = g_chown_error;
        return -1;
    }
    return real_fchown(fd, owner, group);
}

static int path_operation(const char* name, const char* path) {
    initialise();
    if (!inside(path)) {
        log_line("outside", name, 0, 0, path);
        return 0;
    }
    return count_operation(name, 0, path);
}

int rename(const char* from, const char* to) {
    REAL(rename, int (*rename_fn)(const char*, const char*));
    if (!inside(from)) path_operation("rename", from);
    int error = path_operation("rename", to);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return real_rename(from, to);
}

// Fails the operation `name` on `path` beneath `dirfd` where it is the one to fail: -1 with
// errno set, else 0. A descriptor the shim does not know is left alone.
static int at_operation(const char* name, int dirfd, const char* path) {
    char beneath[PATH_MAX];
    const char* shown = beneath_path(dirfd, path, beneath);
    if (shown == NULL) return 0;
    int error = path_operation(name, shown);
    if (error == 0) return 0;
    errno = error;
    return -1;
}

int linkat(int old_dirfd, const char* old_path, int new_dirfd, const char* new_path, int flags) {
    REAL(linkat, int (*linkat_fn)(int, const char*, int, const char*, int));
    // Counted by the name it makes; what is linked is a file of the run (an unnamed one, through
    // /proc/self/fd), so its path is not taken as one outside the site.
    if (at_operation("link", new_dirfd, new_path) != 0) return -1;
    return real_linkat(old_dirfd, old_path, new_dirfd, new_path, flags);
}

// Renames and removals beneath a directory the run holds, and the directories it makes, counted
// by the name they change.
int renameat(int old_dirfd, const char* old_path, int new_dirfd, const char* new_path) {
    REAL(renameat, int (*renameat_fn)(int, const char*, int, const char*));
    if (at_operation("rename", new_dirfd, new_path) != 0) return -1;
    return real_renameat(old_dirfd, old_path, new_dirfd, new_path);
}

int renameat2(int old_dirfd, const char* old_path, int new_dirfd, const char* new_path,
              unsigned flags) {
    REAL(renameat2, int (*renameat2_fn)(int, const char*, int, const char*, unsigned));
    if (at_operation("rename", new_dirfd, new_path) != 0) return -1;
    return real_renameat2(old_dirfd, old_path, new_dirfd, new_path, flags);
}

int unlinkat(int dirfd, const char* path, int flags) {
    REAL(unlinkat, int (*unlinkat_fn)(int, const char*, int));
    if (at_operation("unlink", dirfd, path) != 0) return -1;
    return real_unlinkat(dirfd, path, flags);
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
    REAL(mkdirat, int (*mkdirat_fn)(int, const char*, mode_t));
    if (at_operation("mkdir", dirfd, path) != 0) return -1;
    return real_mkdirat(dirfd, path, mode);
}

int unlink(const char* path) {
    REAL(unlink, int (*unlink_fn)(const char*));
    int error = path_operation("unlink", path);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return real_unlink(path);
}

int access(const char* path, int mode) {
    REAL(access, int (*access_fn)(const char*, int));
    initialise();
    if (g_deny != NULL && strcmp(base_name(path), g_deny) == 0) {
        errno = EACCES;
        return -1;
    }
    return real_access(path, mode);
}

// Whether reading the attribute `name` of the file at `path` (or, without a path, open as fd) is
// to fail: the access ACL of the file named by BILDFANG_SHIM_ACL_UNREADABLE. A descriptor, and a
// name under /proc/self/fd, are followed to the file's own name.
static int acl_unreadable(const char* path, int fd, const char* name) {
    initialise();
    if (g_acl_unreadable == NULL || strcmp(name, "system.posix_acl_access") != 0) return 0;
    char link[64];
    char target[PATH_MAX];
    if (path == NULL || strncmp(path, "/proc/self/fd/", 14) == 0) {
        if (path == NULL) snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(path != NULL ? path : link, target, sizeof target - 1);
        if (n < 0) return 0;
        target[n] = '\0';
        path = target;
    }
    return strcmp(base_name(path), g_acl_unreadable) == 0;
}

ssize_t getxattr(const char* path, const char* name, void* value, size_t size) {
    REAL(getxattr, ssize_t (*getxattr_fn)(const char*, const char*, void*, size_t));
    if (acl_unreadable(path, -1, name)) {
        errno = EIO;
        return -1;
    }
    return real_getxattr(path, name, value, size);
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
    REAL(fgetxattr, ssize_t (*fgetxattr_fn)(int, const char*, void*, size_t));
    if (acl_unreadable(NULL, fd, name)) {
        errno = EIO;
        return -1;
    }
    return real_fgetxattr(fd, name, value, size);
}

// The file whose access ACL cannot be read has one: its name is among the file's attributes.
static ssize_t list_with_acl(ssize_t listed, char* list, size_t size) {
    static const char acl_name[] = "system.posix_acl_access";
    if (listed < 0) return listed;
    for (ssize_t at = 0; size > 0 && at < listed; at += (ssize_t)strlen(list + at) + 1) {
        if (strcmp(list + at, acl_name) == 0) return listed;
    }
    const ssize_t needed = listed + (ssize_t)sizeof acl_name;
    if (size == 0) return needed;
    if ((size_t)needed > size) {
        errno = ERANGE;
        return -1;
    }
    memcpy(list + listed, acl_name, sizeof acl_name);
    return needed;
}

ssize_t listxattr(const char* path, char* list, size_t size) {
    REAL(listxattr, ssize_t (*listxattr_fn)(const char*, char*, size_t));
    const ssize_t listed = real_listxattr(path, list, size);
    if (!acl_unreadable(path, -1, "system.posix_acl_access")) return listed;
    return list_with_acl(listed, list, size);
}

ssize_t flistxattr(int fd, char* list, size_t size) {
    REAL(flistxattr, ssize_t (*flistxattr_fn)(int, char*, size_t));
    const ssize_t listed = real_flistxattr(fd, list, size);
    if (!acl_unreadable(NULL, fd, "system.posix_acl_access")) return listed;
    return list_with_acl(listed, list, size);
}

static void report_full(struct statvfs* info) {
    if (g_disk_full) {
        info->f_bavail = 0;
        info->f_bfree = 0;
    }
}

int statvfs(const char* path, struct statvfs* info) {
    REAL(statvfs, int (*statvfs_fn)(const char*, struct statvfs*));
    int result = real_statvfs(path, info);
    if (result == 0) report_full(info);
    return result;
}

int statvfs64(const char* path, struct statvfs64* info) {
    REAL(statvfs64, int (*statvfs64_fn)(const char*, struct statvfs64*));
    int result = real_statvfs64(path, info);
    if (result == 0 && g_disk_full) {
        info->f_bavail = 0;
        info->f_bfree = 0;
    }
    return result;
}
