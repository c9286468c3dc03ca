// A preference file as found on disk: any bytes read as that domain's values or, when they do
// not decode to a dictionary, as empty with the file kept aside. A write merges this process's
// key into what the file held and leaves every other key as it was.
#include <filesystem>
#include <fstream>

#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"

using namespace kestros;

namespace {
constexpr const char* kDomain = "com.quillon.fuzz";
constexpr const char* kOwnKey = "KestrosFuzzOwnKey";
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::temporaryRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    prefs::resetForTests();
    auto path = prefs::domainPath(kDomain);
    if (!path) fuzz::fail("no path for the domain:", path.error().localizedDescription());
    std::error_code ec;
    std::filesystem::remove_all(path->parent_path(), ec);
    std::filesystem::create_directories(path->parent_path(), ec);
    {
        std::ofstream out(*path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    auto decoded = plist::decode(std::span<const uint8_t>(data, size));
    plist::Value file = decoded && decoded->isDictionary() ? *decoded : plist::Value::dictionary({});

    plist::Value seen = prefs::copyAppDictionary(kDomain);
    if (!(seen == file)) fuzz::fail("the domain does not read as its file");
    auto keys = prefs::copyKeyList(kDomain, prefs::kCurrentUser, prefs::kAnyHost);
    if (keys.size() != file.size()) fuzz::fail("the key list does not match the file");
    for (const auto& k : keys) {
        auto v = prefs::copyAppValue(k, kDomain);
        if (!v || !(*v == file[k])) fuzz::fail("a key reads other than the file holds:", k);
        bool exists = false;
        (void)prefs::getAppBooleanValue(k, kDomain, &exists);
        (void)prefs::getAppIntegerValue(k, kDomain, &exists);
    }

    if (!prefs::setAppValue(kOwnKey, plist::Value(int64_t(7)), kDomain)) return 0;
    if (!prefs::appSynchronize(kDomain)) fuzz::fail("a write over a read file failed");
    prefs::resetForTests();
    plist::Value after = prefs::copyAppDictionary(kDomain);
    plist::Dictionary expected(file);
    expected.set(kOwnKey, plist::Value(int64_t(7)));
    if (!(after == std::move(expected).freeze())) fuzz::fail("a write lost or changed keys of the file");
    std::filesystem::remove_all(path->parent_path(), ec);
    prefs::resetForTests();
    return 0;
}
