// The persistent-property file ("qrmdata") as found on disk: whatever it holds, loading gives a
// map without crashing, a rewrite (set or erase) keeps every property the load kept and leaves a
// file that loads cleanly, and the typed getters read any stored text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "QRM/Source/Common/QRMFlatFileNvpStore.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "QRM/TraceModuleExtreme/PersistentPropertyTraceSettings.h"
#include "Telvane/Source/fuzz/FuzzDevice.h"
#include "kestros/base/Singleton.h"
#include "kestros/root/Users.h"

namespace {

using Map = std::map<std::string, std::string>;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "persistent properties: %s\n", what);
    std::abort();
}

// Loads again and checks the file now holds exactly `expected`, every line well formed.
void expectFileHolds(QRMFlatFileNvpStore& store, const Map& expected, const char* after) {
    Map now;
    if (!store.load(now)) fail(after);
    if (now != expected) fail(after);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& device = telvane::fuzz::FuzzDevice::instance();
    const auto file = kestros::root::homePath("_wireless", "Library/Preferences/qrmdata");
    if (!device.writeFile(file, data, size)) fail("cannot write the input");

    QRMFlatFileNvpStore store(file);
    Map loaded;
    store.load(loaded);

    // A set adds (or replaces) one key and keeps the rest; its file loads cleanly.
    Map expected = loaded;
    const std::string key = loaded.empty() ? "QRMLog::fWriteGlobalLogs" : loaded.begin()->first;
    if (QRMFlatFileNvpStore::isStorable(key, "0x1")) {
        if (!store.set(key, "0x1")) fail("set refused on a readable file");
        expected[key] = "0x1";
        expectFileHolds(store, expected, "set changed other properties");
    }
    if (!store.set("Fuzz::added", "value=with=equals")) fail("set of a new key refused");
    expected["Fuzz::added"] = "value=with=equals";
    expectFileHolds(store, expected, "adding a key changed other properties");
    if (QRMFlatFileNvpStore::isStorable(key, "")) {
        if (!store.erase(key)) fail("erase refused");
        expected.erase(key);
        expectFileHolds(store, expected, "erase changed other properties");
    }

    // The process-wide object over the original file, read through every typed getter.
    if (!device.writeFile(file, data, size)) fail("cannot write the input");
    kestros::resetSingletonsForTests();
    auto& properties = QRMPersistentProperties::instance();
    (void)properties.loadedCleanly();
    auto trace = PersistentPropertyTraceSettings::create();
    size_t visited = 0;
    for (const auto& [k, v] : loaded) {
        if (++visited > 64) break;
        bool b = false;
        uint8_t u8 = 0;
        uint32_t u32 = 0;
        double d = 0;
        std::string s;
        QRMPersistentProperties::getByte(k, b);
        QRMPersistentProperties::getUInt8(k, u8);
        QRMPersistentProperties::getUInt32(k, u32);
        QRMPersistentProperties::getDouble(k, d);
        if (!QRMPersistentProperties::getString(k, s) || s != v) fail("the object disagrees with the file");
        const std::string prefix = PersistentPropertyTraceSettings::kKeyPrefix;
        if (k.compare(0, prefix.size(), prefix) == 0) {
            int32_t i = 0;
            trace->getInt(k.substr(prefix.size()), i);
            trace->getString(k.substr(prefix.size()), s);
        }
    }
    return 0;
}
