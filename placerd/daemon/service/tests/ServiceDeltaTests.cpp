// Delta updates as the service runs them: what is checked before the manifest is read, and what
// is counted when a patch or the patched app fails.
#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>
#include <gtest/gtest.h>

#include "kestros/security/Digest.h"

#include "placerd/daemon/service/tests/ServiceTestFixture.h"

using namespace servicetest;

namespace {

// Runs delta packages against an installed version 1 and checks the error code, the log text and
// the metric counters that result. The order is fixed: installVersionOne gives the folder that
// deltaPackage builds its delta against, and only then does a test call install or create a
// PLNInstallableBundlePatch itself. Tests rewrite the manifest or the installed Info.plist in
// between to pick the step that fails. Counters and logs build up across calls, so a test that
// counts clears them just before the step it measures.
class DeltaServiceTest : public ServiceTest {
protected:
    const std::string manifestName = "com.quillon.deltainstallcommands.com.example.watch";

    // Version 1 installed; returns its bundle folder.
    fs::path installVersionOne(AppSpec v1 = {}) {
        // Replaces any files the caller put in v1 but keeps its other fields, such as extraInfo.
        // same.txt has the same text in version 2 and new.txt exists only there, so the delta
        // covers both an unchanged and an added file.
        v1.files = {{"Resources/same.txt", "unchanged"}};
        auto a = install(appPackage(v1, "v1"));
        EXPECT_FALSE(a.error) << a.error->description();
        auto c = installed("com.example.watch");
        // An empty path means nothing is installed; the EXPECT above does not stop the function,
        // because ASSERT macros cannot be used where a value is returned.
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
        // Each call reuses the same folder, so a loop would otherwise build on the previous
        // package. A path returned by an earlier call then points at the new one.
        fs::remove_all(pkg);
        fs::path app = makeApp(pkg / "Payload", v2, *identity);
        if (edit) edit(app);
        // The old versions are taken from the arguments and not from oldApp, which lets a test
        // write a manifest that names the wrong version.
        makeDelta(oldApp, app, pkg / manifestName, oldVersion, oldShort, {"Exe"});
        return pkg;
    }
    // A key that was never recorded reads as 0, so tests can expect 0 directly.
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
    // With this text any attempt to parse the manifest would fail in its own way, so getting 87
    // shows that the device list was checked first.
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
        // XOR with a nonzero value always changes the byte and keeps the length, for example 0x22
        // becomes 0x78. The delta is built from the changed file, so patching reproduces the
        // broken executable faithfully.
        exe[exe.size() / 3] ^= 0x5a;
        writeText(app / "Exe", exe);
    };
    struct Case {
        const char* packageType;
        int64_t counted;
    };
    // Both cases fail to install, so version 1 stays in oldApp and can serve as the base for the
    // second delta.
    for (const Case& c : {Case{"Customer", 1}, Case{"Developer", 0}}) {
        // Without this the 1 counted for Customer would still be there when Developer expects 0.
        kestros::metrics::recorder().clear();
        fs::path pkg = deltaPackage(oldApp, "1", "1.0", tamper);
        auto a = install(pkg, Value::dictionary({{"PackageType", Value(c.packageType)}}));
        ASSERT_TRUE(a.error) << c.packageType;
        // A failed patch gives code 8, so any other code places the failure after the patch step.
        EXPECT_NE(a.error->code(), 8) << "the patch itself applied: " << a.error->description();
        EXPECT_EQ(counter(key), c.counted) << c.packageType;
        EXPECT_EQ(counter("com.quillon.Placeron.PatchFailCount.com.example.watch_[1]_[2]"), 0);
        EXPECT_EQ(installed("com.example.watch")->bundle()->bundleURL(), oldApp);
    }
}

TEST_F(DeltaServiceTest, AManifestMustNameTheInstalledVersionsAsText) {
    // A version stored as a number is compared as its decimal text.
    AppSpec v1;
    // Stored as an integer, while the manifest holds text; the short version stays 1.0, hence "7
    // 1.0" in the expected log line.
    v1.extraInfo = {{"CFBundleVersion", Value(7)}};
    fs::path oldApp = installVersionOne(v1);
    ASSERT_FALSE(oldApp.empty());
    struct Case {
        const char* version;
        bool applies;
    };
    // The refused case has to come first: once "7" applies, version 2 replaces the app that oldApp
    // was built from.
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
    // Each case leaves out one input and supplies the other, so the message shows which check
    // refused it.
    for (const Case& c : {Case{nullptr, pkg / manifestName, "No installed app container supplied for patch update."},
                          Case{container, fs::path(), "No manifest supplied for patch update."}}) {
        auto item = PLNInstallableBundlePatch::create(*bundle, pkg, 0, Value::dictionary({}), c.manifest, c.existing);
        ASSERT_FALSE(item) << c.message;
        EXPECT_EQ(item.error().code(), 4);
        EXPECT_EQ(item.error().localizedDescription(), c.message);
    }
    // With both inputs present the same call succeeds, which ties the two failures above to the
    // missing argument.
    auto item = PLNInstallableBundlePatch::create(*bundle, pkg, 0, Value::dictionary({}), pkg / manifestName, container);
    ASSERT_TRUE(item);
    EXPECT_EQ((*item)->manifestURL(), pkg / manifestName);
}

TEST_F(DeltaServiceTest, LaterManifestsCarryTheInstalledInfoPlistDigestAndDeviceLine) {
    // Hashes the raw bytes of the file and writes two hex digits per byte, so 0xab gives "AB" or
    // "ab"; the flag changes nothing but letter case.
    auto digestOf = [](const fs::path& file, bool upper) {
        std::string text = readText(file), out;
        for (uint8_t b : kestros::security::sha256(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size())))
            out += upper ? fmt::format("{:02X}", b) : fmt::format("{:02x}", b);
        return out;
    };
    struct Case {
        const char* what;
        int version;
        bool upperCaseDigest;
        const char* deviceLine;  // version 3 only
        bool applies;
        const char* log;
    };
    const Case cases[] = {
        {"a digest in upper case", 2, true, nullptr, false, "compare of info plist hash failed"},
        {"devices the installed app does not list", 3, false, "Watch9,1", false,
         "Target app had no supported devices but patch did"},
        {"version 2 with the installed digest", 2, false, nullptr, true, nullptr},
        {"version 3 with an empty device line", 3, false, "", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case that applies leaves version 2 behind, so every round starts from a fresh version
        // 1. On the first round nothing is installed and there is nothing to remove.
        if (installed("com.example.watch")) {
            ASSERT_FALSE(uninstall(Value::array({Value("com.example.watch")})).error);
        }
        fs::path oldApp = installVersionOne();
        logs().clear();
        kestros::metrics::recorder().clear();
        fs::path pkg = deltaPackage(oldApp, "1", "1.0");
        std::string manifest = readText(pkg / manifestName);
        const std::string v1 = "zqvD\n1\n1 1.0\n";
        // The header is cut off by length below, so the manifest must really start with these
        // three lines or the cut would land in the wrong place.
        ASSERT_EQ(manifest.rfind(v1, 0), 0u);
        // Keeps the installed versions line and adds the digest after it. Version 3 then takes one
        // more line, even when empty: "zqvD", "3", "1 1.0", 64 hex digits, and a blank line before
        // the unchanged rest.
        std::string header = "zqvD\n" + std::to_string(c.version) + "\n1 1.0\n" + digestOf(oldApp / "Info.plist", c.upperCaseDigest) + "\n";
        if (c.version == 3) header += std::string(c.deviceLine) + "\n";
        writeText(pkg / manifestName, header + manifest.substr(v1.size()));
        auto a = install(pkg);
        EXPECT_EQ(!a.error, c.applies) << (a.error ? a.error->description() : "");
        if (c.applies) {
            EXPECT_EQ(installed("com.example.watch")->bundle()->infoPlistSubset()->getString("CFBundleVersion"), "2");
        } else {
            // Stops here if there is no error, since the EXPECT above carries on and the next
            // lines dereference it.
            ASSERT_TRUE(a.error);
            EXPECT_EQ(a.error->code(), 8);
            EXPECT_EQ(a.error->stringInfo("LegacyErrorString").value_or(""), "PackagePatchFailed");
            EXPECT_TRUE(logs().contains(c.log));
            EXPECT_EQ(counter("com.quillon.Placeron.PatchFailCount.com.example.watch_[1]_[2]"), 1);
        }
    }
}

TEST_F(DeltaServiceTest, AnInstalledInfoPlistThatCannotBeDigestedFailsThePatch) {
    fs::path oldApp = installVersionOne();
    auto container = installed("com.example.watch");
    fs::path pkg = deltaPackage(oldApp, "1", "1.0");
    auto bundle = PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(pkg / "Payload/Watch.app");
    ASSERT_TRUE(bundle);
    auto item = PLNInstallableBundlePatch::create(*bundle, pkg, 0, Value::dictionary({}), pkg / manifestName, container);
    ASSERT_TRUE(item);
    std::vector<std::string> steps;
    (*item)->setProgressBlock([&](const std::string& status, uint32_t percent) {
        steps.push_back(status + " " + std::to_string(percent));
    });
    // The versions were read when the item was made; the file is gone when it is digested.
    std::string info = readText(oldApp / "Info.plist");
    fs::remove(oldApp / "Info.plist");
    // A folder under the same name keeps the path present while making it impossible to read as a
    // file.
    fs::create_directory(oldApp / "Info.plist");
    kestros::metrics::recorder().clear();
    auto st = (*item)->applyPatch();
    // The file is put back before the first ASSERT, which could leave the test early with the
    // installed app still damaged.
    fs::remove(oldApp / "Info.plist");
    writeText(oldApp / "Info.plist", info);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), 8);
    EXPECT_EQ(st.error().stringInfo("LegacyErrorString").value_or(""), "PackagePatchFailed");
    EXPECT_EQ(st.error().localizedDescription(), "Failed to get Info.plist hash for " + (oldApp / "Info.plist").string());
    // Exactly one progress step is expected, so it is reported before the digest is attempted and
    // nothing follows the failure.
    EXPECT_EQ(steps, std::vector<std::string>{"PatchingApplication 35"});
    EXPECT_TRUE(logs().contains("Attempting patch update of com.example.watch from 1 (1.0) to 2 (2.0)"));
    EXPECT_TRUE(kestros::metrics::recorder().counters().empty()) << "only a failed copy is counted";
}

TEST_F(DeltaServiceTest, AFailedCopyIsCountedUnderTheVersionsAsTheLogNamesThem) {
    fs::path oldApp = installVersionOne();
    // The installed app loses its version: the counter key names it as the log line does.
    auto info = *kestros::plist::readFile(oldApp / "Info.plist");
    Dictionary d(info);
    d.remove("CFBundleVersion");
    ASSERT_TRUE(kestros::plist::writeFile(oldApp / "Info.plist", d.freeze(), kestros::plist::Format::Xml));
    // Looked up after the edit, so the item is made from an Info.plist that already lacks its
    // version.
    auto container = installed("com.example.watch");
    fs::path pkg = deltaPackage(oldApp, "1", "1.0");
    // Makes the copy itself fail; the "1" and "1.0" passed to deltaPackage are overwritten and
    // play no part.
    writeText(pkg / manifestName, "not a manifest");
    auto bundle = PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(pkg / "Payload/Watch.app");
    ASSERT_TRUE(bundle);
    auto item = PLNInstallableBundlePatch::create(*bundle, pkg, 0, Value::dictionary({}), pkg / manifestName, container);
    ASSERT_TRUE(item);
    kestros::metrics::recorder().clear();
    // The call count is a running total, so the check uses the difference: one call for off and
    // one for on gives 2, even though the copy fails.
    const int monitorCalls = PLNCPUMonitorKernelCallsForTests();
    auto st = (*item)->applyPatch();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), 8);
    EXPECT_EQ(PLNCPUMonitorKernelCallsForTests() - monitorCalls, 2) << "the monitor is off for the copy and back on after it";
    EXPECT_TRUE(logs().contains("Attempting patch update of com.example.watch from (null) (1.0) to 2 (2.0)"));
    // The missing version appears as "(null)" inside the brackets, while the new version is still
    // 2.
    EXPECT_EQ(counter("com.quillon.Placeron.PatchFailCount.com.example.watch_[(null)]_[2]"), 1);
}

}  // namespace
