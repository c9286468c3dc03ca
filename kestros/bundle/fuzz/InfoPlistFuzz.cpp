// A bundle's "Info.plist": any bytes give an information dictionary or InvalidInfo, and what the
// bundle derives from the dictionary never names a file outside the bundle.
#include <filesystem>

#include "FuzzSupport.h"
#include "kestros/bundle/Bundle.h"

using namespace kestros;

namespace {

// True for a name that stays one path component: "en" passes, while "..", "a/b" and the empty
// string do not.
bool plainName(const std::string& s) {
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos && s.find('\0') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::filesystem::create_directories(fuzz::temporaryRoot() / "Fuzz.bundle" / "en.lproj");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    const std::filesystem::path dir = fuzz::temporaryRoot() / "Fuzz.bundle";
    auto info = bundle::parseInfoDictionary(fuzz::text(data, size), dir / "Info.plist");
    if (!info) {
        // Domain and code are both compared, since a code means something only within its domain.
        if (info.error().domain() != bundle::kErrorDomain ||
            info.error().code() != int64_t(bundle::ErrorCode::InvalidInfo))
            fuzz::fail("an Info.plist failed other than InvalidInfo");
        return 0;
    }
    if (!info->isDictionary()) fuzz::fail("an Info.plist gave no dictionary");
    // Built directly instead of through open(), which gives the same object for the same path and
    // would not take this input's dictionary.
    auto b = std::make_shared<bundle::Bundle>(dir, *info);
    (void)b->bundleIdentifier();
    (void)b->version();
    (void)b->shortVersionString();
    (void)b->principalClassName();
    // The region names a "<region>.lproj" folder, so a value such as "../x" would lead lookups out
    // of the bundle.
    if (!plainName(b->developmentRegion())) fuzz::fail("a development region that is no plain name");
    auto exe = b->executablePath();
    // Empty is allowed, for a missing or refused name. The comparison is by path text: "Ext" has
    // dir as its parent, "../Ext" has dir/"..".
    if (!exe.empty() && exe.parent_path() != dir) fuzz::fail("an executable outside the bundle:", exe.string());
    for (const auto& [key, value] : info->entries()) {
        auto v = b->objectForInfoDictionaryKey(key);
        if (!v) fuzz::fail("an Info key does not read back:", key);
    }
    (void)b->pathForResource("Info", "plist");
    (void)b->localizedString("Greeting", "fallback");
    return 0;
}
