// Scanning installed bundles and hashing a large executable.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/security/MachO.h"
#include "placerd/daemon/PLNContainer.h"
#include "placerd/daemon/PLNFilesystemScanner.h"
#include "placerd/daemon/PLNSignatureAgnosticHasher.h"

namespace fs = std::filesystem;
namespace macho = kestros::security::macho;

namespace {

fs::path benchRoot() {
    static fs::path root = [] {
        std::string t = (fs::temp_directory_path() / "placerd-bench-XXXXXX").string();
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
    return root;
}

class Counter : public PLNFilesystemScannerDelegate {
public:
    Status scanExecutableBundle(const std::shared_ptr<PLNExecutableBundle>&, const std::shared_ptr<PLNBundleContainer>&) override {
        n++;
        return {};
    }
    size_t n = 0;
};

void BM_Scan1000InstalledBundles(benchmark::State& state) {
    benchRoot();
    static bool made = false;
    if (!made) {
        macho::SliceSpec spec;
        spec.text.assign(1024, 0x11);
        auto exe = macho::buildSlice(spec);
        for (int i = 0; i < 1000; i++) {
            std::string id = "com.example.app" + std::to_string(i);
            auto c = *PLNBundleContainer::tempAppBundleContainerWithIdentifier(id);
            fs::path b = c->containerURL() / "App.app";
            fs::create_directories(b);
            kestros::plist::writeFile(b / "Info.plist",
                                      PLNValue::dictionary({{"CFBundleIdentifier", PLNValue(id)}, {"CFBundleExecutable", PLNValue("Exe")}}),
                                      kestros::plist::Format::Binary);
            std::ofstream(b / "Exe", std::ios::binary).write(reinterpret_cast<const char*>(exe.data()), std::streamsize(exe.size()));
            (void)c->makeContainerLive();
        }
        made = true;
    }
    for (auto _ : state) {
        auto counter = std::make_shared<Counter>();
        PLNFilesystemScanner s(PLNScanAppBundleContainers);
        s.setDelegate(counter);
        (void)s.performScan();
        if (counter->n != 1000) state.SkipWithError("the scan missed bundles");
    }
}
BENCHMARK(BM_Scan1000InstalledBundles)->Unit(benchmark::kMillisecond);

void BM_Hash50MBExecutable(benchmark::State& state) {
    fs::path p = benchRoot() / "big";
    macho::SliceSpec spec;
    spec.text.assign(50u << 20, 0x5A);
    auto exe = macho::buildSlice(spec);
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(exe.data()), std::streamsize(exe.size()));
    for (auto _ : state) {
        PLNSignatureAgnosticHasher h(p, std::nullopt);
        if (!h.performHash()) state.SkipWithError("hash failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(exe.size()));
}
BENCHMARK(BM_Hash50MBExecutable)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
