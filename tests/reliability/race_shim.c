// A preloaded shim for the racing-user sweep: counts the file-system calls a bildfang run makes
// (openings, status look-ups, renames, links, removals, owner and mode changes, truncations) and,
// just before the k-th of them, makes one move of a second user who may write the run's
// directory: an entry swapped for a symbolic link, a FIFO or a file of his own, or a letter-case
// twin put beside it, or a private directory of the running user's renamed onto it. The move is
// made with raw system calls, so that it is neither counted nor seen by the program; what the move
// puts there is given to the racing user, but for that directory.
//
// Environment:
//   BILDFANG_RACE_LOG     file that receives "move <k> <call> <path>" when the move is made and,
//                         with BILDFANG_RACE_TRACE=1, "call <k> <call> <path> [detail]" for
//                         every call (the flags of an opening in hex, the new owner of a
//                         fchown, the source of a rename)
//   BILDFANG_RACE_AT      k, counted from 1 (unset: count only)
//   BILDFANG_RACE_MOVE    link, fifo, own, userdir or twin; twinlink or twinfolder (a link to
//                         the target, or a folder holding a page of his, under the twin's
//                         name); edit: the entry is saved in place with the bytes of the file
//                         BILDFANG_RACE_TARGET, written over it from its start without cutting
//                         it (an editor's save of the same size), and the log gets "edited
//                         <change time before> <change time after>" in seconds; or exdev: the
//                         k-th call, a rename, fails with EXDEV as if the target stood on
//                         another file system
//   BILDFANG_RACE_NAME    the entry the move is about, relative to the run's directory
//   BILDFANG_RACE_TARGET  for link: what the symbolic link names; for edit: the edited bytes
//   BILDFANG_RACE_UID / BILDFANG_RACE_GID  the racing user
//
// Swaps are made with renameat2(RENAME_EXCHANGE), so that the entry the run had becomes
// ".race-old" and nothing of the site is lost by the move itself.
#define _GNU_SOURCE  // NOLINT(bugprone-reserved-identifier): the C library's own switch
#include <dlfcn.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#define MAX_TRACKED_FD 1024

static char g_fd_paths[MAX_TRACKED_FD][PATH_MAX];
static long g_count;
static long g_at = -1;
static int g_trace;
static int g_log_fd = -1;
static int g_initialised;
static int g_moved;
static const char* g_move;
static const char* g_name;
static const char* g_target;
static uid_t g_uid;
static gid_t g_gid;

static const char kRacerPage[] =
    "<a href=\"r1.jpg\">R</a><a href=\"r2.jpg\">S</a></html>\r\n";

static void initialise(void) {
    if (g_initialised) return;
    g_initialised = 1;
    const char* log = getenv("BILDFANG_RACE_LOG");
    if (log != NULL && *log != '\0') {
        g_log_fd = (int)syscall(SYS_openat, AT_FDCWD, log,
                                O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    const char* at = getenv("BILDFANG_RACE_AT");
    if (at != NULL && *at != '\0') g_at = atol(at);
    const char* trace = getenv("BILDFANG_RACE_TRACE");
    g_trace = trace != NULL && strcmp(trace, "1") == 0;
    g_move = getenv("BILDFANG_RACE_MOVE");
    g_name = getenv("BILDFANG_RACE_NAME");
    g_target = getenv("BILDFANG_RACE_TARGET");
    const char* uid = getenv("BILDFANG_RACE_UID");
    const char* gid = getenv("BILDFANG_RACE_GID");
    g_uid = uid != NULL ? (uid_t)atol(uid) : 65534;
    g_gid = gid != NULL ? (gid_t)atol(gid) : 65534;
}

// Temporary names of the embedded copy differ from run to run; the log names them alike, so that
// a point of the sweep is known by the same words in every run.
static void log_line_detail(const char* what, const char* call, const char* path,
                            const char* detail);
static void log_line(const char* what, const char* call, const char* path) {
    log_line_detail(what, call, path, NULL);
}
static void log_line_detail(const char* what, const char* call, const char* path,
                            const char* detail) {
    if (g_log_fd < 0) return;
    char shown[PATH_MAX];
    snprintf(shown, sizeof shown, "%s", path != NULL && *path != '\0' ? path : "-");
    // A directory opened as "name/." is named as "name": the log tells places, not spellings.
    for (char* dot = strstr(shown, "/./"); dot != NULL; dot = strstr(shown, "/./")) {
        memmove(dot, dot + 2, strlen(dot + 2) + 1);
    }
    const size_t length = strlen(shown);
    if (length > 2 && strcmp(shown + length - 2, "/.") == 0) shown[length - 2] = '\0';
    // The run's room has a name of its own, unless that was taken.
    char* hidden = strstr(shown, ".bildfang-");
    if (hidden != NULL && strlen(hidden) >= 16 && strncmp(hidden, ".bildfang-raum", 14) != 0) {
        memcpy(hidden + 10, "XXXXXX", 6);
    }
    char line[PATH_MAX + 96];
    int n = snprintf(line, sizeof line, "%s %ld %s %s%s%s\n", what, g_count, call, shown,
                     detail != NULL ? " " : "", detail != NULL ? detail : "");
    if (n > 0) {
        syscall(SYS_write, g_log_fd, line,
                (size_t)(n < (int)sizeof line ? n : (int)sizeof line - 1));
    }
}

// Swaps the entry at ".race-new" with the name (or gives it the name where there is none).
static void exchange_in(void) {
    const char* fresh = ".race-new";
    if (syscall(SYS_renameat2, AT_FDCWD, fresh, AT_FDCWD, g_name, 2 /* RENAME_EXCHANGE */) == 0) {
        // The exchange leaves the old entry at ".race-new"; it is kept as ".race-old".
        syscall(SYS_renameat2, AT_FDCWD, fresh, AT_FDCWD, ".race-old", 0);
        return;
    }
    syscall(SYS_renameat2, AT_FDCWD, fresh, AT_FDCWD, g_name, 0);
}

// Puts `make`'s entry at ".race-new", gives it to the racing user and swaps it in.
static void swap_in(void) {
    if (syscall(SYS_fchownat, AT_FDCWD, ".race-new", g_uid, g_gid, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
    }
    exchange_in();
}

static void write_racer_file(const char* path) {
    int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          0644);
    if (fd < 0) return;
    syscall(SYS_write, fd, kRacerPage, sizeof kRacerPage - 1);
    struct stat status;
    if (syscall(SYS_fstat, fd, &status) == 0 && g_log_fd >= 0) {
        char line[64];
        int n = snprintf(line, sizeof line, "planted %lu\n", (unsigned long)status.st_ino);
        if (n > 0) syscall(SYS_write, g_log_fd, line, (size_t)n);
    }
    syscall(SYS_fchown, fd, g_uid, g_gid);
    syscall(SYS_fchmod, fd, 0644);
    // Kept open to the end of the run, so that its inode number is never given to a file the run
    // makes after removing it: the test knows the racer's file by that number.
}

// The name with the first letter of its last component in the other letter case.
static int twin_of(const char* name, char* twin, size_t size) {
    snprintf(twin, size, "%s", name);
    char* last = strrchr(twin, '/');
    for (char* p = last != NULL ? last + 1 : twin; *p != '\0'; ++p) {
        if (*p >= 'a' && *p <= 'z') {
            *p = (char)(*p - 32);
            return 1;
        }
        if (*p >= 'A' && *p <= 'Z') {
            *p = (char)(*p + 32);
            return 1;
        }
    }
    return 0;
}

static void edit_in_place(void) {
    char bytes[64 * 1024];
    int from = (int)syscall(SYS_openat, AT_FDCWD, g_target, O_RDONLY | O_CLOEXEC);
    if (from < 0) return;
    long length = syscall(SYS_read, from, bytes, sizeof bytes);
    syscall(SYS_close, from);
    int fd = length > 0 ? (int)syscall(SYS_openat, AT_FDCWD, g_name, O_WRONLY | O_CLOEXEC) : -1;
    if (fd < 0) return;
    struct stat before;
    struct stat after;
    syscall(SYS_fstat, fd, &before);
    syscall(SYS_write, fd, bytes, (size_t)length);
    syscall(SYS_fstat, fd, &after);
    syscall(SYS_close, fd);
    if (g_log_fd >= 0) {
        char line[96];
        int n = snprintf(line, sizeof line, "edited %ld %ld\n", (long)before.st_ctim.tv_sec,
                         (long)after.st_ctim.tv_sec);
        if (n > 0) syscall(SYS_write, g_log_fd, line, (size_t)n);
    }
}

static void make_move(const char* call, const char* path) {
    if (g_moved || g_move == NULL || g_name == NULL) return;
    g_moved = 1;
    log_line("move", call, path);
    if (strcmp(g_move, "link") == 0 && g_target != NULL) {
        if (syscall(SYS_symlinkat, g_target, AT_FDCWD, ".race-new") == 0) swap_in();
    } else if (strcmp(g_move, "fifo") == 0) {
        if (syscall(SYS_mknodat, AT_FDCWD, ".race-new", S_IFIFO | 0666, 0) == 0) swap_in();
    } else if (strcmp(g_move, "own") == 0) {
        write_racer_file(".race-new");
        swap_in();
    } else if (strcmp(g_move, "userdir") == 0) {
        // A private directory of the running user's, with a file in it, that the racer renames:
        // he may, in a directory he may write.
        if (syscall(SYS_mkdirat, AT_FDCWD, ".race-new", 0700) == 0) {
            write_racer_file(".race-new/neu");
            exchange_in();
        }
    } else if (strcmp(g_move, "edit") == 0 && g_target != NULL) {
        edit_in_place();
    } else if (strcmp(g_move, "twin") == 0) {
        char twin[PATH_MAX];
        if (twin_of(g_name, twin, sizeof twin)) write_racer_file(twin);
    } else if (strcmp(g_move, "twinlink") == 0 && g_target != NULL) {
        char twin[PATH_MAX];
        if (twin_of(g_name, twin, sizeof twin) &&
            syscall(SYS_symlinkat, g_target, AT_FDCWD, twin) == 0) {
            syscall(SYS_fchownat, AT_FDCWD, twin, g_uid, g_gid, AT_SYMLINK_NOFOLLOW);
        }
    } else if (strcmp(g_move, "twinfolder") == 0) {
        char twin[PATH_MAX];
        char page[PATH_MAX + 16];
        if (twin_of(g_name, twin, sizeof twin) && syscall(SYS_mkdirat, AT_FDCWD, twin, 0755) == 0) {
            syscall(SYS_fchownat, AT_FDCWD, twin, g_uid, g_gid, 0);
            snprintf(page, sizeof page, "%s/index.htm", twin);
            write_racer_file(page);
        }
    }
}

// Counts one call; true when it is the one to fail (the move "exdev": a rename that finds the
// target on another file system).
static int count_call_detail(const char* call, const char* path, const char* detail) {
    initialise();
    ++g_count;
    if (g_trace) log_line_detail("call", call, path, detail);
    if (g_count != g_at) return 0;
    if (g_move != NULL && strcmp(g_move, "exdev") == 0) {
        log_line("move", call, path);
        return 1;
    }
    make_move(call, path);
    return 0;
}

static void count_call(const char* call, const char* path) { count_call_detail(call, path, NULL); }

static const char* fd_path(int fd) {
    return fd >= 0 && fd < MAX_TRACKED_FD ? g_fd_paths[fd] : "";
}

static void note_fd(int fd, int dirfd, const char* path) {
    if (fd < 0 || fd >= MAX_TRACKED_FD) return;
    char joined[PATH_MAX];
    if (dirfd == AT_FDCWD || path[0] == '/' || fd_path(dirfd)[0] == '\0') {
        snprintf(joined, sizeof joined, "%s", path);
    } else {
        snprintf(joined, sizeof joined, "%s/%s", fd_path(dirfd), path);
    }
    memcpy(g_fd_paths[fd], joined, sizeof joined);
}

// The path a call names, for the log: relative to a directory descriptor where it has one.
static const char* shown_path(int dirfd, const char* path, char* buffer) {
    if (path == NULL || *path == '\0') return fd_path(dirfd);
    if (dirfd == AT_FDCWD || path[0] == '/' || fd_path(dirfd)[0] == '\0') return path;
    snprintf(buffer, PATH_MAX, "%s/%s", fd_path(dirfd), path);
    return buffer;
}

#define REAL(name, type)                                                  \
    static type real_##name;                                              \
    if (real_##name == NULL) real_##name = (type)dlsym(RTLD_NEXT, #name)

static int open_common(int dirfd, const char* path, int flags, mode_t mode) {
    typedef int (*openat_fn)(int, const char*, int, ...);
    REAL(openat, openat_fn);
    char buffer[PATH_MAX];
    char flag_text[16];
    snprintf(flag_text, sizeof flag_text, "%x", (unsigned)flags);
    count_call_detail("openat", shown_path(dirfd, path, buffer), flag_text);
    int fd = real_openat(dirfd, path, flags, mode);
    if (fd >= 0) note_fd(fd, dirfd, path);
    return fd;
}

static mode_t mode_argument(int flags, va_list arguments) {
    if ((flags & O_CREAT) != 0 || (flags & __O_TMPFILE) == __O_TMPFILE) {
        return (mode_t)va_arg(arguments, int);
    }
    return 0;
}

#define OPEN_WRAPPER(name, dirfd_expression, ...)              \
    int name(__VA_ARGS__, int flags, ...) {                    \
        va_list arguments;                                     \
        va_start(arguments, flags);                            \
        mode_t mode = mode_argument(flags, arguments);         \
        va_end(arguments);                                     \
        return open_common(dirfd_expression, path, flags, mode); \
    }

OPEN_WRAPPER(open, AT_FDCWD, const char* path)
OPEN_WRAPPER(open64, AT_FDCWD, const char* path)
OPEN_WRAPPER(openat, dirfd, int dirfd, const char* path)
OPEN_WRAPPER(openat64, dirfd, int dirfd, const char* path)

// The C library's names for open under _FORTIFY_SOURCE, which declares them only there.
// NOLINTBEGIN(bugprone-reserved-identifier,clang-diagnostic-missing-prototypes)
int __open_2(const char* path, int flags) { return open_common(AT_FDCWD, path, flags, 0); }
int __open64_2(const char* path, int flags) { return open_common(AT_FDCWD, path, flags, 0); }
// NOLINTEND(bugprone-reserved-identifier,clang-diagnostic-missing-prototypes)

DIR* opendir(const char* path) {
    typedef DIR* (*opendir_fn)(const char*);
    REAL(opendir, opendir_fn);
    count_call("opendir", path);
    return real_opendir(path);
}

int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* status) {
    typedef int (*statx_fn)(int, const char*, int, unsigned, struct statx*);
    REAL(statx, statx_fn);
    char buffer[PATH_MAX];
    count_call("statx", shown_path(dirfd, path, buffer));
    return real_statx(dirfd, path, flags, mask, status);
}

#define PATH_CALL(name, type, call_arguments, ...)   \
    int name(__VA_ARGS__) {                          \
        REAL(name, type);                            \
        count_call(#name, path);                     \
        return real_##name call_arguments;           \
    }

typedef int (*stat_fn)(const char*, struct stat*);
typedef int (*path_fn)(const char*);
typedef int (*access_fn)(const char*, int);
typedef int (*chmod_fn)(const char*, mode_t);
PATH_CALL(stat, stat_fn, (path, status), const char* path, struct stat* status)
PATH_CALL(lstat, stat_fn, (path, status), const char* path, struct stat* status)
PATH_CALL(unlink, path_fn, (path), const char* path)
PATH_CALL(access, access_fn, (path, mode), const char* path, int mode)
PATH_CALL(chmod, chmod_fn, (path, mode), const char* path, mode_t mode)

int fstatat(int dirfd, const char* path, struct stat* status, int flags) {
    typedef int (*fstatat_fn)(int, const char*, struct stat*, int);
    REAL(fstatat, fstatat_fn);
    char buffer[PATH_MAX];
    count_call("fstatat", shown_path(dirfd, path, buffer));
    return real_fstatat(dirfd, path, status, flags);
}

int faccessat(int dirfd, const char* path, int mode, int flags) {
    typedef int (*faccessat_fn)(int, const char*, int, int);
    REAL(faccessat, faccessat_fn);
    char buffer[PATH_MAX];
    count_call("faccessat", shown_path(dirfd, path, buffer));
    return real_faccessat(dirfd, path, mode, flags);
}

int unlinkat(int dirfd, const char* path, int flags) {
    typedef int (*unlinkat_fn)(int, const char*, int);
    REAL(unlinkat, unlinkat_fn);
    char buffer[PATH_MAX];
    count_call("unlinkat", shown_path(dirfd, path, buffer));
    return real_unlinkat(dirfd, path, flags);
}

int rename(const char* from, const char* path) {
    typedef int (*rename_fn)(const char*, const char*);
    REAL(rename, rename_fn);
    if (count_call_detail("rename", path, from)) {
        errno = EXDEV;
        return -1;
    }
    return real_rename(from, path);
}

int renameat(int from_dirfd, const char* from, int dirfd, const char* path) {
    typedef int (*renameat_fn)(int, const char*, int, const char*);
    REAL(renameat, renameat_fn);
    char buffer[PATH_MAX];
    char from_buffer[PATH_MAX];
    if (count_call_detail("renameat", shown_path(dirfd, path, buffer),
                          shown_path(from_dirfd, from, from_buffer))) {
        errno = EXDEV;
        return -1;
    }
    return real_renameat(from_dirfd, from, dirfd, path);
}

int renameat2(int from_dirfd, const char* from, int dirfd, const char* path, unsigned flags) {
    typedef int (*renameat2_fn)(int, const char*, int, const char*, unsigned);
    REAL(renameat2, renameat2_fn);
    char buffer[PATH_MAX];
    char from_buffer[PATH_MAX];
    if (count_call_detail("renameat2", shown_path(dirfd, path, buffer),
                          shown_path(from_dirfd, from, from_buffer))) {
        errno = EXDEV;
        return -1;
    }
    return real_renameat2(from_dirfd, from, dirfd, path, flags);
}

int linkat(int from_dirfd, const char* from, int dirfd, const char* path, int flags) {
    typedef int (*linkat_fn)(int, const char*, int, const char*, int);
    REAL(linkat, linkat_fn);
    char buffer[PATH_MAX];
    count_call("linkat", shown_path(dirfd, path, buffer));
    return real_linkat(from_dirfd, from, dirfd, path, flags);
}

#define FD_CALL(name, type, call_arguments, ...) \
    int name(__VA_ARGS__) {                      \
        REAL(name, type);                        \
        count_call(#name, fd_path(fd));          \
        return real_##name call_arguments;       \
    }

typedef int (*fchown_fn)(int, uid_t, gid_t);
typedef int (*fchmod_fn)(int, mode_t);
typedef int (*ftruncate_fn)(int, off_t);
typedef int (*fstat_fn)(int, struct stat*);
int fchown(int fd, uid_t owner, gid_t group) {
    REAL(fchown, fchown_fn);
    char owner_text[32];
    snprintf(owner_text, sizeof owner_text, "%u", (unsigned)owner);
    count_call_detail("fchown", fd_path(fd), owner_text);
    return real_fchown(fd, owner, group);
}
FD_CALL(fchmod, fchmod_fn, (fd, mode), int fd, mode_t mode)
FD_CALL(ftruncate, ftruncate_fn, (fd, length), int fd, off_t length)
FD_CALL(ftruncate64, ftruncate_fn, (fd, length), int fd, off_t length)
FD_CALL(fstat, fstat_fn, (fd, status), int fd, struct stat* status)
FD_CALL(flock, fchmod_fn, (fd, operation), int fd, int operation)

int fchownat(int dirfd, const char* path, uid_t owner, gid_t group, int flags) {
    typedef int (*fchownat_fn)(int, const char*, uid_t, gid_t, int);
    REAL(fchownat, fchownat_fn);
    char buffer[PATH_MAX];
    count_call("fchownat", shown_path(dirfd, path, buffer));
    return real_fchownat(dirfd, path, owner, group, flags);
}

int fchmodat(int dirfd, const char* path, mode_t mode, int flags) {
    typedef int (*fchmodat_fn)(int, const char*, mode_t, int);
    REAL(fchmodat, fchmodat_fn);
    char buffer[PATH_MAX];
    count_call("fchmodat", shown_path(dirfd, path, buffer));
    return real_fchmodat(dirfd, path, mode, flags);
}

// A closed descriptor's number names the next file opened on it.
int close(int fd) {
    typedef int (*close_fn)(int);
    REAL(close, close_fn);
    if (fd >= 0 && fd < MAX_TRACKED_FD) g_fd_paths[fd][0] = '\0';
    return real_close(fd);
}

// Raw calls the program makes itself (openat2, where the C library has no wrapper).
long syscall(long number, ...) {
    va_list arguments;
    va_start(arguments, number);
    long a[6];
    for (int i = 0; i < 6; ++i) a[i] = va_arg(arguments, long);
    va_end(arguments);
    typedef long (*syscall_fn)(long, ...);
    REAL(syscall, syscall_fn);
    if (number == SYS_openat2) {
        char buffer[PATH_MAX];
        count_call("openat2", shown_path((int)a[0], (const char*)a[1], buffer));
        long fd = real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
        if (fd >= 0) note_fd((int)fd, (int)a[0], (const char*)a[1]);
        return fd;
    }
    return real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
