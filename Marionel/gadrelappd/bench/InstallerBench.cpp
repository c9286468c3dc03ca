// Package chunks from the phone into the installer: bytes per second of chunk messages of 64 KiB,
// each written to its staging file as it comes, nothing of the package kept in memory.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "Marionel/gadrelappd/MRNGadrelAppInstaller.h"
#include "kestros/install/PurgeableSpace.h"
#include "kestros/log/Log.h"
#include "kestros/root/Root.h"

namespace fs = std::filesystem;
using kestros::plist::Value;

namespace {

std::shared_ptr<marionel::MRNGadrelAppInstaller> installer() {
    static std::shared_ptr<marionel::MRNGadrelAppInstaller> made = [] {
        static fs::path root = [] {
            std::string t = (fs::temp_directory_path() / "gadrelappd-bench-XXXXXX").string();
            if (!mkdtemp(t.data())) abort();
            kestros::root::setRoot(t);
            kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kErr));
            return fs::path(t);
        }();
        static struct Remover {
            fs::path p;
            ~Remover() {
                std::error_code ec;
                fs::remove_all(p, ec);
            }
        } remover{root};
        kestros::install::PurgeableSpace::setForTesting(true, int64_t(1) << 40);
        auto i = marionel::MRNGadrelAppInstaller::sharedInstance();
        i->setWorkspace(std::make_shared<kestros::install::SimulatedApplicationWorkspace>());
        return i;
    }();
    return made;
}

Value chunk(int64_t index, int64_t total, const kestros::plist::Bytes& bytes) {
    // No display name: no placeholder, so the chunk path alone is measured.
    return Value::dictionary({{"c", "+"},
                              {"type", "data"},
                              {"i", "com.example.bench.watch"},
                              {"ii", "bench"},
                              {"index", index},
                              {"total", total},
                              {"gtotal", total},
                              {"sid", Value::data(bytes)}});
}

void BM_ChunkIngest64KiB(benchmark::State& state) {
    auto i = installer();
    const kestros::plist::Bytes bytes(64 * 1024, 0x5a);
    int64_t index = 0;
    // A total never reached: every message is one more chunk of the same install.
    for (auto _ : state) i->installApplication(chunk(index++ % 4096, marionel::kMRNInstallMaxChunks, bytes));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_ChunkIngest64KiB);

}  // namespace

BENCHMARK_MAIN();
