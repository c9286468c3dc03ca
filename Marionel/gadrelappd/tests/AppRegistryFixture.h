/*
 * Prepares the state the app manager reads and catches what it reports. SetUp writes a paired
 * phone and a system version, turns logging up and makes a fresh workspace the shared one;
 * manager() then hands out the singleton with the recorders plugged in. A BundleLayout becomes
 * files in makeBundle(), a proxy in proxyFor() and a registered app in registerApp().
 * storeRegistry() and storedRegistry() go past the manager to the daemon's preference domain, so a
 * test can plant records before its first manager() call and see what was persisted afterwards.
 */
#pragma once

// A device with a simulated registration workspace, wrist-app bundles made on disk, and recording
// stand-ins for the installer and the extension host.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/MarionelCommon/MRNUtils.h"
#include "Marionel/gadrelappd/MRNGadrelAppManager.h"
#include "kestros/install/ApplicationWorkspace.h"
#include "kestros/lks/PairedDeviceRegistry.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace marionel::testing {

namespace fs = std::filesystem;
using kestros::plist::Value;

// Turns calls into strings in the order they come, so a test can compare a whole sequence. An
// empty argument shows up as two spaces in a row, as in "success com.example.watch  Watch".
struct RecordingInstaller : MRNAppInstallReporting {
    std::vector<std::string> events;
    // applicationRemoved() keeps its completion here instead of running it. A test can thus look
    // at the registry both before and after the removal counts as finished.
    std::vector<std::function<void()>> removalCompletions;
    void successfullyInstalledApplicationWithIdentifier(const std::string& id, const std::string& installer,
                                                        const std::string& name) override {
        events.push_back("success " + id + " " + installer + " " + name);
    }
    void failedToInstallApplicationWithIdentifier(const std::string& id, const std::string& installer,
                                                  const std::string& name, const kestros::Error& e) override {
        events.push_back("failed " + id + " " + installer + " " + name + " " + std::to_string(e.code()));
    }
    void applicationRemoved(const std::string& id, std::function<void()> completion) override {
        events.push_back("removed " + id);
        removalCompletions.push_back(std::move(completion));
    }
    void removeApplication(const std::string& id, const std::string& installer) override {
        events.push_back("remove " + id + " " + installer);
    }
};

// Kills, cache clears and purges share one list, so their relative order can be checked too.
struct RecordingExtensionHost : MRNExtensionHostControl {
    std::vector<std::string> events;
    void killExtensionProcessForApplicationWithIdentifier(const std::string& id) override { events.push_back("kill " + id); }
    void clearPluginCacheForIdentifier(const std::string& id) override { events.push_back("clear " + id); }
    void purgePlugInCache() override { events.push_back("purge"); }
};

// An id alone describes a usable bundle: an app named Orchard with a companion, without a glance,
// long look or extension.
struct BundleLayout {
    std::string id{};
    std::string name = "Orchard";
    // An empty string leaves the companion key out of Info.plist altogether.
    std::string companion = "com.example.orchard";
    bool glance = false;
    bool longLook = false;
    // Extension Info entries (none: no extension folder).
    std::optional<Value> extensionInfo{};
};

class AppRegistryTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Clears what an earlier test left behind before the device version is written. Tests that
        // switch to the conduit repeat this before writing their own version.
        MRNUtils::resetForTesting();
        // The daemon owns the registry unless a test moves the device to a conduit version.
        kestros::lks::PairedDeviceRegistry::write({{"P1", "Phone", 0x0a0000, true}}, std::string("2.1.0"));
        // The level has to be in the domain before the next line sets logging up from it, or lines
        // that tests look for in logs() could be missing.
        kestros::prefs::setAppValue("ConsoleLoggingLevel", Value(7), kMRNDaemonDomain);
        MRNLogs::setupLoggingLevelForDomain(kMRNDaemonDomain);
        workspace_ = std::make_shared<kestros::install::SimulatedApplicationWorkspace>();
        kestros::install::ApplicationWorkspace::setShared(workspace_);
        installer_ = std::make_shared<RecordingInstaller>();
        host_ = std::make_shared<RecordingExtensionHost>();
    }
    void TearDown() override {
        MRNLogs::resetForTesting();
        MRNUtils::resetForTesting();
        DeviceTest::TearDown();
    }
    // SetUp makes new recorders for each test, so they are handed over at each call. The first
    // call can itself change the registry: IncompleteRecordsAreRemovedAtStart stores its records,
    // then needs nothing but this call to see them cleaned up.
    MRNGadrelAppManager& manager() {
        auto& m = MRNGadrelAppManager::sharedInstance();
        m.setInstaller(installer_);
        m.setExtensionHost(host_);
        return m;
    }
    static void write(const fs::path& p, const Value& v) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << *kestros::plist::encodeXml(v);
    }
    fs::path makeBundle(const BundleLayout& s) {
        // The folder carries the id, so two ids get separate bundles, while the same id and name
        // lead to the same path and rewrite its Info.plist.
        fs::path b = kestros::root::path("/private/var/containers/Bundle/Application/" + s.id + "/" + s.name + ".app");
        kestros::plist::Dictionary info;
        info.set("CFBundleIdentifier", s.id);
        info.set("CFBundleName", s.name);
        if (!s.companion.empty()) info.set("VNKCompanionAppBundleIdentifier", s.companion);
        write(b / "Info.plist", std::move(info).freeze());
        // An empty dictionary will do here: the record's glance flag becomes true with this file
        // in the bundle.
        if (s.glance) write(b / "Interface-glance.plist", Value::dictionary({}));
        if (s.longLook) write(b / "Interface-notification.plist", Value::dictionary({}));
        if (s.extensionInfo) write(b / "PlugIns" / "Ext.appex" / "Info.plist", *s.extensionInfo);
        return b;
    }
    // Also makes the bundle on disk. plugIns stays empty even when the layout has extensionInfo,
    // so a test that wants the extension listed has to add it to the proxy itself.
    kestros::install::ApplicationProxy proxyFor(const BundleLayout& s, const std::string& team = "AB12CD34EF") {
        kestros::install::ApplicationProxy p;
        p.bundleIdentifier = s.id;
        p.localizedName = s.name;
        p.teamIdentifier = team;
        p.bundleVersion = "3";
        p.bundlePath = makeBundle(s);
        p.sourceAppIdentifier = "com.quillon.Bridge";
        p.wristKitApp = true;
        return p;
    }
    void registerApp(const BundleLayout& s) { workspace_->registerApplication(proxyFor(s)); }
    Value storedRegistry() {
        // Synchronizes before reading. An absent key comes back as a null Value, which tests tell
        // apart from an empty dictionary.
        kestros::prefs::synchronize(kMRNDaemonDomain, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
        auto v = kestros::prefs::copyValue(kMRNApplicationsDomainKey, kMRNDaemonDomain, kestros::prefs::kCurrentUser,
                                           kestros::prefs::kAnyHost);
        return v.value_or(Value());
    }
    void storeRegistry(const Value& registry) {
        kestros::prefs::setValue(kMRNApplicationsDomainKey, registry, kMRNDaemonDomain, kestros::prefs::kCurrentUser,
                                 kestros::prefs::kAnyHost);
    }
    // Holds enough to survive the removal of incomplete records, and an empty team still counts as
    // complete. The name "Stored" and paths that lead nowhere let a test tell a kept record from
    // one rebuilt out of a bundle.
    static Value completeRecord(const std::string& id) {
        return Value::dictionary({{kMRNApplicationIdentifier, id},
                                  {kMRNApplicationInstallStatus, true},
                                  {kMRNApplicationName, "Stored"},
                                  {kMRNApplicationPath, "/nowhere/" + id},
                                  {kMRNApplicationTeamID, ""},
                                  {kMRNApplicationURL, "file:///nowhere/" + id + "/"},
                                  {kVNKCompanionAppBundleIdentifier, "com.example.phone." + id},
                                  {kVNKVantleKitVersion, "1.0"}});
    }
    // Info entries of an extension that offers a complication. std::nullopt leaves the families
    // out, and a value that is not an array exercises the type check.
    static Value kitExtension(std::optional<Value> families = Value::array({Value(1), Value(2)})) {
        kestros::plist::Dictionary d;
        d.set("CFBundleIdentifier", "com.example.orchard.watchkitextension");
        if (families) d.set(kQMXComplicationSupportedFamilies, *families);
        d.set(kQMXComplicationPrincipalClass, "OrchardComplication");
        return std::move(d).freeze();
    }

    // The same object is the shared workspace, so what a test registers here is what the manager
    // finds.
    std::shared_ptr<kestros::install::SimulatedApplicationWorkspace> workspace_;
    std::shared_ptr<RecordingInstaller> installer_;
    std::shared_ptr<RecordingExtensionHost> host_;
};

}  // namespace marionel::testing
