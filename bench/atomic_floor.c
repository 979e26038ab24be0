/* The least any tool has to do to publish pages without ever leaving one half-written: for each
   page named in LIST (one name per line), a copy of the page with a footer goes to a new file that
   is renamed over the page, and a new image page "!!<page>" is written the same way. With
   "fsync", each replaced page is flushed before its rename.

       atomic_floor LIST [fsync]

   No scanning, no work files, no listing: the file-system work that the safe replacement of a page
   costs, to hold the tool's time against. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char footer[] = "<hr><small>Bilder: <a href=\"!!x.htm\">hier</a></small></html>\r\n";

static int publish(const char *target, int source, const char *tail, size_t tail_length,
                   int flush) {
    char temporary[4200];
    snprintf(temporary, sizeof temporary, ".floor-%s", target);
    int out = open(temporary, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (out < 0) return -1;
    if (source >= 0) {
        struct stat status;
        if (fstat(source, &status) != 0) return -1;
        off_t left = status.st_size;
        while (left > 0) {
            ssize_t moved = copy_file_range(source, NULL, out, NULL, (size_t)left, 0);
            if (moved <= 0) return -1;
            left -= moved;
        }
    }
    if (write(out, tail, tail_length) != (ssize_t)tail_length) return -1;
    if (flush && fsync(out) != 0) return -1;
    if (close(out) != 0) return -1;
    return rename(temporary, target);
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: atomic_floor LIST [fsync]\n");
        return 2;
    }
    FILE *list = fopen(argv[1], "r");
    if (list == NULL) {
        perror(argv[1]);
        return 1;
    }
    const int flush = argc > 2 && strcmp(argv[2], "fsync") == 0;
    static char image_page_body[4096];
    memset(image_page_body, 'x', sizeof image_page_body);
    char name[4096], image_page[4200];
    while (fgets(name, sizeof name, list)) {
        name[strcspn(name, "\n")] = 0;
        int page = open(name, O_RDONLY);
        if (page < 0 || publish(name, page, footer, sizeof footer - 1, flush) != 0) {
            perror(name);
            return 1;
        }
        close(page);
        snprintf(image_page, sizeof image_page, "!!%s", name);
        if (publish(image_page, -1, image_page_body, sizeof image_page_body, 0) != 0) {
            perror(image_page);
            return 1;
        }
    }
    return 0;
}
