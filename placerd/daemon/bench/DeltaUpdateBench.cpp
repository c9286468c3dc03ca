// Applying a BSDIFF40 patch to a 20 MB file through the descriptors the installer uses. Memory
// must not grow with the file: the counter is the growth of the peak resident size over the run.
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "placerd/daemon/DeltaUpdate.h"

namespace {

namespace fs = std::filesystem;

std::string compress(const std::string& in) {
    std::vector<char> out(in.size() + in.size() / 100 + 700);
    unsigned length = unsigned(out.size());
    BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(in.data()), unsigned(in.size()), 9, 0, 0);
    return std::string(out.data(), length);
}

void put(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// 20 MB of old data; the new file changes a few bytes in every 64 KiB and inserts 100 bytes
// after each, as an app update that touches a table and adds a little code would.
struct Fixture {
    fs::path dir, oldPath, patchPath, newPath;
    uint64_t newSize = 0;
    Fixture() {
        char templ[] = "/tmp/delta-bench-XXXXXX";
        dir = mkdtemp(templ);
        oldPath = dir / "old";
        patchPath = dir / "patch";
        newPath = dir / "new";
        const size_t size = 20 << 20, block = 65536;
        std::string old(size, 0);
        std::mt19937 random(7);
        for (auto& c : old) c = char(random());
        std::ofstream(oldPath, std::ios::binary) << old;
        std::string control, diff, extra;
        for (size_t at = 0; at < size; at += block) {
            put(control, block);
            put(control, 100);
            put(control, 0);
            std::string d(block, 0);
            for (size_t i = 0; i < block; i += 4096) d[i] = 1;
            diff += d;
            extra += std::string(100, 'n');
            newSize += block + 100;
        }
        std::string c = compress(control), d = compress(diff), e = compress(extra);
        std::string patch = "BSDIFF40";
        put(patch, c.size());
        put(patch, d.size());
        put(patch, newSize);
        std::ofstream(patchPath, std::ios::binary) << patch << c << d << e;
    }
    ~Fixture() { fs::remove_all(dir); }
};

void BM_PatchTwentyMegabyteFile(benchmark::State& state) {
    Fixture f;
    const long before = peakKilobytes();
    for (auto _ : state) {
        int fd = ::open(f.newPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (delta_update::patch_file(f.oldPath, f.patchPath, fd) != 0) state.SkipWithError("patch failed");
        ::close(fd);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * f.newSize));
    state.counters["peak_growth_kb"] = double(peakKilobytes() - before);
}
BENCHMARK(BM_PatchTwentyMegabyteFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
