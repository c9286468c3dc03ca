// The bundle model, app extensions and property-list files.
#include <sys/stat.h>

#include "PlacerdTestSupport.h"
#include "kestros/bundle/ExtensionPoints.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/log/Log.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/bundle/ContainerManager.h"
#include "placerd/daemon/PLNDataContainer.h"
#include "placerd/daemon/PLNFileManager.h"
#include "kestros/root/Root.h"
#include "placerd/daemon/PLNBundle.h"
#include "placerd/daemon/PLNExecutableBundle.h"
#include "placerd/daemon/PLNPluginKitPluginBundle.h"

using namespace placerdtest;

namespace {
class BundleTest : public PlacerdTest {
protected:
    void SetUp() override {
        PlacerdTest::SetUp();
        // Several decisions are only told at the debug level.
        previousMask_ = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
    }
    void TearDown() override {
        kestros::log::setlogmask(previousMask_);
        kestros::device::clearAnswersForTests();
        kestros::bundle::setContainerFaultForTests(nullptr);
        PlacerdTest::TearDown();
    }
    int previousMask_ = 0;
    Result<std::shared_ptr<PLNBundle>> open(const fs::path& p) { return PLNBundle::bundleForURL<PLNBundle>(p); }
    fs::path appex(const fs::path& parent, const std::string& name, const std::string& id, std::vector<kestros::plist::Entry> extra) {
        return makeBundle(parent / "PlugIns", name + ".appex", id, std::move(extra));
    }
    Value extension(std::vector<kestros::plist::Entry> e) { return Value::dictionary(std::move(e)); }
};
}  // namespace

TEST_F(BundleTest, IdentifierValidation) {
    struct Case {
        const char* id;
        int64_t code;
    };
    for (const Case& c : {Case{"com.example/evil", 69}, Case{"..", 69}, Case{"a\nb", 69}, Case{"", 12}}) {
        fs::path b = makeBundle(root(), "X.app", c.id);
        auto r = open(b);
        ASSERT_FALSE(r) << c.id;
        EXPECT_EQ(r.error().code(), c.code) << c.id;
        fs::remove_all(b);
    }
    fs::create_directories(root() / "NoInfo.app");
    EXPECT_EQ(open(root() / "NoInfo.app").error().code(), 35);
}

TEST_F(BundleTest, TypeComesFromLocationBeforeTheMaps) {
    makeBundle(config().systemAppsDirectory(), "Sys.app", "com.quillon.dual");
    makeBundle(config().developerAppsDirectory(), "Dev.app", "com.quillon.dual");
    makeBundle(config().basilaneDirectory(), "Core.app", "com.quillon.core");
    auto sys = *open(config().systemAppsDirectory() / "Sys.app");
    EXPECT_EQ(sys->bundleType(), PLNBundleTypeSystemApp);
    fs::path user = makeBundle(root() / "var/mobile/staging", "Core.app", "com.quillon.core");
    auto fromMap = *open(user);
    EXPECT_EQ(fromMap->bundleType(), PLNBundleTypeBasilaneApp);
    EXPECT_EQ(fromMap->bundleTypeDescription(), "Unknown");
    auto plain = *open(makeBundle(root() / "var/mobile/staging", "Mine.app", "com.example.mine"));
    EXPECT_EQ(plain->bundleTypeDescription(), "User App");
    auto ext = *open(makeBundle(root(), "E.appex", "com.example.e"));
    EXPECT_EQ(ext->bundleType(), PLNBundleTypeAppExtension);
}

TEST_F(BundleTest, OsVersionFamilyAndCapabilityChecks) {
    auto b = *open(makeBundle(root(), "W.app", "com.example.w",
                              {{"MinimumOSVersion", Value("8.2.1")}, {"UIDeviceFamily", Value::array({Value(4)})}}));
    EXPECT_TRUE(b->isApplicableToOSVersion("1.0"));  // wrist bundles of 8.2 are exempt
    auto n = *open(makeBundle(root(), "N.app", "com.example.n", {{"MinimumOSVersion", Value("9.3")}}));
    EXPECT_TRUE(n->isApplicableToOSVersion("10.0"));
    auto low = n->isApplicableToOSVersion("9.2");
    ASSERT_FALSE(low);
    EXPECT_EQ(low.error().code(), 9);
    EXPECT_TRUE(b->isApplicableToCurrentDeviceFamily());
    auto phone = *open(makeBundle(root(), "P.app", "com.example.p", {{"UIDeviceFamily", Value::array({Value(1)})}}));
    EXPECT_EQ(phone->isApplicableToCurrentDeviceFamily().error().code(), 10);

    kestros::device::setAnswerForTests("armv7k", Value(true));
    auto caps = *open(makeBundle(root(), "C.app", "com.example.c",
                                 {{"UIRequiredDeviceCapabilities", Value::array({Value("armv7k"), Value("telephony")})}}));
    auto st = caps->isApplicableToCurrentDeviceCapabilities();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), 67);
    auto malformed = *open(makeBundle(root(), "M.app", "com.example.m",
                                      {{"UIRequiredDeviceCapabilities", Value::array({Value(3)})}}));
    EXPECT_EQ(malformed->isApplicableToCurrentDeviceCapabilities().error().code(), 66);
}

TEST_F(BundleTest, ThinningByProductFallbackAndOverride) {
    auto mixed = *open(makeBundle(root(), "A.app", "com.example.a", {{"UISupportedDevices", Value::array({Value("Watch2,4"), Value(1)})}}));
    EXPECT_EQ(mixed->thinningMatchesCurrentDevice().error().code(), 87);
    auto mine = *open(makeBundle(root(), "B.app", "com.example.b", {{"UISupportedDevices", Value::array({Value("Watch2,4")})}}));
    EXPECT_TRUE(mine->thinningMatchesCurrentDevice());
    auto other = *open(makeBundle(root(), "C.app", "com.example.c", {{"UISupportedDevices", Value::array({Value("Watch9,9")})}}));
    auto st = other->thinningMatchesCurrentDevice();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), 86);
    kestros::device::setAnswerForTests("ArtworkTraits", Value::dictionary({{"CompatibleDeviceFallback", Value("Watch9,9")}}));
    EXPECT_TRUE(other->thinningMatchesCurrentDevice());
    kestros::device::clearAnswersForTests();
    auto empty = *open(makeBundle(root(), "D.app", "com.example.d", {{"UISupportedDevices", Value::array({})}}));
    EXPECT_EQ(empty->thinningMatchesCurrentDevice().error().code(), 86);
    ASSERT_TRUE(kestros::prefs::setValue("ThinnedAppVariantID", Value("Watch9,9"), "com.quillon.storekitd",
                                         kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost));
    EXPECT_TRUE(other->thinningMatchesCurrentDevice());
}

TEST_F(BundleTest, PluginsAreScannedUntilTheFolderExistsAndMoveWithTheirBundle) {
    fs::path app = makeBundle(root() / "stage", "A.app", "com.example.a");
    auto a = *PLNBundle::bundleForURL<PLNExecutableBundle>(app);
    EXPECT_TRUE(a->pluginKitBundles()->empty());
    appex(app, "Ext", "com.example.a.ext", {});
    ASSERT_EQ(a->pluginKitBundles()->size(), 1u);  // the missing folder was not remembered
    auto ext = (*a->pluginKitBundles())[0];
    EXPECT_EQ(ext->parentBundleID(), "com.example.a");
    a->setBundleParentDirectoryURL(root() / "elsewhere");
    EXPECT_EQ(ext->bundleURL(), root() / "elsewhere/A.app/PlugIns/Ext.appex");
}

TEST_F(BundleTest, MalformedCapabilitiesKeepOnlyOldExtensions) {
    fs::path app = makeBundle(root(), "A.app", "com.example.a");
    Value bad = Value::array({Value(1)});
    appex(app, "Old", "com.example.a.old", {{"MinimumOSVersion", Value("3.1")}, {"UIRequiredDeviceCapabilities", bad}});
    appex(app, "New", "com.example.a.new", {{"MinimumOSVersion", Value("8.2")}, {"UIRequiredDeviceCapabilities", bad}});
    // No minimum version says nothing about its age: left out too.
    appex(app, "Bare", "com.example.a.bare", {{"UIRequiredDeviceCapabilities", bad}});
    kestros::device::setAnswerForTests("ProductVersion", Value("9.0"));
    auto a = *PLNBundle::bundleForURL<PLNExecutableBundle>(app);
    auto kept = *a->pluginKitBundles();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]->identifier(), "com.example.a.old");
    EXPECT_EQ(a->pluginKitBundles(true).value().size(), 1u);  // cached: the first answer stands
}

TEST_F(BundleTest, AppExtensionIdentifierAndMetadataRules) {
    kestros::bundle::setExtensionPointDescriptionForTests(
        "com.example.point", Value::dictionary({{"NSExtension", Value::dictionary({{"NSExtensionPrincipalClass", Value("SDKClass")},
                                                                                   {"NSExtensionAttributes", Value::dictionary({{"SDKOnly", Value(1)}})}})}}));
    fs::path app = makeBundle(root(), "A.app", "com.example.a");
    auto parent = *PLNBundle::bundleForURL<PLNExecutableBundle>(app);
    auto make = [&](const std::string& name, const std::string& id, std::vector<kestros::plist::Entry> extra) {
        std::vector<kestros::plist::Entry> e{{"CFBundleName", Value(name)}};
        bool hasExt = false;
        for (auto& x : extra) hasExt |= x.first == "NSExtension";
        if (!hasExt) e.push_back({"NSExtension", Value::dictionary({{"NSExtensionPointIdentifier", Value("com.example.point")},
                                                                    {"NSExtensionAttributes", Value::dictionary({{"NSExtensionPointName", Value("mine")}})}})});
        for (auto& x : extra) e.push_back(x);
        return *PLNPluginKitPluginBundle::bundleForURL(appex(app, name, id, e), parent);
    };
    struct Case {
        const char* name;
        const char* id;
        std::vector<kestros::plist::Entry> extra;
        int64_t code;
    };
    const Case cases[] = {
        {"Good", "com.example.a.good", {}, 0},
        {"TwoWords", "com.example.a.two.words", {}, 89},
        {"LonePeriod", "com.example.a.", {}, 37},
        {"NoPeriod", "com.example.ab", {}, 37},
        {"BadType", "com.example.a.badtype", {{"CFBundlePackageType", Value("APPL")}}, 41},
        {"EmptyShort", "com.example.a.emptyshort", {{"CFBundleShortVersionString", Value("")}}, 40},
        {"Point", "com.example.a.point", {{"NSExtension", Value::dictionary({{"NSExtensionPointIdentifier", Value("com..point")}})}}, 59},
        {"Unknown", "com.example.a.unknown", {{"NSExtension", Value::dictionary({{"NSExtensionPointIdentifier", Value("nowhere")}})}}, 59},
        {"NoExt", "com.example.a.noext", {{"NSExtension", Value("x")}}, 39},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = make(c.name, c.id, c.extra);
        auto st = b->validateBundleMetadata();
        if (c.code == 0) EXPECT_TRUE(st) << st.error().description();
        else {
            ASSERT_FALSE(st);
            EXPECT_EQ(st.error().code(), c.code);
        }
    }
    auto good = make("Good2", "com.example.a.good2", {});
    auto overlaid = *good->overlaidInfoPlist();
    auto ext = *overlaid.getDictionary("NSExtension");
    EXPECT_EQ(ext.getString("NSExtensionPrincipalClass"), "SDKClass");
    EXPECT_EQ(ext.getDictionary("NSExtensionAttributes")->getString("NSExtensionPointName"), "mine");
    EXPECT_TRUE(ext.getDictionary("NSExtensionAttributes")->contains("SDKOnly"));

    kestros::bundle::setExtensionPointDescriptionForTests("com..point", Value::dictionary({}));
    auto dotted = make("Dotted", "com.example.a.dotted",
                       {{"NSExtension", Value::dictionary({{"NSExtensionPointIdentifier", Value("com..point")},
                                                           {"NSExtensionPrincipalClass", Value("P")}})}});
    EXPECT_EQ(dotted->validateBundleMetadata().error().code(), 46);
}

TEST_F(BundleTest, PropertyListFilesMustHoldADictionary) {
    fs::path f = root() / "array.plist";
    kestros::plist::writeFile(f, Value::array({Value(1)}), kestros::plist::Format::Xml);
    auto r = PLN_dictionaryWithContentsOfURL(f);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(Error::kCocoaDomain, 2048));
    EXPECT_TRUE(PLN_dictionaryWithContentsOfURL(root() / "missing").error().isPosix(ENOENT));
    ASSERT_TRUE(PLN_writeToURL(Value::dictionary({{"k", Value(1)}}), root() / "d.plist", kestros::plist::Format::Binary));
    EXPECT_EQ(PLN_dictionaryWithContentsOfURL(root() / "d.plist")->getInt("k"), 1);
}

TEST_F(BundleTest, NestedFoldersThatCannotBeListedFailWithTheirOwnCodes) {
    struct Case {
        const char* folder;
        int64_t code;
        const char* text;
    };
    for (const Case& c : {Case{"PlugIns", 23, "Failed to discover plugins in directory"},
                          Case{"Frameworks", 54, "Failed to discover frameworks in directory"},
                          Case{"QPCServices", 112, "Failed to discover QPC services in directory"}}) {
        SCOPED_TRACE(c.folder);
        fs::path app = makeBundle(root() / "stage", std::string(c.folder) + ".app", "com.example.a");
        std::ofstream(app / c.folder) << "a file, not a folder";
        auto a = *PLNBundle::bundleForURL<PLNExecutableBundle>(app);
        Status st = c.code == 23 ? Status(a->pluginKitBundles().error())
                    : c.code == 54 ? Status(a->frameworkBundles().error())
                                   : Status(a->qpcServiceBundles().error());
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().code(), c.code);
        EXPECT_NE(st.error().localizedDescription().find(c.text), std::string::npos) << st.error().localizedDescription();
        ASSERT_TRUE(st.error().underlying());
        EXPECT_TRUE(st.error().underlying()->isPosix(ENOTDIR));
    }
}

TEST_F(BundleTest, ANestedBundleThatFailsEndsTheScanAndIsNotRemembered) {
    fs::path app = makeBundle(root() / "stage", "A.app", "com.example.a");
    makeBundle(app / "Frameworks", "Good.framework", "com.example.good");
    makeBundle(app / "Frameworks", "Bad.framework", "");
    makeBundle(app / "QPCServices", "S.qpc", "com.example.s", {{"CFBundleExecutable", Value("")}});
    appex(app, "Broken", "com.example.a/broken", {});
    auto a = *PLNBundle::bundleForURL<PLNExecutableBundle>(app);
    auto fw = a->frameworkBundles();
    ASSERT_FALSE(fw);
    EXPECT_EQ(fw.error().code(), 12);  // the nested bundle's own refusal
    auto svc = a->qpcServiceBundles();
    ASSERT_FALSE(svc);
    EXPECT_EQ(svc.error().code(), 11);
    EXPECT_EQ(a->pluginKitBundles().error().code(), 69);

    fs::remove_all(app / "Frameworks/Bad.framework");
    makeBundle(app / "QPCServices", "S.qpc", "com.example.s");
    fs::remove_all(app / "PlugIns/Broken.appex");
    EXPECT_EQ(a->frameworkBundles().value().size(), 1u);
    EXPECT_EQ(a->qpcServiceBundles().value().size(), 1u);
    EXPECT_TRUE(a->pluginKitBundles().value().empty());
}

TEST_F(BundleTest, BlacklistedPlatformFrameworksAreSkipped) {
    // A bundle whose own folder is the platform's library: its "Frameworks" are the platform's.
    fs::path lib = makeBundle(root() / "System", "Library", "com.quillon.library");
    fs::create_directories(lib / "Frameworks/KestrosUI.framework");  // no Info.plist: would refuse
    makeBundle(lib / "Frameworks", "Extra.framework", "com.quillon.extra");
    auto b = *PLNBundle::bundleForURL<PLNExecutableBundle>(lib);
    auto fw = b->frameworkBundles();
    ASSERT_TRUE(fw) << fw.error().description();
    ASSERT_EQ(fw->size(), 1u);
    EXPECT_EQ((*fw)[0]->identifier(), "com.quillon.extra");
    EXPECT_TRUE(logs().contains("KestrosUI.framework : YES"));
    EXPECT_TRUE(logs().contains("Extra.framework : NO"));
    EXPECT_FALSE(PLNBundle::bundleIsBlacklisted(root() / "elsewhere/KestrosUI.framework"));
}

TEST_F(BundleTest, MovingABundleMovesEveryScannedNestedBundle) {
    fs::path app = makeBundle(root() / "stage", "A.app", "com.example.a");
    makeBundle(app / "Frameworks", "F.framework", "com.example.f");
    makeBundle(app / "QPCServices", "S.qpc", "com.example.s");
    fs::path ext = appex(app, "Ext", "com.example.a.ext", {});
    makeBundle(ext / "Frameworks", "Inner.framework", "com.example.inner");
    auto a = *PLNBundle::bundleForURL<PLNExecutableBundle>(app);
    auto f = a->frameworkBundles().value().at(0);
    auto s = a->qpcServiceBundles().value().at(0);
    auto e = a->pluginKitBundles().value().at(0);
    auto inner = e->frameworkBundles().value().at(0);
    a->setBundleParentDirectoryURL(root() / "moved");
    EXPECT_EQ(a->bundleURL(), root() / "moved/A.app");
    EXPECT_EQ(f->bundleURL(), root() / "moved/A.app/Frameworks/F.framework");
    EXPECT_EQ(s->bundleURL(), root() / "moved/A.app/QPCServices/S.qpc");
    EXPECT_EQ(e->bundleURL(), root() / "moved/A.app/PlugIns/Ext.appex");
    EXPECT_EQ(inner->bundleURL(), root() / "moved/A.app/PlugIns/Ext.appex/Frameworks/Inner.framework");
}

TEST_F(BundleTest, ExtensionsForANewerSystemAreLeftOutUnlessAsked) {
    kestros::device::setAnswerForTests("ProductVersion", Value("3.2"));
    fs::path app = makeBundle(root(), "A.app", "com.example.a");
    appex(app, "Now", "com.example.a.now", {{"MinimumOSVersion", Value("3.0")}});
    appex(app, "Later", "com.example.a.later", {{"MinimumOSVersion", Value("10.0")}});
    appex(app, "Phone", "com.example.a.phone", {{"UIRequiredDeviceCapabilities", Value::array({Value("telephony")})}});
    auto kept = *PLNBundle::bundleForURL<PLNExecutableBundle>(app).value()->pluginKitBundles();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]->identifier(), "com.example.a.now");
    EXPECT_TRUE(logs().contains("Later.appex because it doesn't work on this OS version"));
    EXPECT_TRUE(logs().contains("Ignoring plugin com.example.a.phone because it is not applicable to this device's capabilities"));
    EXPECT_EQ(PLNBundle::bundleForURL<PLNExecutableBundle>(app).value()->pluginKitBundles(true).value().size(), 3u);
}

TEST_F(BundleTest, DeviceFamilyMembersAreReadAsIntegers) {
    struct Case {
        const char* name;
        Value families;
        bool wrist;
    };
    const Case cases[] = {
        {"Number", Value::array({Value(4)}), true},
        {"Text", Value::array({Value("4")}), true},
        {"Padded", Value::array({Value(" 4")}), true},
        {"Other", Value::array({Value(1), Value("2")}), false},
        {"NotAnInteger", Value::array({Value::dictionary({}), Value::array({Value(4)})}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = *open(makeBundle(root(), std::string(c.name) + ".app", "com.example.f",
                                  {{"UIDeviceFamily", c.families}, {"MinimumOSVersion", Value("8.2")}}));
        EXPECT_EQ(b->isCompatibleWithDeviceFamily(4), c.wrist);
        EXPECT_EQ(bool(b->isApplicableToCurrentDeviceFamily()), c.wrist);
        EXPECT_EQ(bool(b->isApplicableToOSVersion("1.0")), c.wrist);  // the 8.2 exemption follows the family
    }
    auto phone = *open(makeBundle(root(), "Phone.app", "com.example.p", {{"UIDeviceFamily", Value::array({Value(1)})}}));
    kestros::device::setAnswerForTests("SupportedDeviceFamilies", Value::array({Value("1")}));
    EXPECT_TRUE(phone->isApplicableToCurrentDeviceFamily());
    kestros::device::setAnswerForTests("SupportedDeviceFamilies", Value("4"));
    auto st = phone->isApplicableToCurrentDeviceFamily();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), 10);
    EXPECT_EQ(st.error().localizedDescription(), "Couldn't fetch list of supported device families.");

    ASSERT_TRUE(kestros::prefs::setValue("SkipDeviceFamilyCheck", Value(true), PLNPreferenceDomain, kestros::prefs::kCurrentUser,
                                         kestros::prefs::kCurrentHost));
    PLNGlobalConfiguration::resetForTests();
    EXPECT_TRUE(phone->isApplicableToCurrentDeviceFamily());
}

TEST_F(BundleTest, OsVersionNeedsTheDevicesProductVersion) {
    auto b = *open(makeBundle(root(), "A.app", "com.example.a", {{"MinimumProductVersion", Value("2.0")}}));
    EXPECT_EQ(b->minimumOSVersion(), "2.0");
    kestros::device::setAnswerForTests("ProductVersion", std::nullopt);
    auto st = b->isApplicableToCurrentOSVersion();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), 4);
    kestros::device::setAnswerForTests("ProductVersion", Value("1.9"));
    auto low = b->isApplicableToCurrentOSVersion();
    ASSERT_FALSE(low);
    EXPECT_EQ(low.error().code(), 9);
    EXPECT_NE(low.error().localizedDescription().find("Have 1.9; need 2.0"), std::string::npos);
}

TEST_F(BundleTest, ScanningADirectoryTakesTheFirstItemWithTheExtension) {
    fs::path dir = root() / "container";
    fs::create_directories(dir / "notes.txt");
    makeBundle(dir, "Only.app", "com.example.only");
    auto b = PLNBundle::bundleWithExtension<PLNBundle>("app", dir);
    ASSERT_TRUE(b);
    EXPECT_EQ((*b)->bundleName(), "Only.app");
    EXPECT_EQ((*b)->bundleParentDirectoryURL(), dir);
    EXPECT_EQ((*b)->description(), fmt::format("<PLNBundle : path = {} identifier = com.example.only type = User App>",
                                               (dir / "Only.app").string()));
    auto none = PLNBundle::bundleWithExtension<PLNBundle>("appex", dir);
    ASSERT_FALSE(none);
    EXPECT_TRUE(PLNBundle::isNoBundleFound(none.error()));
    auto missing = PLNBundle::bundleWithExtension<PLNBundle>("app", root() / "nowhere");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().isPosix(ENOENT));
    EXPECT_TRUE(logs().contains("Failed to get items in container"));
}

TEST_F(BundleTest, ThinningWithoutAProductTypeOrWhenSwitchedOff) {
    auto other = *open(makeBundle(root(), "C.app", "com.example.c", {{"SupportedDevices", Value::array({Value("Watch9,9")})}}));
    kestros::device::setAnswerForTests("ProductType", std::nullopt);
    EXPECT_EQ(other->thinningMatchesCurrentDevice().error().code(), 4);
    kestros::device::setAnswerForTests("ProductType", Value("Watch2,4"));
    kestros::device::setAnswerForTests("ArtworkTraits", Value::dictionary({{"CompatibleDeviceFallback", Value("Watch1,1")}}));
    EXPECT_EQ(other->thinningMatchesCurrentDevice().error().code(), 86);
    EXPECT_TRUE(logs().contains("Fallback Watch1,1 did not match supported devices."));
    ASSERT_TRUE(kestros::prefs::setValue("SkipThinningCheck", Value(true), PLNPreferenceDomain, kestros::prefs::kCurrentUser,
                                         kestros::prefs::kCurrentHost));
    PLNGlobalConfiguration::resetForTests();
    EXPECT_TRUE(other->thinningMatchesCurrentDevice());
}

namespace {
void liveContainer(const std::string& id, int contentClass) {
    auto c = PLNContainer::tempContainerWithIdentifier(id, contentClass);
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->makeContainerLive());
}
}  // namespace

TEST_F(BundleTest, ConflictChecksLookAtBothIdentifiersBeforeTheNextKind) {
    fs::path stage = root() / "var/mobile/Staging";
    auto app = *PLNBundle::bundleForURL<PLNExecutableBundle>(makeBundle(stage, "A.app", "com.example.a"));
    // The bundle identifier collides with an extension, the signing identifier with a VPN plug-in:
    // VPN plug-ins are checked first, for both identifiers.
    liveContainer("com.example.a", 4);
    liveContainer("com.example.signed", 6);
    auto info = std::make_shared<PLNCodeSigningInfo>("Test", "com.example.signed", std::nullopt);
    auto st = app->hasNoConflictsWithOtherInstalledEntities(info);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), 81);
    EXPECT_EQ(st.error().localizedDescription(),
              "VPN Plugin with identifier com.example.signed is already installed, so we can't install User App with that same "
              "identifier.");
    auto alone = app->hasNoConflictsWithOtherInstalledEntities(nullptr);
    ASSERT_FALSE(alone);
    EXPECT_NE(alone.error().localizedDescription().find("App Extension with identifier com.example.a"), std::string::npos);

    fs::path parent = makeBundle(stage, "P.app", "com.example.p");
    auto pbundle = *PLNBundle::bundleForURL<PLNExecutableBundle>(parent);
    auto ext = *PLNPluginKitPluginBundle::bundleForURL(appex(parent, "X", "com.example.p.x", {}), pbundle);
    liveContainer("com.example.p.x", 6);
    EXPECT_NE(ext->hasNoConflictsWithOtherInstalledEntities(nullptr).error().localizedDescription().find(
                  "VPN plugin with identifier com.example.p.x is already installed, so we can't install App Extension"),
              std::string::npos);

    struct Case {
        const char* name;
        fs::path dir;
        bool ok;
    };
    for (const Case& c : {Case{"F.framework", stage, true}, Case{"S.qpc", stage, true}, Case{"C.bundle", stage, false},
                          Case{"B.app", config().basilaneDirectory(), false}}) {
        SCOPED_TRACE(c.name);
        auto b = *PLNBundle::bundleForURL<PLNExecutableBundle>(makeBundle(c.dir, c.name, "com.example.a"));
        auto r = b->hasNoConflictsWithOtherInstalledEntities(nullptr);
        EXPECT_EQ(bool(r), c.ok);
        if (!c.ok) {
            EXPECT_NE(r.error().localizedDescription().find("Don't know how to check bundle"), std::string::npos);
        }
    }
}

TEST_F(BundleTest, BuiltInValidationFollowsTypeAndLocation) {
    struct Case {
        fs::path dir;
        const char* name;
        bool internal;
    };
    const Case cases[] = {
        {config().systemAppsDirectory(), "S.app", true},
        {config().internalAppsDirectory(), "I.app", true},
        {config().developerAppsDirectory(), "D.app", true},
        {config().factoryMountDirectory() / "Applications", "M.app", true},
        {config().basilaneDirectory(), "B.app", true},
        {config().basilaneDirectory() / "Nested", "B2.app", false},  // type 5 by location, but not directly inside
        {config().systemAppsDirectory() / "Host.app/PlugIns", "E.appex", true},
        {root() / "var/mobile/Staging/Host.app/PlugIns", "E2.appex", false},
        {config().systemFrameworksRootDirectory() / "Frameworks", "K.framework", true},
        {root() / "var/mobile/Staging", "K2.framework", false},
        {root() / "var/mobile/Staging", "U.app", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = PLNBundle::bundleForURL<PLNExecutableBundle>(makeBundle(c.dir, c.name, std::string("com.example.") + c.name));
        ASSERT_TRUE(b);
        EXPECT_EQ((*b)->useInternalValidation(), c.internal);
    }
}

TEST_F(BundleTest, AdHocSignaturesNeedABuiltInPlaceOrADevelopmentDevice) {
    auto adhoc = [&](const fs::path& dir, const std::string& name) {
        fs::path b = makeBundle(dir, name, "com.example.adhoc");
        cs::SignOptions o;
        o.identifier = "com.example.adhoc";
        EXPECT_TRUE(cs::sign(b, o));
        return *PLNBundle::bundleForURL<PLNExecutableBundle>(b);
    };
    fs::path stage = root() / "var/mobile/Staging";
    EXPECT_FALSE(adhoc(stage, "A.app")->codeSigningInfo(false, true));
    EXPECT_TRUE(adhoc(config().systemAppsDirectory(), "S.app")->codeSigningInfo(false, true));
    EXPECT_FALSE(logs().contains("Allowing possibly ad-hoc signed binary"));

    kestros::device::setAnswerForTests("InternalBuild", Value(true));
    EXPECT_TRUE(adhoc(stage, "B.app")->codeSigningInfo(false, true));
    EXPECT_FALSE(logs().contains("Allowing possibly ad-hoc signed binary"));  // the first condition is not told

    kestros::device::setAnswerForTests("InternalBuild", Value(false));
    kestros::device::setAnswerForTests("boot-args", Value("-v adhoc_signing_allowed=1"));
    EXPECT_TRUE(adhoc(stage, "C.app")->codeSigningInfo(false, true));
    EXPECT_TRUE(logs().contains("Allowing possibly ad-hoc signed binary at path " + (stage / "C.app/Exe").string()));
}

TEST_F(BundleTest, ResourcesAreLookedUpThroughTheBundlesOwnPlatformObject) {
    fs::path stage = root() / "var/mobile/Staging";
    fs::path w = makeBundle(stage, "W.app", "com.example.w");
    fs::create_directories(w / "en.lproj");
    std::ofstream(w / "en.lproj/Interface-notification.plist") << "x";
    auto watch = *PLNBundle::bundleForURL<PLNExecutableBundle>(w);
    EXPECT_FALSE(watch->cfBundleInstance());  // nothing looked up yet
    EXPECT_TRUE(watch->hasVantleCustomNotification());
    EXPECT_FALSE(watch->hasVantleGlance());
    auto mine = watch->cfBundleInstance();
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine, watch->cfBundleInstance());  // made once
    auto shared = kestros::bundle::Bundle::open(w);
    ASSERT_TRUE(shared);
    EXPECT_NE(*shared, mine);

    // Moved away: the lookup follows the bundle, not the place the object was made for.
    fs::rename(w, root() / "W.app");
    watch->setBundleParentDirectoryURL(root());
    EXPECT_TRUE(watch->hasVantleCustomNotification());
    EXPECT_EQ(watch->cfBundleInstance()->bundlePath(), root() / "W.app");
}

TEST_F(BundleTest, ExtensionMetadataRulesRefuseEachBadValue) {
    kestros::bundle::setExtensionPointDescriptionForTests("com.example.point", Value::dictionary({}));
    kestros::bundle::setExtensionPointDescriptionForTests("point", Value::dictionary({}));
    kestros::bundle::setExtensionPointDescriptionForTests("com.example.", Value::dictionary({}));
    kestros::bundle::setExtensionPointDescriptionForTests("com.example.odd", Value("not a dictionary"));
    fs::path app = makeBundle(root(), "A.app", "com.example.a");
    auto parent = *PLNBundle::bundleForURL<PLNExecutableBundle>(app);
    auto ext = [](std::vector<kestros::plist::Entry> more) {
        std::vector<kestros::plist::Entry> e{{"NSExtensionPointIdentifier", Value("com.example.point")},
                                             {"NSExtensionPrincipalClass", Value("Principal")}};
        for (auto& m : more) {
            auto it = std::find_if(e.begin(), e.end(), [&](auto& x) { return x.first == m.first; });
            if (it != e.end()) *it = m;
            else e.push_back(m);
        }
        std::erase_if(e, [](auto& x) { return x.second.isString() && x.second.stringValue() == "<absent>"; });
        return Value::dictionary(e);
    };
    struct Case {
        const char* name;
        std::vector<kestros::plist::Entry> info;
        int64_t code;
        const char* legacy;
        const char* text = nullptr;  // part of the message, when it matters
    };
    const Value absent("<absent>");
    const Case cases[] = {
        {"NoVersion", {{"CFBundleVersion", Value("")}}, 33, "MissingBundleVersion"},
        {"NoName", {{"CFBundleName", Value(3)}}, 52, "MissingBundleNameString"},
        {"ServiceNotDict", {{"QPCService", Value("x")}}, 38, "AppexBundleIllegalQPCServiceDict"},
        {"RunLoop", {{"QPCService", Value::dictionary({{"RunLoopType", Value("")}})}}, 50, "IllegalQPCServiceRunLoopType"},
        {"AppMain", {{"QPCService", Value::dictionary({{"RunLoopType", Value("_UIApplicationMain")}})}}, 53, "MissingBundleDisplayNameString"},
        {"AppMainNamed",
         {{"QPCService", Value::dictionary({{"RunLoopType", Value("_UIApplicationMain")}})}, {"CFBundleDisplayName", Value("Shown")}},
         0, nullptr},
        {"ServiceType", {{"QPCService", Value::dictionary({{"ServiceType", Value(1)}})}}, 51, "IllegalQPCServiceServiceType"},
        {"PackageQPC", {{"CFBundlePackageType", Value("QPC!")}}, 0, nullptr},
        // The value is shown as written, not quoted.
        {"PackageOther", {{"CFBundlePackageType", Value("AP PL")}}, 41, "AppexBundleIllegalPackageTypeValue",
         "for the CFBundlePackageType key in its Info.plist: AP PL"},
        {"NoClass", {{"NSExtension", ext({{"NSExtensionPrincipalClass", absent}})}}, 42, "AppexBundleMissingClassOrStoryboard"},
        {"EmptyStoryboard", {{"NSExtension", ext({{"NSExtensionMainStoryboard", Value("")}})}}, 42, "AppexBundleMissingClassOrStoryboard"},
        {"StoryboardOnly", {{"NSExtension", ext({{"NSExtensionPrincipalClass", absent}, {"NSExtensionMainStoryboard", Value("Main")}})}}, 0, nullptr},
        {"ContextClass", {{"NSExtension", ext({{"NSExtensionContextClass", Value(1)}})}}, 43, "AppexBundleIllegalExtensionContextClass"},
        {"HostClass", {{"NSExtension", ext({{"NSExtensionContextHostClass", Value("")}})}}, 44, "AppexBundleIllegalExtensionContextHostClass"},
        {"ViewHost", {{"NSExtension", ext({{"NSExtensionViewControllerHostClass", Value(false)}})}}, 68,
         "AppexBundleIllegalExtensionViewControllerHostClass"},
        {"NoPointId", {{"NSExtension", ext({{"NSExtensionPointIdentifier", Value(7)}})}}, 45, "AppexBundleMissingExtensionPointIdentifierString"},
        {"OddSdk", {{"NSExtension", ext({{"NSExtensionPointIdentifier", Value("com.example.odd")}})}}, 4, nullptr},
        {"OneWord", {{"NSExtension", ext({{"NSExtensionPointIdentifier", Value("point")}})}}, 46,
         "AppexBundleIllegalExtensionPointIdentifierString"},
        {"Trailing", {{"NSExtension", ext({{"NSExtensionPointIdentifier", Value("com.example.")}})}}, 46,
         "AppexBundleIllegalExtensionPointIdentifierString"},
        {"Attributes", {{"NSExtension", ext({{"NSExtensionAttributes", Value::array({})}})}}, 47, "AppexBundleIllegalExtensionAttributesDict"},
        {"PointName", {{"NSExtension", ext({{"NSExtensionAttributes", Value::dictionary({{"NSExtensionPointName", Value("")}})}})}}, 48,
         "AppexBundleIllegalExtensionPointNameString"},
        {"PointVersion",
         {{"NSExtension", ext({{"NSExtensionAttributes", Value::dictionary({{"NSExtensionPointVersion", Value(2)}})}})}}, 49,
         "AppexBundleIllegalExtensionPointVersionString"},
        {"AttributesFine",
         {{"NSExtension", ext({{"NSExtensionAttributes", Value::dictionary({{"NSExtensionPointName", Value("n")},
                                                                             {"NSExtensionPointVersion", Value("1")}})}})}},
         0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<kestros::plist::Entry> info{{"CFBundleName", Value(c.name)}, {"NSExtension", ext({})}};
        for (const auto& [k, v] : c.info) {
            std::erase_if(info, [&](auto& x) { return x.first == k; });
            info.push_back({k, v});
        }
        std::string lower(c.name);
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        auto b = PLNPluginKitPluginBundle::bundleForURL(appex(app, c.name, "com.example.a." + lower, info), parent);
        ASSERT_TRUE(b) << b.error().description();
        auto st = (*b)->validateBundleMetadata();
        if (c.code == 0) {
            EXPECT_TRUE(st) << st.error().description();
            continue;
        }
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().code(), c.code);
        if (c.legacy) {
            EXPECT_EQ(st.error().stringInfo(Error::kLegacyErrorStringKey), c.legacy);
        }
        if (c.text) {
            EXPECT_TRUE(st.error().localizedDescription().ends_with(c.text)) << st.error().description();
        }
    }
}

TEST_F(BundleTest, ExtensionPointValuesAreKeptOnceFound) {
    fs::path app = makeBundle(root(), "A.app", "com.example.a");
    auto parent = *PLNBundle::bundleForURL<PLNExecutableBundle>(app);
    fs::path x = appex(app, "X", "com.example.a.x",
                       {{"NSExtension", Value::dictionary({{"NSExtensionPointIdentifier", Value(PLNVantleKitExtensionPoint)},
                                                           {"NSExtensionAttributes", Value::dictionary({{"k", Value(1)}})}})}});
    auto ext = *PLNPluginKitPluginBundle::bundleForURL(x, parent);
    EXPECT_TRUE(ext->isVantleKitExtension());
    EXPECT_EQ(ext->extensionAttributes()->getInt("k"), 1);
    EXPECT_EQ(ext->parentBundleID(), "com.example.a");
    auto plain = *PLNPluginKitPluginBundle::bundleForURL(appex(app, "Y", "com.example.a.y", {{"NSExtension", Value(1)}}), parent);
    EXPECT_FALSE(plain->isVantleKitExtension());
    EXPECT_FALSE(plain->extensionAttributes());
}

TEST_F(BundleTest, FirstGenerationWristAppInsideItsExtension) {
    fs::path stage = root() / "var/mobile/Staging";
    fs::path c = makeBundle(stage, "C.app", "com.example.c");
    Value vantle = Value::dictionary({{"NSExtensionPointIdentifier", Value(PLNVantleKitExtensionPoint)}});
    fs::path x = appex(c, "Watch", "com.example.c.watch", {{"NSExtension", vantle}});
    auto companion = [&] { return *PLNBundle::bundleForURL<PLNExecutableBundle>(c); };
    kestros::device::setAnswerForTests("ProductVersion", Value("9.0"));

    auto none = companion()->vantleKitV1AppBundle();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code(), 85);
    EXPECT_EQ(none.error().localizedDescription(), "No VantleKit 1.0 app bundle found for app com.example.c.watch");

    fs::create_directories(x / "Bad.app");
    auto bad = companion()->vantleKitV1AppBundle();
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), 92);
    ASSERT_TRUE(bad.error().underlying());
    EXPECT_EQ(bad.error().underlying()->code(), 35);
    fs::remove_all(x / "Bad.app");

    // A link to an app outside the extension is refused; one that stays inside is followed.
    fs::path outside = makeBundle(root() / "elsewhere", "Out.app", "com.example.out");
    fs::create_directory_symlink(outside, x / "Out.app");
    auto escaped = companion()->vantleKitV1AppBundle();
    ASSERT_FALSE(escaped);
    EXPECT_EQ(escaped.error().code(), 92);
    EXPECT_EQ(escaped.error().localizedDescription(), "Invalid VantleKit 1.0 app at " + (x / "Out.app").string());
    fs::remove(x / "Out.app");
    makeBundle(x / "Inner", "Real.app", "com.example.c.watch.linked");
    fs::create_directory_symlink("Inner/Real.app", x / "Linked.app");
    auto linked = companion()->vantleKitV1AppBundle();
    ASSERT_TRUE(linked) << linked.error().description();
    EXPECT_EQ((*linked)->identifier(), "com.example.c.watch.linked");
    fs::remove(x / "Linked.app");

    makeBundle(x, "One.app", "com.example.c.watch.one");
    auto one = companion()->vantleKitV1AppBundle();
    ASSERT_TRUE(one) << one.error().description();
    EXPECT_EQ((*one)->identifier(), "com.example.c.watch.one");
    EXPECT_EQ(companion()->vantleKitVersion(), "2.0");

    makeBundle(x, "Two.app", "com.example.c.watch.two");
    auto two = companion()->vantleKitV1AppBundle();
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().code(), 90);
    EXPECT_NE(two.error().localizedDescription().find("in plugin " + x.string() + " when we already found"), std::string::npos);

    // No wrist-kit extension at all: the companion's own identifier is named.
    fs::path plain = makeBundle(stage, "P.app", "com.example.p");
    auto p = *PLNBundle::bundleForURL<PLNExecutableBundle>(plain);
    EXPECT_EQ(p->vantleKitV1AppBundle().error().localizedDescription(), "No VantleKit 1.0 app bundle found for app com.example.p");
    EXPECT_EQ(p->vantleKitVersion(), "1.0");
}

TEST_F(BundleTest, SecondGenerationWristAppThatDoesNotOpenIsRefused) {
    fs::path c = makeBundle(root() / "var/mobile/Staging", "C.app", "com.example.c");
    fs::create_directories(c / "Vantle/Broken.app");
    auto r = PLNBundle::bundleForURL<PLNExecutableBundle>(c).value()->vantleKitV2AppBundle();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), 92);
    EXPECT_NE(r.error().localizedDescription().find("Could not create bundle for vantlekit app at"), std::string::npos);
    fs::remove_all(c / "Vantle/Broken.app");
    std::ofstream(c / "Vantle/readme.txt") << "no app here";
    EXPECT_EQ(PLNBundle::bundleForURL<PLNExecutableBundle>(c).value()->vantleKitV2AppBundle().error().code(), 85);
}

TEST_F(BundleTest, ANewExtensionContainerRemembersItsParentApp) {
    fs::path app = makeBundle(root() / "var/mobile/Staging", "A.app", "com.example.a");
    auto parent = *PLNBundle::bundleForURL<PLNExecutableBundle>(app);
    auto ext = *PLNPluginKitPluginBundle::bundleForURL(appex(app, "X", "com.example.a.x", {}), parent);
    EXPECT_EQ(ext->dataContainer().error().code(), kestros::bundle::kNoSuchContainer);
    bool created = false;
    auto c = ext->dataContainerCreatingIfNeeded(true, true, &created);
    ASSERT_TRUE(c) << c.error().description();
    EXPECT_TRUE(created);
    auto plugin = std::dynamic_pointer_cast<PLNPluginDataContainer>(*c);
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->parentBundleID(), "com.example.a");
    EXPECT_EQ((*c)->status(), PLNContainerLive);

    // A framework needs none and says so.
    auto fw = *PLNBundle::bundleForURL<PLNExecutableBundle>(makeBundle(root(), "F.framework", "com.example.f"));
    auto none = fw->dataContainerCreatingIfNeeded(true, true, nullptr);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code(), 4);
    EXPECT_NE(none.error().localizedDescription().find("but none is needed."), std::string::npos);
}

TEST_F(BundleTest, PropertyListWritesFollowTheirOptions) {
    const Value d = Value::dictionary({{"k", Value(2)}});
    fs::path f = root() / "w.plist";
    ASSERT_TRUE(PLN_writeToURL(d, f, kestros::plist::Format::Xml, PLNDataWritingWithoutOverwriting));
    auto again = PLN_writeToURL(d, f, kestros::plist::Format::Xml, PLNDataWritingWithoutOverwriting);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().isPosix(EEXIST));
    ASSERT_TRUE(PLN_writeToURL(Value::dictionary({{"k", Value(3)}}), f, kestros::plist::Format::Binary, 0));
    EXPECT_EQ(PLN_dictionaryWithContentsOfURL(f)->getInt("k"), 3);
    std::ofstream(root() / "broken.plist") << "<plist><dict><key>k";
    EXPECT_TRUE(PLN_dictionaryWithContentsOfURL(root() / "broken.plist").error().is(Error::kCocoaDomain, 2048));
    // What is not a plain file is a read error at once, never a wait for a writer.
    ASSERT_EQ(::mkfifo((root() / "pipe.plist").c_str(), 0644), 0);
    EXPECT_TRUE(PLN_dictionaryWithContentsOfURL(root() / "pipe.plist").error().isPosix(EINVAL));
    EXPECT_TRUE(PLN_dictionaryWithContentsOfURL(root()).error().isPosix(EISDIR));
}

TEST_F(BundleTest, SigningInformationPushedWithItsMetadata) {
    fs::path app = makeBundle(root() / "var/mobile/Staging", "A.app", "com.example.a");
    auto parent = *PLNBundle::bundleForURL<PLNExecutableBundle>(app);
    fs::path x = appex(app, "X", "com.example.a.x", {});
    ASSERT_TRUE(PLNFileManager::defaultManager().markBundleAsPlaceholder(x));
    auto ext = *PLNPluginKitPluginBundle::bundleForURL(x, parent);
    ASSERT_TRUE(ext->codeSigningInfo(false, true));
    EXPECT_EQ(ext->codeSignatureVerificationState(), PLNSigningPlaceholder);
    ASSERT_TRUE(ext->updateKSLWithCodeSigningInfo());
    auto stored = kestros::plist::readFile(kestros::root::path("/var/containers/.signing.plist"));
    ASSERT_TRUE(stored);
    auto options = stored->getDictionary("com.example.a.x")->getDictionary("Options");
    ASSERT_TRUE(options);
    EXPECT_EQ(options->getInt(PLNDataContainerClassKey), 4);
    EXPECT_EQ(options->getString(PLNKasselorParentBundleIDKey), "com.example.a");
    EXPECT_TRUE(options->get(PLNPlaceholderEntitlementsKey) && options->get(PLNPlaceholderEntitlementsKey)->truthValue());
    // A fresh object for the same folder finds it in the cache.
    auto again = *PLNPluginKitPluginBundle::bundleForURL(x, parent);
    auto cached = again->codeSigningInfo(false, false);
    ASSERT_TRUE(cached);
    EXPECT_EQ(again->codeSignatureVerificationState(), PLNSigningFromCache);
    EXPECT_EQ((*cached)->signerIdentity(), "Unsigned Placeholder");

    // A framework is never stored.
    fs::path fw = makeBundle(app / "Frameworks", "F.framework", "com.example.f");
    ASSERT_TRUE(PLNFileManager::defaultManager().markBundleAsPlaceholder(fw));
    auto f = *PLNBundle::bundleForURL<PLNExecutableBundle>(fw);
    ASSERT_TRUE(f->codeSigningInfo(false, true));
    ASSERT_TRUE(f->updateKSLWithCodeSigningInfo());
    EXPECT_FALSE(kestros::plist::readFile(kestros::root::path("/var/containers/.signing.plist"))->contains("com.example.f"));
}

TEST_F(BundleTest, ABuiltInFrameworkWithoutItsExecutableIsExaminedAgain) {
    fs::path dir = config().systemFrameworksRootDirectory() / "PrivateFrameworks";
    fs::path fw = makeBundle(dir, "Gone.framework", "com.quillon.gone", {}, false);
    auto f = *PLNBundle::bundleForURL<PLNExecutableBundle>(fw);
    auto r = f->codeSigningInfo(false, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), 71);
    EXPECT_EQ(f->codeSignatureVerificationState(), PLNSigningMissingFrameworkExecutable);
    EXPECT_TRUE(logs().contains("Using internal validation for"));
    writeBytes(fw / "Exe", executable());
    sign(fw, "com.quillon.gone");
    ASSERT_TRUE(f->codeSigningInfo(false, true));
    EXPECT_EQ(f->codeSignatureVerificationState(), PLNSigningVerified);
}

TEST_F(BundleTest, DataContainerNeedByType) {
    fs::path stage = root() / "var/mobile/Staging";
    struct Case {
        fs::path dir;
        const char* name;
        std::optional<Value> entitlements;  // nullopt: left unsigned
        bool needs;
    };
    const Value none = Value::dictionary({{"com.quillon.private.security.no-container", Value(true)}});
    const Case cases[] = {
        {stage, "V.vpnplugin", std::nullopt, true},
        {stage, "N.vpnplugin", none, false},
        {stage, "Q.qpc", Value::dictionary({{"com.quillon.private.security.container-required", Value(true)}}), false},
        {config().internalAppsDirectory(), "I.app", std::nullopt, false},
        {config().developerAppsDirectory(), "D.app", Value::dictionary({{"com.quillon.private.security.container-required", Value(true)}}),
         false},
        {stage, "C.bundle", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path b = makeBundle(c.dir, c.name, std::string("com.example.") + c.name);
        if (c.entitlements) sign(b, std::string("com.example.") + c.name, c.entitlements);
        EXPECT_EQ(PLNBundle::bundleForURL<PLNExecutableBundle>(b).value()->needsDataContainer(), c.needs);
    }
    EXPECT_TRUE(logs().contains("Code signature not verifiable so we don't have entitlements for this non-user app"));
}

TEST_F(BundleTest, ACachedEntryThatIsNotADictionaryIsIgnored) {
    auto b = *PLNBundle::bundleForURL<PLNExecutableBundle>(makeBundle(root() / "var/mobile/Staging", "A.app", "com.example.a"));
    EXPECT_FALSE(b->codeSigningInfoFromKSL());
    EXPECT_FALSE(logs().contains("Failed to get code signing info for"));  // nothing stored is not worth a line
    ASSERT_TRUE(kestros::bundle::ContainerManager::shared().setCodeSigningInfo("com.example.a", Value("odd"), Value::dictionary({})));
    EXPECT_FALSE(b->codeSigningInfoFromKSL());
    EXPECT_TRUE(logs().contains("Got non-dictionary response from KSL"));
    // A store that cannot be read is told with the manager's code.
    std::ofstream(kestros::root::path("/var/containers/.signing.plist"), std::ios::trunc) << "garbage";
    EXPECT_FALSE(b->codeSigningInfoFromKSL());
    EXPECT_TRUE(logs().contains(fmt::format("Failed to get code signing info for com.example.a: {}",
                                            int64_t(kestros::bundle::kContainerIOError))));
}

TEST_F(BundleTest, QuietRefusalsStillSayWhereTheyArose) {
    fs::path app = makeBundle(root(), "A.app", "com.example.a",
                              {{"UIRequiredDeviceCapabilities", Value::array({Value("telephony")})}});
    auto a = *PLNBundle::bundleForURL<PLNExecutableBundle>(app);
    fs::path dir = config().systemFrameworksRootDirectory() / "PrivateFrameworks";
    auto gone = *PLNBundle::bundleForURL<PLNExecutableBundle>(makeBundle(dir, "Gone.framework", "com.quillon.gone", {}, false));
    struct Case {
        const char* name;
        Status st;
        int64_t code;
        const char* text;
    };
    const Case cases[] = {
        {"capabilities", a->isApplicableToCurrentDeviceCapabilities(), 67, "Device capabilities do not match requirements"},
        {"framework", gone->codeSigningInfo(false, true).error(), 71, "Built in framework is expectedly missing"},
        {"wrist v1", a->vantleKitV1AppBundle().error(), 85, "No VantleKit 1.0 app bundle found for app com.example.a"},
        {"wrist v2", a->vantleKitV2AppBundle().error(), 85, "No VantleKit 2.0 app bundle found for app com.example.a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.st);
        EXPECT_EQ(c.st.error().domain(), PLNInstallerErrorDomain);
        EXPECT_EQ(c.st.error().code(), c.code);
        EXPECT_TRUE(c.st.error().localizedDescription().starts_with(c.text)) << c.st.error().description();
        EXPECT_FALSE(c.st.error().stringInfo(Error::kFunctionNameKey).value_or("").empty());
        EXPECT_GT(c.st.error().integerInfo(Error::kSourceFileLineKey).value_or(0), 0);
        EXPECT_EQ(c.st.error().stringInfo(Error::kLocalizedDescriptionKey), c.st.error().localizedDescription());
        EXPECT_FALSE(logs().contains(c.text));  // told to the caller only
    }
}

namespace {
// Makes the listed operations of the container manager fail for one identifier.
void failContainerOperations(std::vector<kestros::bundle::ContainerOperation> ops, const std::string& id) {
    kestros::bundle::setContainerFaultForTests(
        [ops, id](kestros::bundle::ContainerOperation o, kestros::bundle::ContentClass, const std::string& i) -> std::optional<Error> {
            if (i == id && std::find(ops.begin(), ops.end(), o) != ops.end())
                return Error(kestros::bundle::kContainerErrorDomain, kestros::bundle::kContainerIOError, "injected");
            return std::nullopt;
        });
}
}  // namespace

TEST_F(BundleTest, ConflictsWithBuiltInAppsAndLookupsThatFail) {
    makeBundle(config().systemAppsDirectory(), "Clock.app", "com.quillon.clock");
    config().reScanSystemApps();
    fs::path stage = root() / "var/mobile/Staging";
    fs::path host = makeBundle(stage, "Host.app", "com.quillon");
    auto hostBundle = *PLNBundle::bundleForURL<PLNExecutableBundle>(host);
    struct Case {
        const char* name;
        std::shared_ptr<PLNExecutableBundle> bundle;
        std::shared_ptr<PLNCodeSigningInfo> info;
        const char* text;  // nullptr: no conflict
    };
    auto signedAs = [](const char* id) { return std::make_shared<PLNCodeSigningInfo>("Test", id, std::nullopt); };
    const Case cases[] = {
        {"vpn plug-in", *PLNBundle::bundleForURL<PLNExecutableBundle>(makeBundle(stage, "V.vpnplugin", "com.quillon.clock")), nullptr,
         "App with identifier com.quillon.clock is already installed, so we can't install VPN Plugin with that same identifier."},
        {"vpn plug-in signed as the app", *PLNBundle::bundleForURL<PLNExecutableBundle>(makeBundle(stage, "W.vpnplugin", "com.example.w")),
         signedAs("com.quillon.clock"),
         "App with identifier com.quillon.clock is already installed, so we can't install VPN Plugin with that same identifier."},
        {"extension", *PLNPluginKitPluginBundle::bundleForURL(appex(host, "clock", "com.quillon.clock", {}), hostBundle), nullptr,
         "App with identifier com.quillon.clock is already installed, so we can't install App Extension with that same identifier."},
        // Apps are not checked against built-in apps: that is an update.
        {"app", *PLNBundle::bundleForURL<PLNExecutableBundle>(makeBundle(stage, "Clock.app", "com.quillon.clock")), nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto st = c.bundle->hasNoConflictsWithOtherInstalledEntities(c.info);
        if (!c.text) {
            EXPECT_TRUE(st) << st.error().description();
            continue;
        }
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().code(), 81);
        EXPECT_EQ(st.error().stringInfo(Error::kLegacyErrorStringKey), "BundleIDConflictWithOtherIdentifier");
        EXPECT_EQ(st.error().localizedDescription(), c.text);
    }

    // A lookup that fails for another reason than "none" cannot say there is no conflict.
    auto app = *PLNBundle::bundleForURL<PLNExecutableBundle>(makeBundle(stage, "A.app", "com.example.a"));
    failContainerOperations({kestros::bundle::ContainerOperation::Lookup}, "com.example.a");
    auto st = app->hasNoConflictsWithOtherInstalledEntities(nullptr);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), 4);
    EXPECT_EQ(st.error().localizedDescription(), "Unable to check if VPN Plugin with bundle identifier com.example.a is already installed.");
    ASSERT_TRUE(st.error().underlying());
    EXPECT_TRUE(st.error().underlying()->is(kestros::bundle::kContainerErrorDomain, kestros::bundle::kContainerIOError));
}

TEST_F(BundleTest, DataContainerFailuresAreToldAndAnUnfinishedContainerIsDestroyed) {
    auto app = *PLNBundle::bundleForURL<PLNExecutableBundle>(makeBundle(root() / "var/mobile/Staging", "A.app", "com.example.a"));
    // None yet, not creating: said to the caller only.
    auto missing = app->dataContainer();
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(kestros::bundle::kContainerErrorDomain, kestros::bundle::kNoSuchContainer));
    EXPECT_FALSE(logs().contains("Failed to get data container for identifier"));

    failContainerOperations({kestros::bundle::ContainerOperation::Lookup}, "com.example.a");
    ASSERT_FALSE(app->dataContainer());
    EXPECT_TRUE(logs().contains("Failed to get data container for identifier com.example.a : "));

    failContainerOperations({kestros::bundle::ContainerOperation::Replace, kestros::bundle::ContainerOperation::Destroy},
                            "com.example.a");
    bool created = false;
    auto r = app->dataContainerCreatingIfNeeded(true, true, &created);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), 22);
    EXPECT_TRUE(logs().contains("Failed to make new data container for app/vpnplugin com.example.a live: "));
    EXPECT_FALSE(logs().contains("Failed to destroy aborted temp container"));  // in the background
    drain();
    EXPECT_TRUE(logs().contains("Failed to destroy aborted temp container for app/vpnplugin com.example.a : "));
}

TEST_F(BundleTest, APushTheContainerManagerRefusesIsReportedWithThePlaceholderMark) {
    fs::path app = makeBundle(root() / "var/mobile/Staging", "A.app", "com.example.a");
    ASSERT_TRUE(PLNFileManager::defaultManager().markBundleAsPlaceholder(app));
    auto a = *PLNBundle::bundleForURL<PLNExecutableBundle>(app);
    ASSERT_TRUE(a->codeSigningInfo(false, true));
    // The store cannot be written: a folder stands where its file goes.
    fs::create_directories(kestros::root::path("/var/containers/.signing.plist"));
    auto st = a->updateKSLWithCodeSigningInfo();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), 110);
    EXPECT_EQ(st.error().localizedDescription(), "Failed to set code signing info with KSL for com.example.a, isPlaceholder: Y");
    ASSERT_TRUE(st.error().underlying());
    EXPECT_TRUE(st.error().underlying()->is(kestros::bundle::kContainerErrorDomain, kestros::bundle::kContainerIOError));
}

TEST_F(BundleTest, EveryBundleTypeByLocationMapOrExtension) {
    fs::path stage = root() / "var/mobile/Staging";
    // The built-in places, so that their identifiers are in the maps.
    makeBundle(config().systemAppsDirectory(), "Sys.app", "com.quillon.sys");
    makeBundle(config().internalAppsDirectory(), "Int.app", "com.quillon.int");
    makeBundle(config().developerAppsDirectory(), "Dev.app", "com.quillon.dev");
    makeBundle(config().basilaneDirectory(), "Core.app", "com.quillon.core");
    config().reScanSystemApps();
    config().reScanInternalApps();
    config().reScanBasilaneApps();
    struct Case {
        fs::path dir;
        const char* name;
        const char* id;
        int32_t type;
        const char* description;
    };
    const Case cases[] = {
        {config().internalAppsDirectory(), "Int.app", "com.quillon.int", 2, "Internal App"},
        {config().developerAppsDirectory(), "Dev.app", "com.quillon.dev", 3, "Disk Image App"},
        {config().factoryMountDirectory() / "Vol/Applications", "F.app", "com.quillon.factory", 3, "Disk Image App"},
        {config().basilaneDirectory() / "Deep", "B.app", "com.quillon.deep", 5, "Unknown"},
        // Elsewhere the identifier decides.
        {stage, "S.app", "com.quillon.sys", 1, "System App"},
        {stage, "I.app", "com.quillon.int", 2, "Internal App"},
        {stage, "D.app", "com.quillon.dev", 3, "Disk Image App"},
        {stage, "U.app", "com.example.u", 4, "User App"},
        {stage, "V.vpnplugin", "com.example.v", 6, "VPN Plugin"},
        {stage, "C.bundle", "com.example.c", 7, "Carrier Bundle"},
        {stage, "F.framework", "com.example.f", 9, "Framework"},
        {stage, "Q.qpc", "com.example.q", 10, "QPCService"},
        {stage, "P.plugin", "com.example.p", 0, "Unknown"},
        {stage, "A.APP", "com.example.upper", 0, "Unknown"},  // extensions compare exactly
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = fs::exists(c.dir / c.name) ? c.dir / c.name : makeBundle(c.dir, c.name, c.id);
        auto b = *open(path);
        EXPECT_EQ(b->bundleType(), c.type);
        EXPECT_EQ(b->bundleTypeDescription(), c.description);
    }
}

TEST_F(BundleTest, ThinningTellsWhichRuleMatched) {
    auto b = *open(makeBundle(root(), "C.app", "com.example.c", {{"UISupportedDevices", Value::array({Value("Watch9,9")})}}));
    EXPECT_EQ(b->thinningMatchesCurrentDevice().error().code(), 86);
    EXPECT_TRUE(logs().contains("Could not read the artwork traits"));
    EXPECT_TRUE(logs().contains("Defaults override (null) did not match supported devices."));
    kestros::device::setAnswerForTests("ArtworkTraits", Value::dictionary({{"CompatibleDeviceFallback", Value("Watch9,9")}}));
    EXPECT_TRUE(b->thinningMatchesCurrentDevice());
    EXPECT_TRUE(logs().contains("Matched thinning based on fallback Watch9,9"));
    kestros::device::setAnswerForTests("ArtworkTraits", std::nullopt);
    ASSERT_TRUE(kestros::prefs::setValue("ThinnedAppVariantID", Value("Watch9,9"), "com.quillon.storekitd",
                                         kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost));
    EXPECT_TRUE(b->thinningMatchesCurrentDevice());
    EXPECT_TRUE(logs().contains("Matched thinning based on defaults override Watch9,9"));
}

TEST_F(BundleTest, VpnPluginIdentifiersComeFromTheFirstKeyThatHoldsOnlyStrings) {
    struct Case {
        const char* name;
        std::vector<kestros::plist::Entry> info;
        std::optional<std::vector<std::string>> ids;
    };
    const Case cases[] = {
        {"both", {{"VPNPlugin", Value::array({Value("a"), Value("b")})}, {"UIVPNPlugin", Value::array({Value("c")})}},
         std::vector<std::string>{"a", "b"}},
        {"single string", {{"VPNPlugin", Value("a")}}, std::vector<std::string>{"a"}},
        {"mixed falls back", {{"VPNPlugin", Value::array({Value("a"), Value(1)})}, {"UIVPNPlugin", Value::array({Value("c")})}},
         std::vector<std::string>{"c"}},
        {"older key only", {{"UIVPNPlugin", Value::array({Value("c")})}}, std::vector<std::string>{"c"}},
        {"neither", {{"UIVPNPlugin", Value(3)}}, std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = *PLNBundle::bundleForURL<PLNExecutableBundle>(
            makeBundle(root(), "V" + std::to_string(n) + ".vpnplugin", "com.example.v" + std::to_string(n), c.info));
        ++n;
        EXPECT_EQ(b->vpnPluginIdentifiers(), c.ids);
    }
}


TEST_F(BundleTest, PropertyListWritesNeverWriteThroughALink) {
    const fs::path target = root() / "target.plist";
    std::ofstream(target) << "keep";
    auto readAll = [](const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // In place: refused at the link.
    fs::create_symlink(target, root() / "inplace.plist");
    auto inPlace = PLN_writeToURL(Value::dictionary({{"k", Value(1)}}), root() / "inplace.plist", kestros::plist::Format::Xml, 0);
    ASSERT_FALSE(inPlace);
    EXPECT_TRUE(inPlace.error().isPosix(ELOOP));
    // Atomic (the default): the link itself is replaced by the new file.
    fs::create_symlink(target, root() / "atomic.plist");
    ASSERT_TRUE(PLN_writeToURL(Value::dictionary({{"k", Value(2)}}), root() / "atomic.plist", kestros::plist::Format::Xml));
    EXPECT_FALSE(fs::is_symlink(root() / "atomic.plist"));
    EXPECT_EQ(PLN_dictionaryWithContentsOfURL(root() / "atomic.plist")->getInt("k"), 2);
    EXPECT_EQ(readAll(target), "keep");
}

TEST_F(BundleTest, AContainerThatAlreadyExistedIsKeptWhenItCannotBeMadeLive) {
    // The data an uninstalled app left in safe harbor: an install that cannot take it over must
    // not throw it away.
    auto harbor = *PLNContainer::tempContainerWithIdentifier(std::string("com.example.a"), 2);
    ASSERT_TRUE(harbor->container()->setMetadataValue(PLNSafeHarborInfoKey, Value(true)));
    ASSERT_TRUE(harbor->makeContainerLive());
    ASSERT_EQ(harbor->status(), PLNContainerSafeHarbor);
    std::ofstream(harbor->containerURL() / "kept") << "user data";
    auto app = *PLNBundle::bundleForURL<PLNExecutableBundle>(makeBundle(root() / "var/mobile/Staging", "A.app", "com.example.a"));
    failContainerOperations({kestros::bundle::ContainerOperation::MetadataWrite}, "com.example.a");
    bool created = true;
    auto r = app->dataContainerCreatingIfNeeded(true, true, &created);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), 22);
    EXPECT_FALSE(created);
    EXPECT_TRUE(logs().contains("Failed to make new data container for app/vpnplugin com.example.a live: "));
    drain();
    kestros::bundle::setContainerFaultForTests(nullptr);
    EXPECT_TRUE(fs::exists(harbor->containerURL() / "kept"));
    EXPECT_TRUE(kestros::bundle::ContainerManager::shared().lookup(kestros::bundle::ContentClass(2), "com.example.a"));
}

TEST_F(BundleTest, ResourceLookupsUseTheObjectTheBundleWasGiven) {
    fs::path w = makeBundle(root() / "var/mobile/Staging", "W.app", "com.example.w");
    fs::path other = makeBundle(root() / "elsewhere", "Other.app", "com.example.other");
    std::ofstream(other / "Interface-glance.plist") << "x";
    auto watch = *PLNBundle::bundleForURL<PLNExecutableBundle>(w);
    EXPECT_FALSE(watch->hasVantleGlance());
    auto given = std::make_shared<kestros::bundle::Bundle>(other, Value::dictionary({}));
    watch->setCfBundleInstance(given);
    EXPECT_EQ(watch->cfBundleInstance(), given);
    EXPECT_TRUE(watch->hasVantleGlance());
}

TEST_F(BundleTest, AKeptSigningAnswerIsReturnedWithoutVerifyingAgain) {
    fs::path b = makeBundle(root() / "var/mobile/Staging", "A.app", "com.example.a");
    sign(b, "com.example.a");
    auto a = *PLNBundle::bundleForURL<PLNExecutableBundle>(b);
    ASSERT_TRUE(a->codeSigningInfo(false, true));
    EXPECT_TRUE(logs().contains("NOT using internal validation for"));
    // Changed on disk after the answer: the object keeps what it found.
    std::ofstream(b / "Exe", std::ios::app) << "tampered";
    auto again = a->codeSigningInfo(false, true);
    ASSERT_TRUE(again) << again.error().description();
    EXPECT_EQ(a->codeSignatureVerificationState(), PLNSigningVerified);
    EXPECT_TRUE(logs().contains("Returning previously obtained code signing info for <PLNExecutableBundle : path = " + b.string()));

    // The cache is asked only while nothing was kept.
    ASSERT_TRUE(a->updateKSLWithCodeSigningInfo());
    auto fresh = *PLNBundle::bundleForURL<PLNExecutableBundle>(b);
    ASSERT_TRUE(fresh->codeSigningInfo(false, false));
    EXPECT_EQ(fresh->codeSignatureVerificationState(), PLNSigningFromCache);
    EXPECT_TRUE(logs().contains("Returning cached code signing info for <PLNExecutableBundle : path = " + b.string()));
}

TEST_F(BundleTest, WristAppListingsThatFailOrFindNothingToCheck) {
    fs::path stage = root() / "var/mobile/Staging";
    fs::path c = makeBundle(stage, "C.app", "com.example.c");
    fs::path x = appex(c, "W", "com.example.c.w",
                       {{"NSExtension", Value::dictionary({{"NSExtensionPointIdentifier", Value(PLNVantleKitExtensionPoint)}})}});
    auto ext = *PLNPluginKitPluginBundle::bundleForURL(x, *PLNBundle::bundleForURL<PLNExecutableBundle>(c));
    fs::remove_all(x);
    auto gone = ext->vantleKitAppBundle();
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().isPosix(ENOENT));  // the file manager's own error

    // An app whose property list went away has no key to refuse.
    fs::path w = makeBundle(stage, "W.app", "com.example.w", {{"UIBackgroundModes", Value::array({})}});
    auto watch = *PLNBundle::bundleForURL<PLNExecutableBundle>(w);
    fs::remove(w / "Info.plist");
    EXPECT_TRUE(watch->hasOnlyAllowedVantleKitAppInfoPlistKeysForVantleKitVersion(1));
}

TEST_F(BundleTest, AWristKitExtensionIsValidOnADeviceWithoutAnExtensionPointList) {
    fs::path app = makeBundle(root() / "var/mobile/Staging", "C.app", "com.example.c");
    auto parent = *PLNBundle::bundleForURL<PLNExecutableBundle>(app);
    fs::path x = appex(app, "W", "com.example.c.w",
                       {{"CFBundleName", Value("W")},
                        {"NSExtension", Value::dictionary({{"NSExtensionPointIdentifier", Value(PLNVantleKitExtensionPoint)},
                                                           {"NSExtensionPrincipalClass", Value("Face")}})}});
    auto ext = *PLNPluginKitPluginBundle::bundleForURL(x, parent);
    auto st = ext->validateBundleMetadata();
    EXPECT_TRUE(st) << st.error().description();
    EXPECT_EQ(ext->overlaidInfoPlist()->getDictionary("NSExtension")->getString("NSExtensionPrincipalClass"), "Face");
}
