/*
 * Checks what the app manager does with data meant for an app on the device: preferences written
 * to a shared group container, the settings that finish an install, and store metadata. The
 * fixture adds a paired phone with a secure and an insecure service to AppRegistryTest, so that
 * phoneGot() can read back what was sent. Apps come from kitApp() or proxyFor() and are registered
 * in workspace_ before the manager is called. Results are then read from the group's preference
 * file, the recorded installer events, the workspace's request list and the logs. Queued work is
 * run by drain(), so notices and sends are checked after it.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "Marionel/MarionelCommon/MRNTransport.h"
#include "Marionel/gadrelappd/tests/AppRegistryFixture.h"
#include "kestros/lks/Fabric.h"
#include "kestros/root/Users.h"

namespace marionel::testing {
namespace {

namespace ki = kestros::install;
namespace kl = kestros::lks;

// Lets the shared transport run without a daemon behind it: the device counts as unlocked,
// incoming data is ignored and no operation is counted as answered.
struct UnlockedDelegate : MRNTransportDelegate {
    bool unlockedSinceBoot() override { return true; }
    void incomingData(const kestros::plist::Bytes&) override {}
    unsigned answeredOperations() const override { return 0; }
};

class AppPreferencesTest : public AppRegistryTest {
protected:
    // The base class goes first because it prepares the device and the workspace, and phone_ has
    // to exist before the two services that are created on it. The closing drain() runs work
    // queued by this setup, so it does not show up in a test's own results.
    void SetUp() override {
        AppRegistryTest::SetUp();
        phone_ = *kl::Endpoint::attach(kl::DeviceRecord{"PHONE-1", "Paired Phone", "Phone14,2", "local-account", true});
        phoneSecure_ = kl::Service::create(kMRNSecureServiceName, phone_);
        phoneInsecure_ = kl::Service::create(kMRNInsecureServiceName, phone_);
        MRNTransport::sharedInstance()->setTransportDelegate(delegate_);
        drain();
    }
    // The reverse of SetUp: the services go before the endpoint they were created on, and the
    // three of them before the base class takes the device down.
    void TearDown() override {
        phoneSecure_.reset();
        phoneInsecure_.reset();
        phone_.reset();
        AppRegistryTest::TearDown();
    }
    // The raw-data sends the phone got, decoded.
    std::vector<Value> phoneGot() {
        // Sends may still be queued, so they are run first. Payloads of another kind and data that
        // does not decode are skipped, and the list is cleared at the end, so a second call
        // returns just what arrived in between.
        drain();
        std::vector<Value> out;
        for (const auto& e : phone_->received())
            if (e.kind == kl::PayloadKind::Data)
                if (auto v = kestros::plist::decode(e.payload.dataValue())) out.push_back(*v);
        phone_->clearReceived();
        return out;
    }
    fs::path groupFolder(const std::string& group) {
        return kestros::root::path("/private/var/mobile/Containers/Shared/AppGroup/" + group);
    }
    // Puts a widget extension of another maker in front of the kit extensions. It has a group
    // container of its own, so code that took the first plug-in whatever its extension point would
    // write to group.widget. An empty groupsOfFirst still adds a kit extension, but one without
    // group containers; an empty groupsOfSecond adds no second extension.
    ki::ApplicationProxy kitApp(const std::string& id, std::vector<std::string> groupsOfFirst,
                                std::vector<std::string> groupsOfSecond = {}) {
        auto p = proxyFor({id});
        auto ext = [&](const std::string& extId, const std::vector<std::string>& groups) {
            ki::AppExtensionProxy e{extId, kMRNVantleKitExtensionPoint, p.bundlePath / "PlugIns" / (extId + ".appex"), {}};
            for (const auto& g : groups) e.groupContainers.emplace_back(g, groupFolder(g));
            return e;
        };
        p.plugIns.push_back({"com.example.other", "com.quillon.widget", p.bundlePath / "PlugIns/w.appex",
                             {{"group.widget", groupFolder("group.widget")}}});
        p.plugIns.push_back(ext(id + ".ext1", groupsOfFirst));
        if (!groupsOfSecond.empty()) p.plugIns.push_back(ext(id + ".ext2", groupsOfSecond));
        return p;
    }
    std::optional<Value> groupValue(const std::string& group, const std::string& key) {
        kestros::prefs::resetForTests();  // read the file as another process would
        return kestros::prefs::copyContainerValue(key, group, groupFolder(group));
    }

    kl::EndpointPtr phone_;
    kl::ServicePtr phoneSecure_, phoneInsecure_;
    std::shared_ptr<UnlockedDelegate> delegate_ = std::make_shared<UnlockedDelegate>();
};

TEST_F(AppPreferencesTest, PreferencesLandInTheFirstKitExtensionsGroupDomain) {
    // Two kit extensions share three groups here. The values are expected in group.orchard.one,
    // the first group of the first kit extension.
    workspace_->registerApplication(kitApp("com.example.orchard", {"group.orchard.one", "group.orchard.two"},
                                           {"group.orchard.second"}));
    size_t posted = 0;
    // The callback goes through the main queue, which is why posted is read after drain().
    int token = kestros::prefs::observeDomain("group.orchard.one", kestros::dispatch::Queue::main(), [&] { ++posted; });
    manager().updatePreferencesForApplicationWithIdentifier(
        "com.example.orchard", Value::dictionary({{"units", "metric"}, {"showSeconds", true}}));
    drain();
    kestros::prefs::stopObserving(token);
    EXPECT_EQ(posted, 1u) << "all keys reach the domain in one write";
    EXPECT_EQ(groupValue("group.orchard.one", "units"), Value("metric"));
    EXPECT_EQ(groupValue("group.orchard.one", "showSeconds"), Value(true));
    // A missing Library folder is the sign that nothing was written to a group, here for the
    // second kit extension and for the widget.
    EXPECT_FALSE(fs::exists(groupFolder("group.orchard.second") / "Library"));
    EXPECT_FALSE(fs::exists(groupFolder("group.widget") / "Library"));
}

TEST_F(AppPreferencesTest, PreferencesWithoutAPlaceToGoAreDropped) {
    // The four ids fail for different reasons: a system app, an app without a kit extension, a kit
    // extension without a group, and an id the workspace does not know.
    auto system = kitApp("com.example.system", {"group.system"});
    system.applicationType = ki::kApplicationTypeSystem;
    workspace_->registerApplication(system);
    auto noKit = kitApp("com.example.nokit", {"group.nokit"});
    // kitApp() pushed the kit extension last, so this takes it off and leaves the widget with its
    // group.
    noKit.plugIns.pop_back();
    workspace_->registerApplication(noKit);
    workspace_->registerApplication(kitApp("com.example.nogroup", {}));
    for (const char* id : {"com.example.system", "com.example.nokit", "com.example.nogroup", "com.example.unknown"})
        manager().updatePreferencesForApplicationWithIdentifier(id, Value::dictionary({{"k", 1}}));
    EXPECT_FALSE(fs::exists(groupFolder("group.system") / "Library"));
    EXPECT_FALSE(fs::exists(groupFolder("group.nokit") / "Library"));
    // The app that got as far as a kit extension is the one checked for a log line. For
    // com.example.unknown there is no check of its own; the call just has to return.
    EXPECT_TRUE(logs().contains("Dropping preferences for com.example.nogroup: no shared group container"));
}

TEST_F(AppPreferencesTest, SettingsAtTheEndOfAnInstallFinishIt) {
    workspace_->registerApplication(kitApp("com.example.orchard", {"group.orchard"}));
    // Unlike the update call in the tests above, this one also completes the install: besides
    // writing the values it records the app and reports success to the installer.
    manager().setPreferencesForApplicationWithIdentifier("com.example.orchard", Value::dictionary({{"k", "v"}}));
    // The event reads id, installer, name. The last two are the sourceAppIdentifier and the
    // localizedName that proxyFor() filled in.
    EXPECT_EQ(installer_->events, std::vector<std::string>{"success com.example.orchard com.quillon.Bridge Orchard"});
    EXPECT_TRUE(storedRegistry().contains("com.example.orchard"));
    EXPECT_EQ(groupValue("group.orchard", "k"), Value("v"));

    manager().setPreferencesForApplicationWithIdentifier("com.example.missing", Value::dictionary({{"k", "v"}}));
    // Two spaces before 22 enclose an empty name. Without a proxy there is no installer or name to
    // report, so "unknown" and an empty string take their places, and 22 is the error's code.
    EXPECT_EQ(installer_->events.back(), "failed com.example.missing unknown  22");
    EXPECT_TRUE(logs().contains("Application not found after receiving settings from companion for app: com.example.missing"));
}

TEST_F(AppPreferencesTest, SettingsForAnAppThatCannotBeRecordedReportNoSuccess) {
    auto broken = kitApp("com.example.broken", {"group.broken"});
    // kitApp() did make a bundle, but the proxy now points to a folder that does not exist. The
    // workspace knows the app, yet no record can be built for it.
    broken.bundlePath = kestros::root::path("/private/var/containers/Bundle/Application/gone/Broken.app");
    workspace_->registerApplication(broken);
    manager().setPreferencesForApplicationWithIdentifier("com.example.broken", Value::dictionary({{"k", "v"}}));
    // Recording is a condition for the rest: when it fails, the installer hears neither success
    // nor failure and the preferences are not written.
    EXPECT_TRUE(installer_->events.empty());
    EXPECT_FALSE(storedRegistry().contains("com.example.broken"));
    EXPECT_FALSE(fs::exists(groupFolder("group.broken") / "Library"));
}

TEST_F(AppPreferencesTest, StoreMetadataIsAttachedAndOnlyThePlaceholderRemoved) {
    auto app = proxyFor({"com.example.orchard"});
    app.fromStore = true;
    workspace_->registerApplication(app);
    auto& m = manager();
    ASSERT_TRUE(m.addApplicationFromAppProxy(workspace_->applicationProxyForIdentifier("com.example.orchard")));
    m.updateMelodelMetadata({0x01, 0x02}, "com.example.orchard");

    auto requests = workspace_->requests();
    // Attaching metadata takes two requests in this order: an install aimed at the app's present
    // bundle path, which creates a parallel placeholder, then an uninstall restricted to that
    // placeholder.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].operation, "install");
    EXPECT_EQ(requests[0].target, app.bundlePath.string());
    EXPECT_EQ(requests[0].options.getString(ki::kPackageTypeKey), ki::kPackageTypeDeveloper);
    EXPECT_EQ(requests[0].options.getInt(ki::kInstallTypeKey), 2);
    EXPECT_EQ(requests[0].options.getString(ki::kBundleIdentifierKey), "com.example.orchard");
    EXPECT_EQ(requests[1].operation, "uninstall");
    // This option is what keeps the second request from being a plain uninstall of
    // com.example.orchard; the checks below on the app and its bundle depend on it.
    EXPECT_EQ(requests[1].options.getBool(ki::kParallelPlaceholderOnlyIfExistsKey), true);

    auto after = workspace_->installedApplicationProxyForIdentifier("com.example.orchard");
    ASSERT_TRUE(after) << "the installed app stays";
    EXPECT_EQ(after->storeMetadata, (kestros::plist::Bytes{0x01, 0x02}));
    EXPECT_FALSE(workspace_->hasParallelPlaceholder("com.example.orchard"));
    EXPECT_TRUE(fs::exists(app.bundlePath));
    EXPECT_TRUE(logs().contains("installApplication, trying to remove parallel placeholder for: com.example.orchard"));
    EXPECT_TRUE(logs().contains("The app now has Melodel metadata"));

    // The refusal hits the install request. Two earlier requests and this one make 3, so a fourth
    // would be an uninstall sent in spite of the failure.
    workspace_->refuseNextInstall();
    m.updateMelodelMetadata({0x03}, "com.example.orchard");
    EXPECT_TRUE(logs().contains("installApplication, failed to create parallel placeholder for: com.example.orchard"));
    EXPECT_EQ(workspace_->requests().size(), 3u) << "nothing is uninstalled after a refusal";
}

TEST_F(AppPreferencesTest, OnlyStoreAppsWithoutMetadataAreAskedForIt) {
    // The last three rows differ from the first in one flag apiece. A request therefore needs a
    // store app that is not developer signed and has no metadata yet.
    struct Case {
        const char* id;
        bool fromStore, developerSigned, hasMetadata;
    } cases[] = {
        {"com.example.asked", true, false, false},
        {"com.example.has", true, false, true},
        {"com.example.dev", true, true, false},
        {"com.example.sideloaded", false, false, false},
    };
    kestros::plist::Dictionary registry;
    for (const auto& c : cases) {
        auto p = proxyFor({c.id});
        p.fromStore = c.fromStore;
        p.developerSigned = c.developerSigned;
        if (c.hasMetadata) p.storeMetadata = kestros::plist::Bytes{9};
        workspace_->registerApplication(p);
        registry.set(c.id, completeRecord(c.id));
    }
    // This key sits among the app records without being an app. The exact comparison with one
    // message below would fail if metadata were requested for it.
    registry.set(kMRNActiveComplicationsKey, completeRecord(kMRNActiveComplicationsKey));
    storeRegistry(std::move(registry).freeze());
    manager().migrateNecessaryMelodelMetadataFromCompanion();
    EXPECT_EQ(phoneGot(), std::vector<Value>{Value::dictionary({{"c", "sri"}, {"i", "com.example.asked"}})});
    EXPECT_TRUE(logs().contains("Missing Melodel Metadata for application: com.example.asked"));
    EXPECT_TRUE(logs().contains("Melodel Metadata found for application: com.example.has"));
    // The developer-signed app leaves no trace in the logs, whereas the app that has metadata is
    // logged as such.
    EXPECT_FALSE(logs().contains("com.example.dev"));

    // An empty id sends nothing. phoneGot() above emptied the phone's list, so a message seen now
    // could come from this call alone.
    manager().requestMelodelMetadataForApplicationID("");
    EXPECT_TRUE(phoneGot().empty());
}

}  // namespace
}  // namespace marionel::testing
