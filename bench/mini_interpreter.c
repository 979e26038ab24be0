/* A minimal external command interpreter for the benchmark: started as COMSPEC with "/C" and
 * one command line, it carries out the four commands the tool hands out, no more:
 *
 *   dir "PATTERN" >FILE        listing of the regular files matching PATTERN (* and ?, any case)
 *   copy [" ]SRC[" ] ["]DST["] >nul   byte copy, target created or emptied in place
 *   sort <IN >OUT           lines (CR LF) in ascending order, A-Z compared as a-z
 *   del NAME >nul           unlink
 *
 * Backslashes become slashes; a name that is not found as spelt is looked up in its directory
 * without regard to letter case. Nothing is atomic and nothing is flushed to disk: this is the
 * cheapest way a separate process can do the job, so that a run through it measures the cost of
 * starting one process per command. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#define MAX_WORDS 8

struct line {
    char *word[MAX_WORDS];
    int count;
    char *input;  /* after '<' */
    char *output; /* after '>' */
};

static void to_slashes(char *s) {
    for (; *s; ++s)
        if (*s == '\\') *s = '/';
}

/* Splits the command line at blanks into words; double quotes group blanks and are dropped; a
 * word that begins with '<' or '>' names a redirection. */
static void parse(char *text, struct line *out) {
    memset(out, 0, sizeof *out);
    char *p = text;
    while (*p) {
        while (*p == ' ') ++p;
        if (!*p) break;
        char **slot = NULL;
        if (*p == '<' || *p == '>') {
            slot = *p == '<' ? &out->input : &out->output;
            ++p;
        }
        char *start = p, *dst = p;
        int quoted = 0;
        while (*p && (quoted || *p != ' ')) {
            if (*p == '"') quoted = !quoted;
            else *dst++ = *p;
            ++p;
        }
        if (*p) ++p;
        *dst = '\0';
        if (slot) *slot = start;
        else if (out->count < MAX_WORDS) out->word[out->count++] = start;
    }
}

static int is_null_device(const char *name) {
    return strcasecmp(name, "nul") == 0;
}

/* The path under which `name` exists, found without regard to case in its directory. */
static int resolve(const char *name, char *path, size_t room) {
    snprintf(path, room, "%s", name);
    to_slashes(path);
    struct stat st;
    if (lstat(path, &st) == 0) return 1;
    char *slash = strrchr(path, '/');
    char directory[4096], base[1024];
    if (slash) {
        snprintf(directory, sizeof directory, "%.*s", (int)(slash - path), path);
        snprintf(base, sizeof base, "%s", slash + 1);
    } else {
        strcpy(directory, ".");
        snprintf(base, sizeof base, "%s", path);
    }
    DIR *d = opendir(directory[0] ? directory : "/");
    if (!d) return 0;
    int found = 0;
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        if (strcasecmp(e->d_name, base) == 0) {
            snprintf(path, room, "%s/%s", directory, e->d_name);
            found = 1;
            break;
        }
    }
    closedir(d);
    return found;
}

static int open_output(const char *name) {
    if (!name) return STDOUT_FILENO;
    if (is_null_device(name)) return open("/dev/null", O_WRONLY);
    char path[4096];
    if (!resolve(name, path, sizeof path)) {
        snprintf(path, sizeof path, "%s", name);
        to_slashes(path);
    }
    return open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
}

static void put(int fd, const char *data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= (size_t)n;
    }
}

static void run_dir(const struct line *l, int out) {
    char pattern_text[4096];
    snprintf(pattern_text, sizeof pattern_text, "%s", l->count > 1 ? l->word[1] : "*");
    to_slashes(pattern_text);
    char *slash = strrchr(pattern_text, '/');
    const char *directory = ".", *pattern = pattern_text;
    if (slash) {
        *slash = '\0';
        directory = pattern_text[0] ? pattern_text : "/";
        pattern = slash + 1;
    }
    char text[8192];
    int n = snprintf(text, sizeof text, "\r\n Verzeichnis von %s\r\n\r\n", directory);
    put(out, text, (size_t)n);
    DIR *d = opendir(directory);
    if (!d) return;
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        if (fnmatch(pattern, e->d_name, FNM_CASEFOLD | FNM_PERIOD) != 0) continue;
        char path[8192];
        snprintf(path, sizeof path, "%s/%s", directory, e->d_name);
        struct stat st;
        if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        /* name and extension, size, date, time with its ':' in column 41, long name from 45 */
        n = snprintf(text, sizeof text, "%-8s %-3s %13lld  01.01.07  12:00 %s\r\n", "DATEI",
                     "HTM", (long long)st.st_size, e->d_name);
        put(out, text, (size_t)n);
    }
    closedir(d);
}

static void run_copy(const struct line *l, int out) {
    int copied = 0;
    char source[4096], target[4096];
    if (l->count >= 3 && resolve(l->word[1], source, sizeof source)) {
        if (!resolve(l->word[2], target, sizeof target)) {
            snprintf(target, sizeof target, "%s", l->word[2]);
            to_slashes(target);
        }
        int in = open(source, O_RDONLY);
        int to = in < 0 ? -1 : open(target, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (to >= 0) {
            static char buffer[1 << 16];
            ssize_t got;
            while ((got = read(in, buffer, sizeof buffer)) > 0) put(to, buffer, (size_t)got);
            copied = got == 0;
            close(to);
        }
        if (in >= 0) close(in);
    }
    char text[64];
    int n = snprintf(text, sizeof text, "        %d Datei(en) kopiert\r\n", copied);
    put(out, text, (size_t)n);
}

static int fold(int c) {
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

static int compare_lines(const void *a, const void *b) {
    const unsigned char *x = *(const unsigned char *const *)a;
    const unsigned char *y = *(const unsigned char *const *)b;
    for (;; ++x, ++y) {
        int cx = fold(*x), cy = fold(*y);
        if (cx != cy || cx == 0) return cx - cy;
    }
}

static void run_sort(const struct line *l, int out) {
    if (!l->input) return;
    char path[4096];
    if (!resolve(l->input, path, sizeof path)) return;
    FILE *in = fopen(path, "rb");
    if (!in) return;
    size_t size = 0, room = 1 << 16;
    char *text = malloc(room + 1);
    size_t got;
    while (text && (got = fread(text + size, 1, room - size, in)) > 0) {
        size += got;
        if (size == room) text = realloc(text, (room *= 2) + 1);
    }
    fclose(in);
    if (!text) return;
    text[size] = '\0';
    size_t lines = 0, line_room = 1024;
    char **line = malloc(line_room * sizeof *line);
    char *p = text, *end = text + size;
    while (p < end) {
        char *cr = memchr(p, '\r', (size_t)(end - p));
        if (lines == line_room) line = realloc(line, (line_room *= 2) * sizeof *line);
        line[lines++] = p;
        if (!cr) break;
        *cr = '\0';
        p = cr + 1;
        if (p < end && *p == '\n') ++p;
    }
    qsort(line, lines, sizeof *line, compare_lines);
    /* written through one buffer */
    FILE *o = fdopen(dup(out), "wb");
    for (size_t i = 0; i < lines; ++i) {
        fputs(line[i], o);
        fputs("\r\n", o);
    }
    fclose(o);
    free(line);
    free(text);
}

static void run_del(const struct line *l) {
    char path[4096];
    if (l->count >= 2 && resolve(l->word[1], path, sizeof path)) unlink(path);
}

int main(int argc, char **argv) {
    if (argc != 3 || strcmp(argv[1], "/C") != 0) {
        fprintf(stderr, "mini_interpreter: expected /C and one command line\n");
        return 2;
    }
    struct line l;
    parse(argv[2], &l);
    if (l.count == 0) return 0;
    int out = open_output(l.output);
    if (out < 0) return 1;
    const char *word = l.word[0];
    if (strcasecmp(word, "dir") == 0) run_dir(&l, out);
    else if (strcasecmp(word, "copy") == 0) run_copy(&l, out);
    else if (strcasecmp(word, "sort") == 0) run_sort(&l, out);
    else if (strcasecmp(word, "del") == 0) run_del(&l);
    else return 1;
    return 0;
}
