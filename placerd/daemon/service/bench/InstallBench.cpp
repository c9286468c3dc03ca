// Installing a signed wrist app of 1,000 files through the whole pipeline (staging, verification
// with sealed resources, containers, the live swap), each run an update over the last one.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "kestros/root/Root.h"
#include "placerd/daemon/service/PLNHelperService.h"
#include "placerd/daemon/service/PLNHelperServiceClient.h"
#include "placerd/daemon/service/PLNInstaller.h"
#include "placerd/daemon/service/tests/ServiceTestSupport.h"

namespace {

using namespace servicetest;

struct Device {
    fs::path root;
    std::optional<cs::Authority> authority;
    std::optional<cs::SigningIdentity> identity;
    Device() {
        char templ[] = "/tmp/install-bench-XXXXXX";
        root = mkdtemp(templ);
        kestros::root::setRoot(root);
        authority = *cs::createAuthority("Bench Authority", false);
        (void)cs::trustAuthority(*authority);
        identity = *cs::issueIdentity(*authority, "CN=Bench Developer");
        PLNHelperServiceClient::setInProcessServiceForTests(std::make_shared<PLNHelperService>());
    }
    ~Device() {
        PLNHelperServiceClient::setInProcessServiceForTests(nullptr);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void BM_InstallThousandFilePackage(benchmark::State& state) {
    static Device* device = new Device;  // leaked: queue threads may still reach it at exit
    AppSpec spec;
    for (int i = 0; i < 999; ++i)
        spec.files.emplace_back("Resources/" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".txt",
                                std::string(512 + i % 97, char('a' + i % 26)));
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::path pkg = kestros::root::path("/var/mobile/Media/Downloads/pkg" + std::to_string(n++));
        makeApp(pkg / "Payload", spec, *device->identity);
        state.ResumeTiming();
        PLNInstaller installer(pkg, PLNValue::dictionary({}), nullptr);
        auto st = installer.performInstallation();
        if (!st) state.SkipWithError(st.error().description().c_str());
    }
    state.counters["files"] = 1000;
}
BENCHMARK(BM_InstallThousandFilePackage)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
BENCHMARK_MAIN();
