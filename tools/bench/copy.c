/* tl_bench_copy: the copy references of tools/benchmark.sh. Each mode copies
 * files with read and write calls of 65,536 bytes into a directory that
 * exists, and prints elapsed_us: from its first instruction to the end of its
 * last call, so that its own process start is left out (as the installer's is
 * left out of its install time, which runs from the last key).
 *
 *   tl_bench_copy durable DIR FILE...   each FILE into DIR under its base name;
 *                                       every file fsync'ed before it is closed,
 *                                       then DIR fsync'ed: a copy that is on
 *                                       stable storage when it ends, and waits
 *                                       for no data but its own
 *   tl_bench_copy plain DIR FILE...     the same without any flush
 *   tl_bench_copy region OUT FILE OFFSET
 *                                       the bytes of FILE from OFFSET to its end
 *                                       into the new file OUT, in 16,384-byte
 *                                       reads and writes, no flush
 *
 * Exit status 0, or 1 with a message when a call fails. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static char buffer[65536];

static long long NowUs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

static int Fail(const char* what, const char* name) {
    fprintf(stderr, "tl_bench_copy: %s %s: %s\n", what, name, strerror(errno));
    return 1;
}

/* Copies from in to out in pieces of size bytes; 0, or 1 after a message. */
static int Pump(int in, int out, size_t size, const char* name) {
    for (;;) {
        ssize_t got = read(in, buffer, size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Fail("read", name);
        if (got == 0) return 0;
        for (ssize_t off = 0; off < got;) {
            ssize_t w = write(out, buffer + off, (size_t)(got - off));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return Fail("write", name);
            off += w;
        }
    }
}

static int CopyFiles(int durable, const char* dir, int count, char** files) {
    char path[4096];
    for (int i = 0; i < count; ++i) {
        const char* base = strrchr(files[i], '/');
        base = base ? base + 1 : files[i];
        if (snprintf(path, sizeof path, "%s/%s", dir, base) >= (int)sizeof path) {
            errno = ENAMETOOLONG;
            return Fail("name", base);
        }
        int in = open(files[i], O_RDONLY | O_CLOEXEC);
        if (in < 0) return Fail("open", files[i]);
        int out = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (out < 0) return Fail("create", path);
        if (Pump(in, out, sizeof buffer, files[i])) return 1;
        if (durable && fsync(out) != 0) return Fail("fsync", path);
        close(in);
        if (close(out) != 0) return Fail("close", path);
    }
    if (durable) {
        int d = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d < 0 || fsync(d) != 0) return Fail("fsync", dir);
        close(d);
    }
    return 0;
}

static int CopyRegion(const char* outName, const char* file, const char* offsetText) {
    char* end;
    long long offset = strtoll(offsetText, &end, 10);
    if (*offsetText == 0 || *end != 0 || offset < 0) {
        fprintf(stderr, "tl_bench_copy: bad offset %s\n", offsetText);
        return 1;
    }
    int in = open(file, O_RDONLY | O_CLOEXEC);
    if (in < 0) return Fail("open", file);
    if (lseek(in, (off_t)offset, SEEK_SET) < 0) return Fail("seek", file);
    int out = open(outName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) return Fail("create", outName);
    if (Pump(in, out, 16384, file)) return 1;
    close(in);
    return close(out) != 0 ? Fail("close", outName) : 0;
}

int main(int argc, char** argv) {
    long long start = NowUs();
    int rc;
    if (argc >= 4 && (strcmp(argv[1], "durable") == 0 || strcmp(argv[1], "plain") == 0))
        rc = CopyFiles(argv[1][0] == 'd', argv[2], argc - 3, argv + 3);
    else if (argc == 5 && strcmp(argv[1], "region") == 0)
        rc = CopyRegion(argv[2], argv[3], argv[4]);
    else {
        fputs("usage: tl_bench_copy durable|plain DIR FILE... | region OUT FILE OFFSET\n", stderr);
        return 2;
    }
    if (rc == 0) printf("elapsed_us=%lld\n", NowUs() - start);
    return rc;
}
