// The replay driver for builds without libFuzzer: runs every file of the given
// folders (and any files given directly) through LLVMFuzzerTestOneInput, in name
// order, so that the seed corpus and the kept findings run in every build.
//   NAME_fuzz DIR|FILE...
// Exit status 0 when every input ran; a finding aborts the program; 1 when no
// input was found at all (a replay of nothing proves nothing).
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool ReadFile(const std::string& path, std::vector<uint8_t>& out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
    return true;
}

// The regular files of dir (not hidden), sorted; dir itself when it is a file.
std::vector<std::string> Inputs(const std::string& path) {
    std::vector<std::string> files;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return files;
    if (!S_ISDIR(st.st_mode)) {
        files.push_back(path);
        return files;
    }
    if (DIR* d = opendir(path.c_str())) {
        while (struct dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string f = path + "/" + e->d_name;
            if (stat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(f);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    // The inputs are listed before the first one runs: targets change the
    // working directory.
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        char real[4096];
        if (!realpath(argv[i], real)) continue;
        for (const std::string& f : Inputs(real)) files.push_back(f);
    }
    int ran = 0;
    std::vector<uint8_t> data;
    {
        for (const std::string& f : files) {
            if (!ReadFile(f, data)) {
                fprintf(stderr, "%s: cannot read\n", f.c_str());
                return 1;
            }
            fprintf(stderr, "running %s (%zu bytes)\n", f.c_str(), data.size());
            LLVMFuzzerTestOneInput(data.data(), data.size());
            ++ran;
        }
    }
    fprintf(stderr, "%d inputs ran\n", ran);
    return ran > 0 ? 0 : 1;
}
