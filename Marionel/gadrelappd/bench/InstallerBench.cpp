// Package chunks from the phone into the installer: bytes per second of chunk messages of 64 KiB,
// each written to its staging file as it comes, nothing of the package kept in memory; and the
// time from the first chunk of a 20 MB app to its success status (reassembly, extraction and the
// registration included; the registration workspace is the in-process simulated one).
#include <benchmark/benchmark.h>

#include "kestros/install/ArchiveCopier.h"
#include "kestros/install/ApplicationWorkspace.h"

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

// A 20 MB package: a few files of bytes that do not compress, stored, as the phone's zip of a
// built app mostly is.
const kestros::plist::Bytes& twentyMegabytePackage() {
    static const kestros::plist::Bytes zip = [] {
        std::vector<kestros::install::ArchiveEntry> entries{{"Info.plist", false, {'<', 'p', '/', '>'}}};
        uint64_t x = 0x9e3779b97f4a7c15ull;
        for (int f = 0; f < 5; ++f) {
            kestros::plist::Bytes data(4 << 20);
            for (auto& b : data) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                b = uint8_t(x);
            }
            entries.push_back({"Assets/part" + std::to_string(f), false, std::move(data)});
        }
        return kestros::install::makeZip(entries, false);
    }();
    return zip;
}

void BM_FirstChunkToSuccess20MB(benchmark::State& state) {
    auto i = installer();
    auto workspace = std::make_shared<kestros::install::SimulatedApplicationWorkspace>();
    i->setWorkspace(workspace);
    const auto& zip = twentyMegabytePackage();
    constexpr size_t kChunk = 64 * 1024;
    const int64_t total = int64_t((zip.size() + kChunk - 1) / kChunk);
    int run = 0;
    for (auto _ : state) {
        const std::string id = "com.example.bench.twenty" + std::to_string(run++);
        for (int64_t k = 0; k < total; ++k) {
            const size_t from = size_t(k) * kChunk;
            kestros::plist::Bytes bytes(zip.begin() + long(from), zip.begin() + long(std::min(zip.size(), from + kChunk)));
            i->installApplication(Value::dictionary({{"c", "+"}, {"type", "data"}, {"i", id}, {"ii", "bench"},
                                                     {"index", k}, {"total", total}, {"gtotal", total},
                                                     {"siz", int64_t(zip.size())}, {"ank", "Twenty"},
                                                     {"sid", Value::data(std::move(bytes))}}));
        }
        // The final install was queued behind the last chunk; a message that starts nothing waits
        // for it on the installer queue.
        i->installApplication(Value::dictionary({{"c", "+"}, {"type", "data"}, {"i", id + ".none"}, {"index", int64_t(1)}}));
        // What the registry does once the workspace announces the app: status 2 to the phone.
        i->successfullyInstalledApplicationWithIdentifier(id, "bench", "Twenty");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(zip.size()));
    state.counters["installs"] = double(workspace->requests().size());
}
BENCHMARK(BM_FirstChunkToSuccess20MB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
