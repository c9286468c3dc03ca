// The data contexts' measured paths: a full rebuild of the APN list (every connection type
// against every store, under the configuration's mutex, on each technology change), a
// collocation's state post when the record equals the cached one, and a host interface's IPv4
// bring-up and take-down with its dynamic-store writes.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>

#include "QRM/Modules/Data/APNRecord.h"
#include "QRM/Modules/Data/DataCollocation.h"
#include "Telvane/Source/KernixPDPManager/KernixPDPConfig.h"
#include "Telvane/Source/KernixPDPManager/KernixPDPManager.h"
#include "kestros/base/Singleton.h"
#include "kestros/root/Root.h"

namespace {

struct TemporaryRoot {
    std::string path;
    TemporaryRoot() {
        path = (std::filesystem::temp_directory_path() / "dctx-bench-XXXXXX").string();
        if (mkdtemp(path.data())) kestros::root::setRoot(path);
        else path.clear();
    }
    ~TemporaryRoot() {
        kestros::resetSingletonsForTests();
        if (!path.empty()) std::filesystem::remove_all(path);
        kestros::root::setRoot({});
    }
};

// A record in every store for every type, so each lookup walks the whole precedence.
struct FullSources : KernixAPNSources {
    std::optional<APNInfo> make(APNInfo::Source source, uint32_t mask) {
        return apn::fromDictionary(source, kestros::plist::Value::dictionary({{"apn", kestros::plist::Value("apn" + std::to_string(mask))}}), 0);
    }
    std::optional<APNInfo> carrierBundle(uint32_t m, uint32_t, bool) override { return make(APNInfo::kCB, m); }
    std::optional<APNInfo> euLocalBreakOut(uint32_t, uint32_t, bool) override { return std::nullopt; }
    std::optional<APNInfo> user(uint32_t, uint32_t, const std::optional<APNInfo>&, bool) override { return std::nullopt; }
    std::optional<APNInfo> cellProfile(uint32_t, uint32_t) override { return std::nullopt; }
    std::optional<APNInfo> deviceManagement(uint32_t m, uint32_t, const APNInfo&) override { return make(APNInfo::kOMA, m); }
    std::optional<APNInfo> wifiPath(uint32_t, uint32_t) override { return std::nullopt; }
    bool allowsWirelessModem() override { return true; }
    bool naiSelectionAllowed() override { return false; }
    uint32_t defaultTechnology() override { return 4; }
};

void BM_FullReconfigure(benchmark::State& state) {
    TemporaryRoot root;
    KernixPDPConfig::setSourcesForTesting(std::make_shared<FullSources>());
    KernixPDPConfig& config = KernixPDPConfig::instance();
    for (auto _ : state) benchmark::DoNotOptimize(config.reconfigure(4, true));
}
BENCHMARK(BM_FullReconfigure);

struct ActiveContext : DataCollocationObserver {
    std::string getName() const override { return "bench"; }
    DataContextType getDataContextType() const override { return kDataContextTech; }
    DataContextState getDataContextState(int32_t) const override { return kDataContextStateActive; }
    uint32_t getConnectionMask() const override { return 1; }
    DataProtocolFamily getActiveFamilies() const override { return kDataProtocolFamilyIPv4; }
    std::string getIPAddress(int32_t) const override { return "10.0.0.2"; }
    std::string getDNS(int) const override { return ""; }
    bool isAsserted() const override { return true; }
    void handOverToOther(int32_t, bool) override {}
    bool deactivateDataContext(int32_t, DataContextDeactivateReason, const std::string&) override { return false; }
};

void BM_StatePostCacheHit(benchmark::State& state) {
    TemporaryRoot root;
    auto collocation = std::make_shared<NoBBDataCollocation>(0, kestros::dispatch::Queue::createSerial("bench"));
    ActiveContext context;
    collocation->registerObserver(&context);
    collocation->postPdpContextStateChangeNotification("bench", false, false);
    for (auto _ : state) collocation->postPdpContextStateChangeNotification("bench", false, false);
    collocation->unregisterObserver(&context);
}
BENCHMARK(BM_StatePostCacheHit);

// The helper answers at once; the store and the preferences are the stand-ins'.
struct InstantHelper : PDPHostPlatform {
    bool helperAvailable() override { return true; }
    int32_t configureInterfaceUp(int32_t, uint32_t, uint32_t, int32_t) override { return 0; }
    int32_t configureInterfaceDown(int32_t, uint32_t) override { return 0; }
    std::optional<kestros::plist::Value> carrierValue(const std::string&) override { return std::nullopt; }
    std::optional<std::string> dnsOverride(int) override { return std::nullopt; }
    std::optional<Counters> interfaceCounters(const std::string&) override { return std::nullopt; }
};

void BM_IPv4BringUpAndDown(benchmark::State& state) {
    TemporaryRoot root;
    KernixPDPConfig::setSourcesForTesting(std::make_shared<FullSources>());
    PDPHostPlatform::setForTesting(std::make_shared<InstantHelper>());
    {
        KernixPDPManager manager(true, 0);
        const QRMPacketAddress address("10.0.0.2"), dns1("8.8.8.8"), dns2("8.8.4.4");
        for (auto _ : state) {
            benchmark::DoNotOptimize(manager.goOnline(address, dns1, dns2, kDataConnectionFamilyIPv4, 0));
            manager.goOffline(kDataConnectionFamilyIPv4);
        }
    }
    PDPHostPlatform::setForTesting(nullptr);
}
BENCHMARK(BM_IPv4BringUpAndDown);

}  // namespace

BENCHMARK_MAIN();
