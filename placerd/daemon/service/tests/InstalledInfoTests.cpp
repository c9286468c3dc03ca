// The registration dictionary of installed bundles: built-in apps with a placeholder beside them,
// the containers each kind of bundle must have, and what the signature adds.
#include <sys/xattr.h>

#include "placerd/daemon/PLNFileManager.h"
#include "placerd/daemon/service/PLNInstalledInfo.h"
#include "placerd/daemon/service/tests/ServiceTestFixture.h"

namespace {

using namespace servicetest;

std::shared_ptr<PLNExecutableBundle> bundleAt(const fs::path& p) {
    auto b = PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(p);
    EXPECT_TRUE(b) << b.error().description();
    return b ? *b : nullptr;
}

class InstalledInfoTest : public ServiceTest {
protected:
    // A built-in system app and, in a bundle container of its own, a placeholder of it.
    void makeBuiltInWithPlaceholder() {
        auto& config = PLNGlobalConfiguration::sharedInstance();
        builtIn = makeApp(config.systemAppsDirectory(), {.identifier = "com.example.clock"}, *identity, "Clock.app");
        config.reScanSystemApps();
        auto ph = makeApp(inbox / "ph", {.identifier = "com.example.clock"}, *identity, "Clock.app");
        uint32_t v = 1;
        ASSERT_EQ(lsetxattr(ph.c_str(), PLNPlaceholderAttribute, &v, sizeof v, 0), 0);
        auto c = PLNBundleContainer::tempAppBundleContainerWithIdentifier("com.example.clock");
        ASSERT_TRUE(c);
        ASSERT_TRUE((*c)->captureBundleByMoving(bundleAt(ph)));
        ASSERT_TRUE((*c)->makeContainerLive());
        container = installed("com.example.clock");
        ASSERT_TRUE(container);
    }
    fs::path builtIn;
    std::shared_ptr<PLNBundleContainer> container;
};

TEST_F(InstalledInfoTest, APlaceholderOfABuiltInAppIsDescribedAsTheBuiltInApp) {
    makeBuiltInWithPlaceholder();
    auto placeholder = container->bundle();
    ASSERT_TRUE(placeholder->isPlaceholder());
    auto d = PLNInstalledInfoGatherer(placeholder, container, nullptr).openrailDictionary();
    ASSERT_TRUE(d) << d.error().description();
    EXPECT_EQ(d->getString("Path"), builtIn.string());
    EXPECT_EQ(d->getString("ApplicationType"), "System");
    EXPECT_EQ(d->getString("ParallelPlaceholderPath"), placeholder->bundleURL().string());
    EXPECT_FALSE(d->get("BundleContainer"));
    EXPECT_FALSE(d->get("IsPlaceholder"));
    // The built-in app itself, given without container, names the same placeholder.
    auto self = PLNInstalledInfoGatherer(bundleAt(builtIn), nullptr, nullptr).openrailDictionary();
    ASSERT_TRUE(self) << self.error().description();
    EXPECT_EQ(self->getString("Path"), builtIn.string());
    EXPECT_EQ(self->getString("ParallelPlaceholderPath"), placeholder->bundleURL().string());
}

TEST_F(InstalledInfoTest, APlaceholderWhoseBuiltInAppCannotBeOpenedStaysThePlaceholder) {
    makeBuiltInWithPlaceholder();
    (void)PLNGlobalConfiguration::sharedInstance().systemAppBundleIDToInfoMap();
    fs::remove_all(builtIn);  // still in the map, gone from disk
    auto placeholder = container->bundle();
    auto d = PLNInstalledInfoGatherer(placeholder, container, nullptr).openrailDictionary();
    ASSERT_TRUE(d) << d.error().description();
    EXPECT_TRUE(logs().contains("Failed to fetch alternative bundle at " + builtIn.string()));
    EXPECT_EQ(d->getString("Path"), placeholder->bundleURL().string());
    EXPECT_EQ(d->getBool("IsPlaceholder"), true);
    EXPECT_EQ(d->getString("BundleContainer"), container->containerURL().string());
}

TEST_F(InstalledInfoTest, EachKindNeedsItsContainers) {
    ASSERT_FALSE(install(appPackage({})).error);
    auto data = installed("com.example.watch")->bundle()->dataContainer();
    ASSERT_TRUE(data);
    auto vpn = bundleAt(makeApp(inbox / "k", {.identifier = "com.example.tunnel"}, *identity, "Tunnel.vpnplugin"));
    auto appex = bundleAt(makeApp(inbox / "k", {.identifier = "com.example.face"}, *identity, "Face.appex"));
    auto carrier = bundleAt(makeApp(inbox / "k", {.identifier = "com.example.carrier"}, *identity, "Carrier.bundle"));
    struct Case {
        const char* name;
        std::shared_ptr<PLNExecutableBundle> bundle;
        std::shared_ptr<PLNDataContainer> data;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"vpn without data", vpn, nullptr, "Discovered VPN plugin without data container "},
        {"vpn without bundle container", vpn, *data, "Discovered VPN plugin without bundle container "},
        {"extension without data", appex, nullptr, "Discovered PluginKit plugin without data container "},
        {"carrier bundle", carrier, nullptr, "Unable to determine application type for "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.bundle);
        auto d = PLNInstalledInfoGatherer(c.bundle, nullptr, c.data, c.bundle == appex ? "com.example.watch" : "").openrailDictionary();
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error().code(), 4);
        EXPECT_EQ(d.error().description().find(c.message) != std::string::npos, true) << d.error().description();
    }
}

TEST_F(InstalledInfoTest, AnAdHocSignedBuiltInAppIsMarked) {
    auto& config = PLNGlobalConfiguration::sharedInstance();
    auto app = makeApp(config.systemAppsDirectory(), {.identifier = "com.example.adhoc", .adHoc = true}, *identity, "AdHoc.app");
    config.reScanSystemApps();
    auto d = PLNInstalledInfoGatherer(bundleAt(app), nullptr, nullptr).openrailDictionary();
    ASSERT_TRUE(d) << d.error().description();
    EXPECT_EQ(d->getBool("IsAdHocSigned"), true) << d->description();
    // A verified signature is handed to the container manager as well.
    EXPECT_TRUE(kestros::bundle::ContainerManager::shared().codeSigningInfo("com.example.adhoc"));
}

TEST_F(InstalledInfoTest, OnlyAUserAppSignedByThePlatformMakerIsFromTheStore) {
    ASSERT_FALSE(install(appPackage({.identifier = "com.example.store", .signer = &stubSigner()}, "store")).error);
    ASSERT_FALSE(install(appPackage({.identifier = "com.example.dev"}, "dev")).error);
    auto record = [&](const std::string& id) {
        auto c = installed(id);
        EXPECT_TRUE(c) << id;
        if (!c) return PLNValue();
        auto data = c->bundle()->dataContainer();
        EXPECT_TRUE(data) << id;
        auto d = PLNInstalledInfoGatherer(c->bundle(), c, data ? *data : nullptr).openrailDictionary();
        EXPECT_TRUE(d) << d.error().description();
        return d ? *d : PLNValue();
    };
    const PLNValue store = record("com.example.store");
    EXPECT_EQ(store.getBool("FromStore"), true) << store.description();
    EXPECT_FALSE(store.get("ProfileValidated"));
    const PLNValue dev = record("com.example.dev");
    EXPECT_EQ(dev.getBool("ProfileValidated"), true) << dev.description();
    EXPECT_FALSE(dev.get("FromStore"));
    // A built-in app is signed by the maker too, yet never came from the store.
    auto& config = PLNGlobalConfiguration::sharedInstance();
    auto builtInApp = makeApp(config.systemAppsDirectory(), {.identifier = "com.example.clock"}, stubSigner(), "Clock.app");
    config.reScanSystemApps();
    auto system = PLNInstalledInfoGatherer(bundleAt(builtInApp), nullptr, nullptr).openrailDictionary();
    ASSERT_TRUE(system) << system.error().description();
    EXPECT_FALSE(system->get("FromStore")) << system->description();
}

TEST_F(ServiceTest, DiskUsageCountsOnlyBooleanOptionsAndTextIdentifiers) {
    ASSERT_FALSE(install(appPackage({})).error);
    PLNDiskUsageGatherer g(Value::array({Value("com.example.watch"), Value(int64_t(5))}),
                           Value::dictionary({{"SharedDiskUsage", Value(true)}, {"DynamicDiskUsage", Value(int64_t(1))}}));
    auto r = g.gatherUsageInfo();
    ASSERT_TRUE(r) << r.error().description();
    EXPECT_EQ(r->size(), 1u);
    auto usage = r->getDictionary("com.example.watch");
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->size(), 1u);
    EXPECT_EQ(usage->getUInt("SharedDiskUsage"), 0u) << "no group containers";
    EXPECT_EQ(PLNInstallationLockCountsNow().records, 0u);
}

TEST_F(InstalledInfoTest, AUserAppNeedsItsContainersUnlessEntitledToNone) {
    ASSERT_FALSE(install(appPackage({})).error);
    auto watch = installed("com.example.watch");
    ASSERT_TRUE(watch);
    auto data = watch->bundle()->dataContainer();
    ASSERT_TRUE(data);
    // An app that may run without a data container, in a bundle container of its own.
    AppSpec spec{.identifier = "com.example.bare"};
    spec.extraEntitlements = {{"com.quillon.private.security.no-container", Value(true)}};
    auto bare = bundleAt(makeApp(inbox / "bare", spec, *identity, "Bare.app"));
    auto c = PLNBundleContainer::tempAppBundleContainerWithIdentifier("com.example.bare");
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->captureBundleByMoving(bare));
    ASSERT_TRUE((*c)->makeContainerLive());
    auto bareContainer = installed("com.example.bare");
    ASSERT_TRUE(bareContainer);
    ASSERT_EQ(bareContainer->bundle()->bundleType(), PLNBundleTypeUserApp);

    struct Case {
        const char* name;
        std::shared_ptr<PLNExecutableBundle> bundle;
        std::shared_ptr<PLNBundleContainer> container;
        std::shared_ptr<PLNDataContainer> data;
        const char* message;  // none: the dictionary is made
    };
    const std::vector<Case> cases = {
        {"no data container", watch->bundle(), watch, nullptr, "Discovered user app without data container "},
        {"no bundle container", watch->bundle(), nullptr, *data, "Discovered user app without bundle container "},
        {"entitled to no data container", bareContainer->bundle(), bareContainer, nullptr, nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto d = PLNInstalledInfoGatherer(k.bundle, k.container, k.data).openrailDictionary();
        if (k.message) {
            ASSERT_FALSE(d);
            EXPECT_EQ(d.error().code(), 4);
            EXPECT_NE(d.error().description().find(k.message), std::string::npos) << d.error().description();
            continue;
        }
        ASSERT_TRUE(d) << d.error().description();
        EXPECT_EQ(d->getString("ApplicationType"), "User");
        EXPECT_EQ(d->getString("BundleContainer"), bareContainer->containerURL().string());
        for (const char* key : {"Container", "EnvironmentVariables", "GroupContainers"}) EXPECT_FALSE(d->get(key)) << key;
    }
}

TEST_F(InstalledInfoTest, GroupContainersComeFromTheContainerService) {
    ASSERT_FALSE(install(appPackage({})).error);
    auto watch = installed("com.example.watch");
    ASSERT_TRUE(watch);
    auto data = watch->bundle()->dataContainer();
    ASSERT_TRUE(data);
    auto& manager = kestros::bundle::ContainerManager::shared();
    auto describe = [&] {
        auto d = PLNInstalledInfoGatherer(watch->bundle(), watch, *data).openrailDictionary();
        EXPECT_TRUE(d) << d.error().description();
        return d ? *d : Value();
    };
    // No groups: an empty mapping.
    auto none = describe().getDictionary("GroupContainers");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->size(), 0u);
    // Each named group is made for the app and given by its path.
    manager.setGroupContainerIdentifiers("com.example.watch", {"group.example.shared"});
    auto groups = describe().getDictionary("GroupContainers");
    ASSERT_TRUE(groups);
    auto path = groups->getString("group.example.shared");
    ASSERT_TRUE(path);
    EXPECT_TRUE(fs::is_directory(*path));
    // A malformed answer and a failing service leave the key out.
    manager.setGroupContainerIdentifierAnswerForTests("com.example.watch", Value("group.example.shared"));
    EXPECT_FALSE(describe().get("GroupContainers"));
    EXPECT_TRUE(logs().contains("Got a non-dictionary group container mapping for com.example.watch"));
    manager.setGroupContainerIdentifiers("com.example.watch", {"group.example.shared"});
    kestros::bundle::setContainerFaultForTests([](kestros::bundle::ContainerOperation op, kestros::bundle::ContentClass,
                                                  const std::string&) -> std::optional<kestros::Error> {
        if (op != kestros::bundle::ContainerOperation::GroupIdentifiers) return std::nullopt;
        return kestros::Error(kestros::bundle::kContainerErrorDomain, 55, "service down");
    });
    auto failed = describe();
    kestros::bundle::setContainerFaultForTests(nullptr);
    EXPECT_FALSE(failed.get("GroupContainers"));
    EXPECT_TRUE(logs().contains("Error fetching group containers for com.example.watch : 55"));
    EXPECT_TRUE(failed.get("Container"));
}

TEST_F(ServiceTest, DiskUsageNeedsAKindAndLeavesOutAppsItCannotList) {
    ASSERT_FALSE(install(appPackage({})).error);
    auto none = PLNDiskUsageGatherer(Value::array({Value("com.example.watch")}), Value::dictionary({})).gatherUsageInfo();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code(), 25);
    EXPECT_NE(none.error().description().find("No usage type to fetch specified."), std::string::npos);

    kestros::bundle::setContainerFaultForTests([](kestros::bundle::ContainerOperation op, kestros::bundle::ContentClass,
                                                  const std::string& id) -> std::optional<kestros::Error> {
        if (op != kestros::bundle::ContainerOperation::Lookup || id != "com.example.watch") return std::nullopt;
        return kestros::Error(kestros::bundle::kContainerErrorDomain, 55, "service down");
    });
    auto r = PLNDiskUsageGatherer(Value::array({Value("com.example.watch"), Value("com.example.none")}),
                                  Value::dictionary({{"StaticDiskUsage", Value(true)}, {"DynamicDiskUsage", Value(true)}}))
                 .gatherUsageInfo();
    kestros::bundle::setContainerFaultForTests(nullptr);
    ASSERT_TRUE(r) << r.error().description();
    EXPECT_FALSE(r->get("com.example.watch"));
    EXPECT_TRUE(logs().contains("Failed to get all containers for identifier com.example.watch : "));
    EXPECT_EQ(PLNInstallationLockCountsNow().records, 0u);

    auto ok = PLNDiskUsageGatherer(Value::array({Value("com.example.watch")}),
                                   Value::dictionary({{"StaticDiskUsage", Value(true)}, {"DynamicDiskUsage", Value(true)}}))
                  .gatherUsageInfo();
    ASSERT_TRUE(ok);
    auto usage = ok->getDictionary("com.example.watch");
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->size(), 2u);
    EXPECT_GT(usage->getUInt("StaticDiskUsage").value_or(0), 0u);
}

TEST(InstalledInfoTypes, EachBundleTypeHasItsApplicationTypeOrNone) {
    const std::vector<std::pair<int32_t, std::optional<std::string>>> cases = {
        {PLNBundleTypeSystemApp, "System"},       {PLNBundleTypeDiskImageApp, "System"},  {PLNBundleTypeInternalApp, "Internal"},
        {PLNBundleTypeUserApp, "User"},           {PLNBundleTypeBasilaneApp, "Basilane"}, {PLNBundleTypeVPNPlugin, "VPNPlugin"},
        {PLNBundleTypeAppExtension, "PluginKitPlugin"}, {PLNBundleTypeFramework, "Framework"},
        {PLNBundleTypeCarrierBundle, std::nullopt}, {PLNBundleTypeQPCService, std::nullopt}, {PLNBundleTypeUnknown, std::nullopt},
        {42, std::nullopt},
    };
    for (const auto& [type, name] : cases) {
        SCOPED_TRACE(type);
        EXPECT_EQ(PLNInstalledInfoGatherer::applicationType(type), name);
    }
}

TEST_F(InstalledInfoTest, StaticDiskUsageAddsTheAppsVPNPluginContainers) {
    ASSERT_FALSE(install(appPackage({})).error);
    fs::path infoPath = installed("com.example.watch")->bundle()->bundleURL() / "Info.plist";
    Dictionary info(*kestros::plist::readFile(infoPath));
    info.set("VPNPlugin", Value::array({Value("com.example.tunnel"), Value("com.example.missing")}));
    ASSERT_TRUE(kestros::plist::writeFile(infoPath, info.freeze(), kestros::plist::Format::Xml));
    auto tunnel = makeApp(inbox / "tunnel", {.identifier = "com.example.tunnel"}, *identity, "Tunnel.vpnplugin");
    auto c = PLNBundleContainer::tempVPNPluginBundleContainerWithIdentifier("com.example.tunnel");
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->captureBundleByMoving(bundleAt(tunnel)));
    ASSERT_TRUE((*c)->makeContainerLive());
    auto vpn = PLNBundleContainer::vpnPluginBundleContainerWithIdentifier("com.example.tunnel", false, nullptr);
    ASSERT_TRUE(vpn);
    auto watch = installed("com.example.watch");
    auto data = watch->bundle()->dataContainer();
    ASSERT_TRUE(data);
    auto d = PLNInstalledInfoGatherer(watch->bundle(), watch, *data).openrailDictionary();
    ASSERT_TRUE(d) << d.error().description();
    EXPECT_EQ(d->getUInt("StaticDiskUsage"), watch->diskUsage() + (*vpn)->diskUsage());
    EXPECT_GT((*vpn)->diskUsage(), 0u);
    EXPECT_TRUE(logs().contains("Failed to get VPN plugin bundle container with ID com.example.missing for app com.example.watch : "));
}

TEST_F(InstalledInfoTest, WhatTheSignatureAddsDependsOnHowItWasVerified) {
    enum Kind { kVerified, kMismatched, kPlaceholder };
    struct Case {
        const char* identifier;
        Kind kind;
    };
    const std::vector<Case> cases = {
        {"com.example.signed", kVerified}, {"com.example.renamed", kMismatched}, {"com.example.shell", kPlaceholder}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.identifier);
        fs::path made = makeApp(inbox / k.identifier, {.identifier = k.identifier}, *identity, "Made.app");
        if (k.kind == kMismatched) {
            cs::SignOptions o;
            o.identifier = "com.example.someone-else";
            o.identity = &*identity;
            ASSERT_TRUE(cs::sign(made, o));
        }
        if (k.kind == kPlaceholder) {
            uint32_t v = 1;
            ASSERT_EQ(lsetxattr(made.c_str(), PLNPlaceholderAttribute, &v, sizeof v, 0), 0);
        }
        auto c = PLNBundleContainer::tempAppBundleContainerWithIdentifier(k.identifier);
        ASSERT_TRUE(c);
        ASSERT_TRUE((*c)->captureBundleByMoving(bundleAt(made)));
        ASSERT_TRUE((*c)->makeContainerLive());
        auto container = installed(k.identifier);
        ASSERT_TRUE(container);
        auto bundle = container->bundle();
        auto data = bundle->dataContainerCreatingIfNeeded(true, true, nullptr);
        ASSERT_TRUE(data) << data.error().description();
        logs().clear();
        auto d = PLNInstalledInfoGatherer(bundle, container, *data).openrailDictionary();
        ASSERT_TRUE(d) << d.error().description();
        switch (k.kind) {
            case kVerified:
                EXPECT_EQ(d->getString("CodeInfoIdentifier"), k.identifier);
                EXPECT_TRUE(d->get("SignerIdentity"));
                EXPECT_TRUE(d->get("Entitlements"));
                EXPECT_TRUE(d->get("IsContainerized"));
                EXPECT_FALSE(d->get("IsNoLongerCompatible"));
                break;
            case kMismatched:
                EXPECT_EQ(d->getBool("IsNoLongerCompatible"), true);
                EXPECT_FALSE(d->get("CodeInfoIdentifier"));
                EXPECT_FALSE(d->get("Entitlements"));
                EXPECT_FALSE(d->get("IsContainerized")) << "the signature was not read";
                EXPECT_TRUE(logs().contains("This binary may not work properly."));
                break;
            case kPlaceholder:
                EXPECT_EQ(d->getBool("IsPlaceholder"), true);
                EXPECT_TRUE(d->get("IsContainerized")) << "a placeholder's signature is read";
                for (const char* key : {"CodeInfoIdentifier", "Entitlements", "SignerIdentity", "IsNoLongerCompatible"})
                    EXPECT_FALSE(d->get(key)) << key;
                break;
        }
    }
}

TEST_F(InstalledInfoTest, AContainerLookupThatFailsLeavesTheBundleAsItIs) {
    namespace kb = kestros::bundle;
    makeBuiltInWithPlaceholder();
    auto placeholder = container->bundle();
    auto failLookup = [](kb::ContentClass cls) {
        kb::setContainerFaultForTests([cls](kb::ContainerOperation op, kb::ContentClass c, const std::string& id) -> std::optional<kestros::Error> {
            if (op != kb::ContainerOperation::Lookup || c != cls || id != "com.example.clock") return std::nullopt;
            return kestros::Error::posix(EIO, "disk trouble");
        });
    };
    // The built-in app's data container cannot be looked up: the placeholder stays the bundle described.
    failLookup(kb::ContentClass::AppData);
    auto d = PLNInstalledInfoGatherer(placeholder, container, nullptr).openrailDictionary();
    kb::setContainerFaultForTests(nullptr);
    ASSERT_TRUE(d) << d.error().description();
    EXPECT_TRUE(logs().contains("Failed to get data container for bundle "));
    EXPECT_EQ(d->getString("Path"), placeholder->bundleURL().string());
    EXPECT_EQ(d->getBool("IsPlaceholder"), true);
    EXPECT_EQ(d->getString("BundleContainer"), container->containerURL().string());
    EXPECT_FALSE(d->get("Container"));

    // The built-in app's upgrade container cannot be looked up: no placeholder is named.
    failLookup(kb::ContentClass::AppBundle);
    auto self = PLNInstalledInfoGatherer(bundleAt(builtIn), nullptr, nullptr).openrailDictionary();
    kb::setContainerFaultForTests(nullptr);
    ASSERT_TRUE(self) << self.error().description();
    EXPECT_TRUE(logs().contains("Failed to check for upgrade container for identifier com.example.clock : "));
    EXPECT_EQ(self->getString("Path"), builtIn.string());
    EXPECT_FALSE(self->get("ParallelPlaceholderPath"));
}

TEST_F(InstalledInfoTest, ABundleWhoseSignatureCannotBeReadIsStillDescribed) {
    auto& config = PLNGlobalConfiguration::sharedInstance();
    auto app = makeApp(config.systemAppsDirectory(), {.identifier = "com.example.clock"}, *identity, "Clock.app");
    writeText(app / "Exe", "no longer the signed executable");
    fs::create_directories(app / "Settings.bundle");
    config.reScanSystemApps();
    auto d = PLNInstalledInfoGatherer(bundleAt(app), nullptr, nullptr).openrailDictionary();
    ASSERT_TRUE(d) << d.error().description();
    EXPECT_TRUE(logs().contains("Failed to validate binary at " + app.string() + ": "));
    EXPECT_TRUE(logs().contains(". This binary may not work properly."));
    for (const char* key : {"IsContainerized", "HasAppGroupContainers", "HasSystemContainer", "HasSystemGroupContainers", "Entitlements",
                            "SignerIdentity"})
        EXPECT_FALSE(d->get(key)) << key;
    EXPECT_EQ(d->getString("ApplicationType"), "System");
    EXPECT_EQ(d->getString("CodeInfoIdentifier"), "com.example.clock") << "without signing information, the bundle identifier";
    EXPECT_EQ(d->getBool("HasSettingsBundle"), true);

    // A built-in framework without its executable is expected: described without a word.
    logs().clear();
    fs::path fw = config.allFrameworksDirectories().front() / "Kit.framework";
    fs::create_directories(fw);
    kestros::plist::writeFile(fw / "Info.plist",
                              Value::dictionary({{"CFBundleIdentifier", Value("com.example.kit")}, {"CFBundleExecutable", Value("Kit")}}),
                              kestros::plist::Format::Xml);
    auto f = PLNInstalledInfoGatherer(bundleAt(fw), nullptr, nullptr).openrailDictionary();
    ASSERT_TRUE(f) << f.error().description();
    EXPECT_EQ(f->getString("ApplicationType"), "Framework");
    EXPECT_FALSE(logs().contains("Failed to validate binary at"));
}

}  // namespace
