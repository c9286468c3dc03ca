// Delta updates as the service runs them: what is checked before the manifest is read, and what
// is counted when a patch or the patched app fails.
#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>
#include <gtest/gtest.h>

#include "placerd/daemon/service/tests/ServiceTestFixture.h"

using namespace servicetest;

namespace {

class DeltaServiceTest : public ServiceTest {
protected:
    const std::string manifestName = "com.quillon.deltainstallcommands.com.example.watch";

    // Version 1 installed; returns its bundle folder.
    fs::path installVersionOne(AppSpec v1 = {}) {
        v1.files = {{"Resources/same.txt", "unchanged"}};
        auto a = install(appPackage(v1, "v1"));
        EXPECT_FALSE(a.error) << a.error->description();
        auto c = installed("com.example.watch");
        return c ? c->bundle()->bundleURL() : fs::path();
    }
    // A delta package of version 2 against the installed folder; edit runs on the full new
    // bundle after it is signed and before it becomes a delta.
    fs::path deltaPackage(const fs::path& oldApp, const std::string& oldVersion, const std::string& oldShort,
                          const std::function<void(const fs::path&)>& edit = nullptr) {
        AppSpec v2;
        v2.version = "2";
        v2.fill = 0x22;
        v2.files = {{"Resources/same.txt", "unchanged"}, {"Resources/new.txt", "added"}};
        fs::path pkg = inbox / "delta";
        fs::remove_all(pkg);
        fs::path app = makeApp(pkg / "Payload", v2, *identity);
        if (edit) edit(app);
        makeDelta(oldApp, app, pkg / manifestName, oldVersion, oldShort, {"Exe"});
        return pkg;
    }
    int64_t counter(const std::string& key) { return kestros::metrics::recorder().counters()[key]; }
};

TEST_F(DeltaServiceTest, AnInstalledDeviceListWithANonStringFailsBeforeTheManifestIsRead) {
    fs::path oldApp = installVersionOne();
    // The installed Info.plist gains a list with a number among its names.
    auto info = *kestros::plist::readFile(oldApp / "Info.plist");
    Dictionary d(info);
    d.set("SupportedDevices", Value::array({Value("Watch9,1"), Value(5)}));
    ASSERT_TRUE(kestros::plist::writeFile(oldApp / "Info.plist", d.freeze(), kestros::plist::Format::Xml));
    fs::path pkg = deltaPackage(oldApp, "1", "1.0");
    writeText(pkg / manifestName, "not a manifest");
    auto a = install(pkg);
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->code(), 87) << a.error->description();
    EXPECT_EQ(a.error->stringInfo("LegacyErrorString").value_or(""), "InvalidSupportedDevices");
    EXPECT_FALSE(logs().contains("Invalid manifest file")) << "the manifest is never opened";
}

TEST_F(DeltaServiceTest, APatchedAppThatFailsVerificationIsCountedUnlessItIsADeveloperPackage) {
    fs::path oldApp = installVersionOne();
    const std::string key = "com.quillon.Placeron.PatchVerifyFailCount.com.example.watch_[1]_[2]";
    // An executable changed after signing breaks the rebuilt app's signature.
    auto tamper = [](const fs::path& app) {
        std::string exe = readText(app / "Exe");
        exe[exe.size() / 3] ^= 0x5a;
        writeText(app / "Exe", exe);
    };
    struct Case {
        const char* packageType;
        int64_t counted;
    };
    for (const Case& c : {Case{"Customer", 1}, Case{"Developer", 0}}) {
        kestros::metrics::recorder().clear();
        fs::path pkg = deltaPackage(oldApp, "1", "1.0", tamper);
        auto a = install(pkg, Value::dictionary({{"PackageType", Value(c.packageType)}}));
        ASSERT_TRUE(a.error) << c.packageType;
        EXPECT_NE(a.error->code(), 8) << "the patch itself applied: " << a.error->description();
        EXPECT_EQ(counter(key), c.counted) << c.packageType;
        EXPECT_EQ(counter("com.quillon.Placeron.PatchFailCount.com.example.watch_[1]_[2]"), 0);
        EXPECT_EQ(installed("com.example.watch")->bundle()->bundleURL(), oldApp);
    }
}

TEST_F(DeltaServiceTest, AManifestMustNameTheInstalledVersionsAsText) {
    // A version stored as a number is compared as its decimal text.
    AppSpec v1;
    v1.extraInfo = {{"CFBundleVersion", Value(7)}};
    fs::path oldApp = installVersionOne(v1);
    ASSERT_FALSE(oldApp.empty());
    struct Case {
        const char* version;
        bool applies;
    };
    for (const Case& c : {Case{"1", false}, Case{"7", true}}) {
        logs().clear();
        auto a = install(deltaPackage(oldApp, c.version, "1.0"));
        EXPECT_EQ(!a.error, c.applies) << c.version << ": " << (a.error ? a.error->description() : "");
        if (!c.applies) {
            EXPECT_EQ(a.error->code(), 8);
            EXPECT_TRUE(logs().contains("but expected version \"7 1.0\""));
        }
    }
    EXPECT_EQ(installed("com.example.watch")->bundle()->infoPlistSubset()->getString("CFBundleVersion"), "2");
}

TEST_F(DeltaServiceTest, AnItemWithoutAnInstalledAppOrAManifestIsNotMade) {
    fs::path oldApp = installVersionOne();
    auto container = installed("com.example.watch");
    fs::path pkg = deltaPackage(oldApp, "1", "1.0");
    auto bundle = PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(pkg / "Payload/Watch.app");
    ASSERT_TRUE(bundle);
    struct Case {
        std::shared_ptr<PLNBundleContainer> existing;
        fs::path manifest;
        const char* message;
    };
    for (const Case& c : {Case{nullptr, pkg / manifestName, "No installed app container supplied for patch update."},
                          Case{container, fs::path(), "No manifest supplied for patch update."}}) {
        auto item = PLNInstallableBundlePatch::create(*bundle, pkg, 0, Value::dictionary({}), c.manifest, c.existing);
        ASSERT_FALSE(item) << c.message;
        EXPECT_EQ(item.error().code(), 4);
        EXPECT_EQ(item.error().localizedDescription(), c.message);
    }
    auto item = PLNInstallableBundlePatch::create(*bundle, pkg, 0, Value::dictionary({}), pkg / manifestName, container);
    ASSERT_TRUE(item);
    EXPECT_EQ((*item)->manifestURL(), pkg / manifestName);
}

}  // namespace
