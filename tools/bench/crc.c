/* tl_bench_crc: the references of the benchmark's integrity line. Reads the
 * first COVERED bytes of FILE in 16,384-byte reads, as the installer's test
 * reads the release ZIP, and computes over them
 *
 *   tl_bench_crc plain FILE COVERED   one CRC-16 (polynomial 1021h, MSB first)
 *                                     one byte at a time through a table: one
 *                                     plain pass, where the installer's test
 *                                     keeps four check values
 *   tl_bench_crc zlib FILE COVERED    zlib's crc32
 *
 * and prints elapsed_us (from its first instruction to the last value, so that
 * its own process start is left out, as the installer's start is left out of
 * its key-to-verdict time) and value. Exit status 0, 1 when FILE cannot be read
 * as far as COVERED. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

static unsigned char chunk[16384];
static unsigned short table[256];

static long long NowUs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

int main(int argc, char** argv) {
    long long start = NowUs();
    char* end = NULL;
    long long covered = argc == 4 ? strtoll(argv[3], &end, 10) : -1;
    int zlib = argc == 4 && strcmp(argv[1], "zlib") == 0;
    if (argc != 4 || (!zlib && strcmp(argv[1], "plain") != 0) || *end != 0 || covered < 0) {
        fputs("usage: tl_bench_crc plain|zlib FILE COVERED\n", stderr);
        return 2;
    }
    if (!zlib)
        for (unsigned i = 0; i < 256; ++i) {
            unsigned r = i << 8;
            for (int bit = 0; bit < 8; ++bit) r = (r & 0x8000u) ? (r << 1) ^ 0x1021u : r << 1;
            table[i] = (unsigned short)r;
        }
    int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "tl_bench_crc: %s: %s\n", argv[2], strerror(errno));
        return 1;
    }
    unsigned long value = zlib ? crc32(0L, Z_NULL, 0) : 0;
    unsigned reg = 0;
    for (long long left = covered; left > 0;) {
        size_t ask = left < (long long)sizeof chunk ? (size_t)left : sizeof chunk;
        ssize_t got = read(fd, chunk, ask);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            fprintf(stderr, "tl_bench_crc: %s ends before %lld bytes\n", argv[2], covered);
            return 1;
        }
        if (zlib) {
            value = crc32(value, chunk, (uInt)got);
        } else {
            for (ssize_t i = 0; i < got; ++i) reg = (table[(reg >> 8) ^ chunk[i]] ^ (reg << 8)) & 0xFFFFu;
        }
        left -= got;
    }
    close(fd);
    if (!zlib) value = reg;
    long long elapsed = NowUs() - start;
    printf("elapsed_us=%lld value=%08lX\n", elapsed, value);
    return 0;
}
