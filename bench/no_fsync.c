/* Preloaded into the tool for one leg of the benchmark: fsync and fdatasync return at once, so
 * that the difference between the two legs is what flushing the replaced pages costs. */
int fsync(int fd) {
    (void)fd;
    return 0;
}

int fdatasync(int fd) {
    (void)fd;
    return 0;
}
