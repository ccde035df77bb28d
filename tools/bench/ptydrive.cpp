// tl_bench_pty: runs programs for tools/benchmark.sh as a user's run meets them.
//
//   tl_bench_pty install [--dir DIR] [--env NAME=VALUE]... [--hold MS] [--key BYTES]...
//                        [--before-last COMMAND] --last BYTES [--standin-out FILE]
//                        -- PROGRAM [ARGS]...
//       Starts PROGRAM on a new pseudo-terminal of 80 x 25 (its controlling
//       terminal), in DIR, with only the given environment. Reads everything it
//       writes. Once the first screen stands (output came and then nothing for
//       50 ms) it waits MS more milliseconds (--hold, still reading). Each --key
//       is sent once the screen stands, and --last the same way, after the shell
//       command of --before-last (if any) has run to its end; then it waits for
//       the exit. Prints one line of NAME=VALUE pairs: first_screen_us (from
//       before the start to the last byte of the first screen), key_us (for each
//       --key, from its sending to the last byte of the screen it brought, comma
//       separated), last_key_to_exit_us, output_bytes, status, hold_from_ns and
//       hold_to_ns and last_key_ns (CLOCK_REALTIME, the clock of strace -ttt),
//       and from the hand-over's stand-in (its FILE) child_run_us (its own start
//       to its end) and peak_kb (the installer's VmHWM as the stand-in read it).
//
//   tl_bench_pty time PROGRAM [ARGS]... [--then PROGRAM [ARGS]...]...
//       Runs the commands one after the other and prints elapsed_us, from before
//       the first start to the last one's exit.
//
//   tl_bench_pty standin-start STANDIN RUNS
//       Starts the stand-in RUNS times as the installer would and prints
//       start_us: the median time from before its start to its first
//       instruction, so that the whole hand-over child can be left out.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr int kQuietMs = 50;        // a screen stands when this long passes without output
constexpr int kGiveUpMs = 120000;   // no run of the benchmark takes this long

int64_t RealNs() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t NowUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

[[noreturn]] void Die(const char* what) {
    fprintf(stderr, "tl_bench_pty: %s: %s\n", what, errno ? strerror(errno) : "failed");
    exit(1);
}

// Waits for pid; returns its status as a shell reports it.
int Reap(pid_t pid) {
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) Die("waitpid");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// ---- install ------------------------------------------------------------------

struct Run {
    int master = -1;
    int pidfd = -1;
    pid_t pid = -1;
    bool exited = false;
    bool closed = false;       // the terminal's other side is gone
    int64_t bytes = 0;
    int64_t lastOutputUs = 0;  // when the last output came
};

// Reads what the program wrote, waiting up to waitMs; notes its exit.
void Pump(Run& r, int waitMs) {
    pollfd pf[2] = {{r.closed ? -1 : r.master, POLLIN, 0}, {r.exited ? -1 : r.pidfd, POLLIN, 0}};
    int n = poll(pf, 2, waitMs);
    if (n < 0 && errno != EINTR) Die("poll");
    if (n <= 0) return;
    if (pf[1].revents & POLLIN) r.exited = true;
    if (pf[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[65536];
        ssize_t got = read(r.master, buf, sizeof buf);
        if (got > 0) {
            r.bytes += got;
            r.lastOutputUs = NowUs();
        } else if (got == 0 || errno == EIO) {
            r.closed = true;
        }
    }
}

// Waits until output has come after since and then stopped for kQuietMs.
void AwaitScreen(Run& r, int64_t since) {
    int64_t giveUp = NowUs() + kGiveUpMs * 1000LL;
    while (!r.exited) {
        int64_t now = NowUs();
        if (now > giveUp) {
            errno = 0;
            Die("the screen did not stand");
        }
        if (r.lastOutputUs > since && now - r.lastOutputUs >= kQuietMs * 1000LL) return;
        Pump(r, 5);
    }
    errno = 0;
    Die("the program ended before its next screen");
}

void SendAll(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t w = write(fd, s.data() + off, s.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) Die("write to the terminal");
        off += static_cast<size_t>(w);
    }
}

int Install(int argc, char** argv) {
    std::string dir = ".", last, standinOut, beforeLast;
    std::vector<std::string> env, keys;
    int holdMs = 0;
    int i = 2;
    for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        std::string opt = argv[i];
        if (i + 1 >= argc) Die(("missing value of " + opt).c_str());
        if (opt == "--dir") dir = argv[++i];
        else if (opt == "--env") env.push_back(argv[++i]);
        else if (opt == "--key") keys.push_back(argv[++i]);
        else if (opt == "--last") last = argv[++i];
        else if (opt == "--standin-out") standinOut = argv[++i];
        else if (opt == "--before-last") beforeLast = argv[++i];
        else if (opt == "--hold") holdMs = atoi(argv[++i]);
        else Die(("unknown option " + opt).c_str());
    }
    if (i + 1 >= argc || last.empty()) {
        errno = 0;
        Die("usage: install [options] --last BYTES -- PROGRAM [ARGS]...");
    }
    char** programArgv = argv + i + 1;
    const char* program = programArgv[0];
    if (!standinOut.empty()) unlink(standinOut.c_str());

    Run r;
    winsize ws = {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    int64_t startUs = NowUs();
    r.pid = forkpty(&r.master, nullptr, nullptr, &ws);
    if (r.pid < 0) Die("forkpty");
    if (r.pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        clearenv();
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        execv(program, programArgv);
        _exit(127);
    }
    r.pidfd = static_cast<int>(syscall(SYS_pidfd_open, r.pid, 0));
    if (r.pidfd < 0) Die("pidfd_open");

    AwaitScreen(r, startUs);
    int64_t firstScreenUs = r.lastOutputUs - startUs;
    int64_t holdFromNs = RealNs();
    for (int64_t holdEnd = NowUs() + holdMs * 1000LL; NowUs() < holdEnd && !r.exited;)
        Pump(r, static_cast<int>((holdEnd - NowUs()) / 1000) + 1);
    int64_t holdToNs = RealNs();
    std::string keyUs;
    for (const std::string& k : keys) {
        int64_t sent = NowUs();
        SendAll(r.master, k);
        AwaitScreen(r, sent);
        keyUs += (keyUs.empty() ? "" : ",") + std::to_string(r.lastOutputUs - sent);
    }
    if (!beforeLast.empty()) {
        pid_t helper = fork();
        if (helper < 0) Die("fork");
        if (helper == 0) {
            execl("/bin/sh", "sh", "-c", beforeLast.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (Reap(helper) != 0) {
            errno = 0;
            Die("the --before-last command failed");
        }
        Pump(r, 0);
    }
    int64_t lastKeyNs = RealNs();
    int64_t lastKeyUs = NowUs();
    SendAll(r.master, last);
    while (!r.exited) Pump(r, 1000);
    int64_t exitUs = NowUs();
    int status = Reap(r.pid);
    while (!r.closed) Pump(r, 100);  // whatever is still on its way

    long long childStartNs = 0, childEndNs = 0;
    long peakKb = 0;
    if (!standinOut.empty()) {
        FILE* f = fopen(standinOut.c_str(), "r");
        if (!f || fscanf(f, "%lld %lld %ld", &childStartNs, &childEndNs, &peakKb) != 3) {
            errno = 0;
            Die("the stand-in left no notes: no hand-over");
        }
        fclose(f);
    }
    printf("first_screen_us=%lld key_us=%s last_key_to_exit_us=%lld child_run_us=%lld output_bytes=%lld "
           "peak_kb=%ld status=%d hold_from_ns=%lld hold_to_ns=%lld last_key_ns=%lld\n",
           static_cast<long long>(firstScreenUs), keyUs.empty() ? "-" : keyUs.c_str(),
           static_cast<long long>(exitUs - lastKeyUs), (childEndNs - childStartNs) / 1000,
           static_cast<long long>(r.bytes), peakKb, status, static_cast<long long>(holdFromNs),
           static_cast<long long>(holdToNs), static_cast<long long>(lastKeyNs));
    return 0;
}

// ---- time --------------------------------------------------------------------

int Time(int argc, char** argv) {
    int64_t start = NowUs();
    for (int i = 2; i < argc;) {
        int end = i;
        while (end < argc && strcmp(argv[end], "--then") != 0) ++end;
        argv[end < argc ? end : argc] = nullptr;
        pid_t pid = fork();
        if (pid < 0) Die("fork");
        if (pid == 0) {
            execvp(argv[i], argv + i);
            _exit(127);
        }
        int status = Reap(pid);
        if (status != 0) {
            fprintf(stderr, "tl_bench_pty: %s ended with %d\n", argv[i], status);
            return 1;
        }
        i = end + 1;
    }
    printf("elapsed_us=%lld\n", static_cast<long long>(NowUs() - start));
    return 0;
}

// ---- standin-start -----------------------------------------------------------

int StandinStart(int argc, char** argv) {
    if (argc != 4) {
        errno = 0;
        Die("usage: standin-start STANDIN RUNS");
    }
    int runs = atoi(argv[3]);
    char out[] = "/tmp/tl-bench-standin-XXXXXX";
    int fd = mkstemp(out);
    if (fd < 0) Die("mkstemp");
    close(fd);
    std::vector<int64_t> starts;
    for (int k = 0; k < runs; ++k) {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        long long before = static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
        pid_t pid = fork();
        if (pid < 0) Die("fork");
        if (pid == 0) {
            setenv("TV_BENCH_STANDIN_OUT", out, 1);
            execl(argv[2], argv[2], static_cast<char*>(nullptr));
            _exit(127);
        }
        Reap(pid);
        long long s = 0, e = 0;
        long peak = 0;
        FILE* f = fopen(out, "r");
        if (!f || fscanf(f, "%lld %lld %ld", &s, &e, &peak) != 3) Die("the stand-in left no notes");
        fclose(f);
        starts.push_back((s - before) / 1000);
    }
    unlink(out);
    std::sort(starts.begin(), starts.end());
    printf("start_us=%lld\n", static_cast<long long>(starts[starts.size() / 2]));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "install") return Install(argc, argv);
    if (mode == "time" && argc > 2) return Time(argc, argv);
    if (mode == "standin-start") return StandinStart(argc, argv);
    fprintf(stderr, "usage: tl_bench_pty install|time|standin-start ...\n");
    return 2;
}
