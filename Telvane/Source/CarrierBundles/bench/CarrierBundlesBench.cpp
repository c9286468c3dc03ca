// The daemon's hottest carrier read (a key with the default-bundle fall-back, asked from a
// foreign queue with five loaded carrier files), the same read of a domain not loaded (through
// mobile's preference link, judged each time), and matching all five bundle types against 2,000
// system and 20 user bundles.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Telvane/Source/CarrierBundles/CarrierBundleFiles.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleManager.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/security/FolderSignature.h"

namespace fs = std::filesystem;
namespace plist = kestros::plist;

namespace {

void makeRoot() {
    static bool made = false;
    if (made) return;
    made = true;
    char dir[] = "/tmp/cb-bench-XXXXXX";
    kestros::root::setRoot(::mkdtemp(dir));
}

void BM_CopyValueFromBundleWithDefault(benchmark::State& state) {
    makeRoot();
    auto settings = CarrierSettings::create();
    const char* domains[] = {kCarrierBundleDomain, kCarrier2BundleDomain, kOperatorBundleDomain,
                             kDefaultCarrierBundleDomain, kBootstrapBundleDomain};
    for (int i = 0; i < 5; ++i) {
        plist::Dictionary d;
        for (int k = 0; k < 200; ++k) d.set("Key" + std::to_string(k), plist::Value(k));
        if (i == 3) d.set("OnlyDefault", plist::Value("d"));
        const std::string path = kestros::root::path("/carrier" + std::to_string(i) + ".plist").string();
        (void)plist::writeFile(path, d.freeze(), plist::Format::Binary);
        settings->reloadPreferences(domains[i], path);
    }
    settings->flush();
    for (auto _ : state) {
        benchmark::DoNotOptimize(settings->CopyValueFromBundleWithDefault(kCarrierBundleDomain, "OnlyDefault",
                                                                          std::nullopt, false));
    }
}
BENCHMARK(BM_CopyValueFromBundleWithDefault);

void BM_CopyValueOfADomainNotLoaded(benchmark::State& state) {
    makeRoot();
    auto settings = CarrierSettings::create();
    plist::Dictionary d;
    for (int k = 0; k < 200; ++k) d.set("Key" + std::to_string(k), plist::Value(k));
    const std::string path = kestros::root::path("/operator.plist").string();
    (void)plist::writeFile(path, d.freeze(), plist::Format::Binary);
    auto link = kestros::prefs::domainPath(kOperatorBundleDomain, "mobile", kestros::prefs::kAnyHost);
    if (!link.ok()) {
        state.SkipWithError("no preference path");
        return;
    }
    std::error_code ec;
    fs::create_directories(link->parent_path(), ec);
    fs::remove(*link, ec);
    fs::create_symlink(path, *link, ec);
    // A file changed within the settle time is parsed on every read; the daemon's are older.
    std::this_thread::sleep_for(std::chrono::nanoseconds(TrustedCarrierFileCache::kSettleNanoseconds) +
                                std::chrono::milliseconds(50));
    for (auto _ : state)
        benchmark::DoNotOptimize(settings->CopyPreferenceValue(kOperatorBundleDomain, "Key100", false));
    state.counters["parses"] = static_cast<double>(settings->carrierFileParses());
}
BENCHMARK(BM_CopyValueOfADomainNotLoaded);

void BM_MatchAllTypes(benchmark::State& state) {
    makeRoot();
    const auto key = *kestros::security::Key::generateRsa(2048);
    (void)kestros::security::folder::trustKey("CarrierBundleSigners", "bench", key);
    auto make = [&](const std::string& location, const std::string& name, bool sign) {
        const fs::path dir = fs::path(location) / name;
        fs::create_directories(dir);
        (void)plist::writeFile(dir / "Info.plist",
                               plist::Value::dictionary({{"CFBundleIdentifier", plist::Value("com.b." + name)},
                                                         {"CFBundleVersion", "1.0"}}),
                               plist::Format::Xml);
        (void)plist::writeFile(dir / "carrier.plist", plist::Value::dictionary({{"k", 1}}), plist::Format::Xml);
        if (sign) (void)kestros::security::folder::sign(dir, key);
    };
    const std::string system = CarrierBundleManager::systemLocationPath();
    const std::string user = CarrierBundleManager::userLocationPath();
    static bool filled = false;
    if (!filled) {
        filled = true;
        for (int i = 0; i < 2000; ++i) make(system, std::to_string(310000 + i), false);
        make(system, "Default.bundle", true);
        make(system, "Unknown.bundle", true);
        for (int i = 0; i < 20; ++i) make(user, std::to_string(311000 + i), true);
    }
    setMobileFileOpsForTesting(makeDeviceRootFileOps());
    CarrierBundleManager manager;
    manager.initialize();
    const plist::Value sim = plist::Value::dictionary(
        {{"InternationalMobileSubscriberIdentity", "311010123456789"}, {"IntegratedCircuitCardIdentity", "8901"}});
    for (auto _ : state) {
        for (BundleType t : {BundleType::kDefault, BundleType::kCarrier, BundleType::kCarrier_2, BundleType::kOperator,
                             BundleType::kBootstrap})
            benchmark::DoNotOptimize(manager.lookupBundle(t, t == BundleType::kDefault
                                                                 ? plist::Value::dictionary(
                                                                       {{"InternationalMobileSubscriberIdentity", "Default.bundle"}})
                                                                 : sim));
    }
}
BENCHMARK(BM_MatchAllTypes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
