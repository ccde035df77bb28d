/* tl_bench_standin: member 1 (TL.EXE) of the benchmark's releases, the program
 * that a fresh install hands over to. It notes when it started and ended and
 * its parent's (the installer's) peak resident size, and ends, so that no
 * product runs in the timing.
 *
 *   TV_BENCH_STANDIN_OUT=FILE tl_bench_standin     writes "START_NS END_NS PEAK_KB"
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static long long NowNs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int main(void) {
    long long start = NowNs();
    const char* out = getenv("TV_BENCH_STANDIN_OUT");
    char path[64], line[256];
    long peak = 0;
    snprintf(path, sizeof path, "/proc/%d/status", (int)getppid());
    FILE* f = fopen(path, "r");
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, "VmHWM:", 6) == 0) peak = strtol(line + 6, NULL, 10);
    if (f) fclose(f);
    if (!out) return 0;
    FILE* o = fopen(out, "w");
    if (!o) return 1;
    fprintf(o, "%lld %lld %ld\n", start, NowNs(), peak);
    return fclose(o) == 0 ? 0 : 1;
}
