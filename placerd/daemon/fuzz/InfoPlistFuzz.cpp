// A package's Info.plist: any bytes make a bundle or a refusal, and whatever is made never names
// an executable or nested folder outside the bundle.
#include <filesystem>
#include <fstream>

#include "FuzzSupport.h"
#include "placerd/daemon/PLNExecutableBundle.h"
#include "placerd/daemon/PLNPluginKitPluginBundle.h"

using namespace kestros;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fs::create_directories(fuzz::temporaryRoot() / "Fuzz.app/PlugIns/Ext.appex");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    const fs::path app = fuzz::temporaryRoot() / "Fuzz.app";
    for (const fs::path& dir : {app, app / "PlugIns/Ext.appex"})
        std::ofstream(dir / "Info.plist", std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                                     std::streamsize(size));
    // The same bytes as a property-list file: a dictionary, or the general domain's format error.
    if (auto d = PLN_dictionaryWithContentsOfURL(app / "Info.plist"); d) {
        if (!d->isDictionary()) fuzz::fail("a property-list file read as something other than a dictionary");
    } else if (!d.error().is(Error::kCocoaDomain, PLNPropertyListReadCorruptError)) {
        fuzz::fail("a property-list file refused with another error:", d.error().description());
    }
    // The built-in app maps read just these two keys; nothing else may come back.
    if (auto few = PLNLoadInfoPlist(app, std::vector<std::string>{"CFBundleIdentifier", "CFBundleVersion"})) {
        if (!few->isDictionary()) fuzz::fail("a filtered Info.plist that is not a dictionary");
        for (const auto& [key, value] : few->entries())
            if (key != "CFBundleIdentifier" && key != "CFBundleVersion") fuzz::fail("a key that was not asked for:", key);
    }
    if (auto all = PLNLoadInfoPlist(app, std::nullopt); all && all->contains("CFBundleInfoPlistURL"))
        fuzz::fail("the bundle's own Info.plist URL kept in the full list");
    auto b = PLNBundle::bundleForURL<PLNExecutableBundle>(app);
    if (!b) {
        if (b.error().domain() != PLNInstallerErrorDomain) fuzz::fail("a refusal outside the installer's domain");
        return 0;
    }
    auto exe = (*b)->executableURL();
    if (!exe.empty() && exe.parent_path() != app) fuzz::fail("an executable outside the bundle:", exe.string());
    (void)(*b)->bundleType();
    (void)(*b)->isApplicableToCurrentDeviceFamily();
    (void)(*b)->isApplicableToCurrentOSVersion();
    (void)(*b)->isApplicableToCurrentDeviceCapabilities();
    (void)(*b)->thinningMatchesCurrentDevice();
    (void)(*b)->vpnPluginIdentifiers();
    (void)(*b)->hasOnlyAllowedVantleKitAppInfoPlistKeysForVantleKitVersion(1);
    (void)(*b)->hasOnlyAllowedVantleKitAppInfoPlistKeysForVantleKitVersion(2);
    (void)(*b)->vantleKitV2AppBundle();
    if (auto plugins = (*b)->pluginKitBundles(true))
        for (auto& p : *plugins) {
            (void)p->validateBundleMetadata();
            (void)p->isVantleKitExtension();
            (void)p->extensionAttributes();
            (void)p->vantleKitAppBundle();
        }
    return 0;
}
