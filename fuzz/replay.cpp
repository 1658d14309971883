// Runs the fuzzer's entry point once over each file given (or each file of each directory
// given), as a plain program: the seed corpus as a regression test in builds without libFuzzer,
// and a crash or leak a campaign found, under a debugger if need be. The last line gives the
// rate and the slowest input (the first one also pays for the bed's set-up).
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv) {
    // The server changes its working directory: every path is made absolute first.
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; i++) {
        std::error_code ec;
        std::filesystem::path p = std::filesystem::absolute(argv[i], ec);
        if (std::filesystem::is_directory(p, ec)) {
            for (const auto &e : std::filesystem::directory_iterator(p, ec))
                if (e.is_regular_file())
                    files.push_back(e.path());
        } else
            files.push_back(p);
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        fprintf(stderr, "no inputs\n");
        return 2;
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration total{}, slowest{};
    std::filesystem::path slow;
    for (const auto &f : files) {
        std::ifstream in(f, std::ios::binary);
        if (!in) {
            fprintf(stderr, "%s: cannot read\n", f.c_str());
            return 2;
        }
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        Clock::time_point t0 = Clock::now();
        LLVMFuzzerTestOneInput(data.data(), data.size());
        Clock::duration d = Clock::now() - t0;
        total += d;
        if (&f != &files.front() && d > slowest) {
            slowest = d;
            slow = f;
        }
    }
    using us = std::chrono::microseconds;
    double secs = double(std::chrono::duration_cast<us>(total).count()) / 1e6;
    printf("%zu inputs replayed in %.3f s", files.size(), secs);
    if (files.size() > 1)
        printf(", slowest after the first %.3f ms (%s)",
               double(std::chrono::duration_cast<us>(slowest).count()) / 1e3,
               slow.filename().c_str());
    printf("\n");
    return 0;
}
