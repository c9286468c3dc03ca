// The bundle model, app extensions and property-list files.
#include "PlacerdTestSupport.h"
#include "kestros/bundle/ExtensionPoints.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/prefs/Preferences.h"
#include "placerd/daemon/PLNBundle.h"
#include "placerd/daemon/PLNExecutableBundle.h"
#include "placerd/daemon/PLNPluginKitPluginBundle.h"

using namespace placerdtest;

namespace {
class BundleTest : public PlacerdTest {
protected:
    void TearDown() override {
        kestros::device::clearAnswersForTests();
        PlacerdTest::TearDown();
    }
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
