// The carrier-bundle files the daemon reads: the first byte picks which file the rest becomes,
// the others stay as the seed bundle has them.
//   0  carrier.plist of the carrier bundle (settings, table choice, SaveICCIDToCache)
//   1  the CDMA 1x SID table the bundle names
//   2  the equivalent-bundle table the bundle names
//   3  the ICCID cache
// Every file is read through the code paths that use it; a bad file is a logged miss.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Telvane/Source/CarrierBundles/BundleTableLookups.h"
#include "Telvane/Source/CarrierBundles/BundleTables.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleCacheUtil.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/fuzz/FuzzDevice.h"
#include "kestros/plist/Serialization.h"

namespace {

using kestros::plist::Value;
namespace fs = std::filesystem;

constexpr const char* kSidFile = "sid.txt";
constexpr const char* kEquivalentFile = "equivalent.txt";

// A bundle that names both tables, so that the table paths resolve when the plist is not fuzzed.
const Value& seedCarrierPlist() {
    static const Value v = Value::dictionary({
        {"SIDTableFileName", kSidFile},
        {"SIDTableVersion", "2.1"},
        {"EquivalentBundleTableFileName", kEquivalentFile},
        {"EquivalentBundleTableVersion", "1"},
        {"SaveICCIDToCache", true},
        {"com.quillon.voicemail.imap", Value::dictionary({{"BeaconAddress", "beacon@example.net"}})},
    });
    return v;
}

void writeSeedBundle(telvane::fuzz::FuzzDevice& device, const fs::path& carrier, const fs::path& fallback) {
    std::error_code ec;
    fs::remove_all(carrier, ec);
    fs::remove_all(fallback, ec);
    fs::create_directories(carrier, ec);
    fs::create_directories(fallback, ec);
    writeDictionaryToFile(&seedCarrierPlist(), (carrier / "carrier.plist").string());
    const Value fallbackPlist = Value::dictionary({{"SIDTableFileName", kSidFile}, {"SIDTableVersion", "2.0"}});
    writeDictionaryToFile(&fallbackPlist, (fallback / "carrier.plist").string());
    device.writeFile(carrier / kSidFile, std::string("version 1\n4113|Carrier_US, Other_US\n7|One\n"));
    device.writeFile(fallback / kSidFile, std::string("version 1\n4113|Default_US\n"));
    device.writeFile(carrier / kEquivalentFile, std::string("version 1\n310410|Carrier_US\n"));
}

// Bundle matching as the handler would answer it: any name of letters and "_" is a bundle.
BundleTableLookups::Hooks hooks() {
    BundleTableLookups::Hooks h;
    h.parseCarrierBundleName = [](const std::string& name) -> std::optional<Value> {
        if (name.empty() || name.size() > 64) return std::nullopt;
        return Value::dictionary({{"Name", name}});
    };
    h.lookupBundle = [](int, const Value& matching) -> std::string {
        auto name = matching.getString("Name");
        return name ? *name + ".bundle" : std::string("Unknown.bundle");
    };
    return h;
}

void readCarrierSettings() {
    auto settings = getCarrierSettings();
    for (const char* key : {"SIDTableFileName", "SIDTableVersion", "SaveICCIDToCache", "Missing"})
        (void)settings->copyValue(kCarrierBundleDomain, key, Value("default"), false);
    (void)settings->CopyValueFromBundleForKeyHierarchyWithDefault(
        kCarrierBundleDomain, {"com.quillon.voicemail.imap", "BeaconAddress"}, std::nullopt, false);
    (void)settings->CopyValueFromBundleForKeyHierarchyWithDefault(kCarrierBundleDomain, {"a", "b", "c"},
                                                                  Value(int64_t(1)), false);
    (void)copyCarrierSettingsString();
}

void lookUpTables(const fs::path& carrier) {
    BundleTableLookups lookups(hooks());
    lookups.setSidTablePath();
    lookups.setEquivalentBundleTablePath();
    for (uint16_t sid : {uint16_t(0), uint16_t(7), uint16_t(4113), uint16_t(65535)}) {
        Cdma1xCell cell;
        cell.sid = sid;
        (void)lookups.lookupSidTable(cell);
        (void)lookups.updateCdma1xNetworkInfo(cell);
    }
    (void)lookups.lookupEquivalentTable(MCCAndMNC::fromPlmn("310410"));
    (void)lookups.lookupEquivalentTable(MCCAndMNC::fromPlmn("001"));

    SidTableCache cache;
    cache.setPath((carrier / kSidFile).string());
    (void)cache.lookup(4113);
    (void)cache.lookup(0);
    (void)loadEquivalentTableFrom_sync((carrier / kEquivalentFile).string());
}

void useIccidCache(const fs::path& carrier) {
    (void)CarrierBundleCacheUtil::shouldSaveIccid((carrier / "carrier.plist").string());
    CarrierBundleCacheUtil util("8901410321111851072", "com.example.carrier");
    (void)util.containsEntry();
    (void)util.containsBundle();
    util.addEntry();
    util.removeBundleEntries();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    auto& device = telvane::fuzz::FuzzDevice::instance();
    const fs::path carrier = CarrierBundleHandler::instance().getCarrierBundleDirectory();
    const fs::path fallback = CarrierBundleHandler::instance().getDefaultBundleDirectory();
    writeSeedBundle(device, carrier, fallback);
    std::error_code ec;
    fs::remove_all(CarrierBundleCacheUtil::cacheFolder(), ec);

    const uint8_t kind = data[0] % 4;
    const uint8_t* body = data + 1;
    const size_t bodySize = size - 1;
    switch (kind) {
        case 0:
            device.writeFile(carrier / "carrier.plist", body, bodySize);
            break;
        case 1:
            device.writeFile(carrier / kSidFile, body, bodySize);
            break;
        case 2:
            device.writeFile(carrier / kEquivalentFile, body, bodySize);
            break;
        case 3:
            device.writeFile(fs::path(CarrierBundleCacheUtil::cacheFilePath()), body, bodySize);
            break;
    }
    (void)readPlistDictionaryFile((carrier / "carrier.plist").string());
    readCarrierSettings();
    lookUpTables(carrier);
    if (kind == 0 || kind == 3) useIccidCache(carrier);
    device.drain();
    return 0;
}
