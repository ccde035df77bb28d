// Times the integrity scan (the four accumulators in one pass per chunk) against
// the plain computation: a C loop written apart from the installer's code
// (plain_crc.c), one byte at a time through a table, four passes over every
// chunk. Both run over the same bytes of a large file in /tmp and must give the
// same four values.
//
//   tl_bench_integrity [megabytes]     (default 100)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "integrity/checks.h"
#include "tools/bench/plain_crc.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The scan fed from the file in chunks, one read call each, as the installer reads it.
struct FileSource {
    int fd;
    uint8_t buffer[tv::kScanChunk];
};

const uint8_t* ReadFile(void* context, uint16_t ask, uint16_t* n) {
    FileSource* s = static_cast<FileSource*>(context);
    ssize_t got = read(s->fd, s->buffer, ask);
    *n = static_cast<uint16_t>(got < 0 ? 0 : got);
    return s->buffer;
}

void Row(const char* what, double mb, double secs, const uint16_t acc[4]) {
    std::printf("%-34s %8.1f %9.3f %10.1f   %04X %04X %04X %04X\n", what, mb, secs, mb / secs, acc[0],
                acc[1], acc[2], acc[3]);
}

}  // namespace

int main(int argc, char** argv) {
    long megabytes = argc > 1 ? std::atol(argv[1]) : 100;
    if (megabytes < 1 || megabytes > 2000) {
        std::fprintf(stderr, "usage: tl_bench_integrity [megabytes 1-2000]\n");
        return 2;
    }
    size_t size = static_cast<size_t>(megabytes) * 1000000u + 7;  // an odd tail on purpose
    std::vector<uint8_t> data(size);
    uint64_t x = 0x9E3779B97F4A7C15u;
    for (auto& b : data) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<uint8_t>(x >> 24);
    }
    char path[] = "/tmp/tl-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        std::perror("mkstemp");
        return 1;
    }
    close(fd);
    std::FILE* out = std::fopen(path, "wb");
    bool written = out && std::fwrite(data.data(), 1, size, out) == size;
    if (out) written = std::fclose(out) == 0 && written;
    if (!written) {
        std::fprintf(stderr, "cannot write %s\n", path);
        std::remove(path);
        return 1;
    }

    double mb = static_cast<double>(size) / 1e6;
    std::printf("%-34s %8s %9s %10s   %s\n", "method", "MB", "seconds", "MB/s", "check values");

    uint16_t plain[4], fast[4], fromFile[4];
    auto t0 = std::chrono::steady_clock::now();
    PlainChecks(data.data(), size, plain);
    double plainSecs = Seconds(t0);
    Row("plain: 4 passes of a C loop", mb, plainSecs, plain);

    t0 = std::chrono::steady_clock::now();
    tv::ComputeChecks(data.data(), static_cast<int32_t>(size), fast);
    double fastSecs = Seconds(t0);
    Row("scan: one pass per chunk, memory", mb, fastSecs, fast);

    FileSource source;
    source.fd = open(path, O_RDONLY);
    tv::ChunkSource chunks = {ReadFile, nullptr, &source};
    t0 = std::chrono::steady_clock::now();
    bool complete = source.fd >= 0 && tv::ScanChecks(chunks, static_cast<int32_t>(size), fromFile);
    double fileSecs = Seconds(t0);
    if (source.fd >= 0) close(source.fd);
    std::remove(path);
    Row("scan: from the file in chunks", mb, fileSecs, fromFile);

    bool same = complete;
    for (int k = 0; k < 4; ++k) same = same && plain[k] == fast[k] && plain[k] == fromFile[k];
    std::printf("\nspeed-up of the scan over the plain passes: %.1fx\n", plainSecs / fastSecs);
    std::printf("results %s\n", same ? "identical" : "DIFFER");
    return same ? 0 : 1;
}
