// The gather of everything installed for the app-registration database: which extensions get a
// record, the one-time repair of extension data containers, bundles without a record or of an
// unknown kind, and which of two bundles with one identifier stays.
#include "kestros/bundle/ExtensionPoints.h"
#include "placerd/daemon/PLNFileManager.h"
#include "placerd/daemon/service/tests/ServiceTestFixture.h"

namespace {

using namespace servicetest;
using Sub = AppSpec::SubBundle;

class RegistrationGatherTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        kestros::bundle::setExtensionPointDescriptionForTests("com.quillon.widget", Value::dictionary({}));
    }
    void TearDown() override {
        kestros::bundle::setExtensionPointDescriptionForTests("com.quillon.widget", std::nullopt);
        ServiceTest::TearDown();
    }
    static Sub widget(const std::string& path, const std::string& id) {
        return Sub{path, id, {{"NSExtension", Value::dictionary({{"NSExtensionPointIdentifier", Value("com.quillon.widget")},
                                                                  {"NSExtensionPrincipalClass", Value("Widget")}})}}};
    }
    // New containers of a kind cannot be made while a file stands where their folder goes.
    fs::path blockContainers(const char* kind) {
        fs::path p = kestros::bundle::ContainerManager::shared().baseDirectory() / kind;
        fs::create_directories(p.parent_path());
        writeText(p, "in the way");
        return p;
    }
    // A user app in a live bundle container of its own, without a data container.
    std::shared_ptr<PLNBundleContainer> bareUserApp(const AppSpec& spec) {
        auto made = makeApp(inbox / ("bare-" + spec.identifier), spec, *identity, "Bare.app");
        auto bundle = *PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(made);
        auto c = PLNBundleContainer::tempAppBundleContainerWithIdentifier(spec.identifier);
        EXPECT_TRUE(c);
        EXPECT_TRUE((*c)->captureBundleByMoving(bundle));
        EXPECT_TRUE((*c)->makeContainerLive());
        return *c;
    }
    std::optional<std::string> parentOf(const std::string& extension) {
        auto c = PLNPluginDataContainer::pluginDataContainerWithIdentifier(extension, false, nullptr);
        return c ? (*c)->parentBundleID() : std::nullopt;
    }
};

TEST_F(RegistrationGatherTest, ExtensionsThatCannotBeDescribedAreLeftOutWhileTheirAppStays) {
    AppSpec clock;
    clock.identifier = "com.example.clock";
    clock.subBundles = {widget("PlugIns/Good.appex", "com.example.clock.good"), widget("PlugIns/Stray.appex", "com.other.stray")};
    fs::path app = makeApp(PLNGlobalConfiguration::sharedInstance().systemAppsDirectory(), clock, *identity, "Clock.app");
    auto bundle = *PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(app);

    // No data container can be made: the extension is dropped, not the whole list.
    fs::path blocked = blockContainers("Data/PluginKitPlugin");
    auto none = PLNOpenrailDatabaseGatherer::dictOfPluginKitPluginsInBundle(bundle);
    ASSERT_TRUE(none) << none.error().description();
    EXPECT_EQ(none->size(), 0u);
    EXPECT_TRUE(logs().contains("Failed to get plugin data container for plugin com.example.clock.good in bundle com.example.clock : "));
    EXPECT_TRUE(logs().contains("Ignoring plugin at " + (app / "PlugIns/Stray.appex").string() +
                                " due to validation issue(s). See previous log messages for details."));
    fs::remove(blocked);

    Answer a;
    client->fetchInstalledApps(Value(), [&](Value r, Value e) { a = {r, PLNErrorFromValue(e)}; });
    ASSERT_FALSE(a.error) << a.error->description();
    EXPECT_TRUE(a.result.getDictionary("System")->get("com.example.clock"));
    auto plugins = a.result.getDictionary("PluginKitPlugin");
    ASSERT_TRUE(plugins);
    EXPECT_TRUE(plugins->get("com.example.clock.good"));
    EXPECT_FALSE(plugins->get("com.other.stray"));
    EXPECT_EQ(plugins->get("com.example.clock.good")->getString("PluginOwnerBundleID"), "com.example.clock");
}

TEST_F(RegistrationGatherTest, TheParentRepairRunsUntilOneWalkCompletes) {
    auto& config = PLNGlobalConfiguration::sharedInstance();
    ASSERT_FALSE(config.haveUpdatedPluginContainersWithParentID());
    AppSpec bare;
    bare.identifier = "com.example.bare";
    bare.applicationIdentifier = "TEAM.com.example.bare";
    bare.subBundles = {widget("PlugIns/W.appex", "com.example.bare.w")};
    bareUserApp(bare);
    // The extension's container is older than the app and names another parent.
    bool made = false;
    auto ext = PLNPluginDataContainer::pluginDataContainerWithIdentifier("com.example.bare.w", true, &made);
    ASSERT_TRUE(ext && made);
    ASSERT_TRUE((*ext)->makeContainerLive());
    (*ext)->setParentBundleID("com.example.elsewhere");

    // The app's data container cannot be made, so the walk fails and the repair stays due.
    fs::path blocked = blockContainers("Data/Application");
    auto failing = std::make_shared<PLNOpenrailDatabaseGatherer>();
    EXPECT_TRUE(failing->shouldUpdatePluginContainersWithParentID());
    EXPECT_TRUE(logs().contains("Updating plugin containers with their parent bundle ID"));
    EXPECT_FALSE(failing->performGather());
    EXPECT_TRUE(logs().contains("Failed to get data container for containerized system app com.example.bare : "));
    EXPECT_FALSE(config.haveUpdatedPluginContainersWithParentID());
    EXPECT_FALSE(logs().contains("Updated plugin containers with parent bundle IDs"));
    fs::remove(blocked);

    auto repairing = std::make_shared<PLNOpenrailDatabaseGatherer>();
    ASSERT_TRUE(repairing->shouldUpdatePluginContainersWithParentID());
    ASSERT_TRUE(repairing->performGather());
    EXPECT_EQ(parentOf("com.example.bare.w"), "com.example.bare");
    EXPECT_TRUE(config.haveUpdatedPluginContainersWithParentID());
    EXPECT_TRUE(logs().contains("Updated plugin containers with parent bundle IDs"));
    EXPECT_TRUE(repairing->receipt().getDictionary("User")->get("com.example.bare"));
    EXPECT_TRUE(repairing->receipt().getDictionary("PluginKitPlugin")->get("com.example.bare.w"));

    // Once done, later walks leave existing containers as they are.
    (*PLNPluginDataContainer::pluginDataContainerWithIdentifier("com.example.bare.w", false, nullptr))->setParentBundleID("com.example.elsewhere");
    auto later = std::make_shared<PLNOpenrailDatabaseGatherer>();
    EXPECT_FALSE(later->shouldUpdatePluginContainersWithParentID());
    ASSERT_TRUE(later->performGather());
    EXPECT_EQ(parentOf("com.example.bare.w"), "com.example.elsewhere");
    // Used on its own, the list of a bundle's extensions never repairs.
    auto bundle = installed("com.example.bare")->bundle();
    ASSERT_TRUE(PLNOpenrailDatabaseGatherer::dictOfPluginKitPluginsInBundle(bundle));
    EXPECT_EQ(parentOf("com.example.bare.w"), "com.example.elsewhere");
    ASSERT_TRUE(PLNOpenrailDatabaseGatherer::dictOfPluginKitPluginsInBundle(bundle, true));
    EXPECT_EQ(parentOf("com.example.bare.w"), "com.example.bare");
}

TEST_F(RegistrationGatherTest, ADataContainerMadeByTheWalkGetsItsAppsProtectionClass) {
    AppSpec locked;
    locked.identifier = "com.example.locked";
    locked.applicationIdentifier = "TEAM.com.example.locked";
    locked.extraEntitlements = {{"DataProtectionClass", Value("FileProtectionComplete")}};
    bareUserApp(locked);

    auto gatherer = std::make_shared<PLNOpenrailDatabaseGatherer>();
    ASSERT_TRUE(gatherer->performGather());
    drain();
    auto record = gatherer->receipt().getDictionary("User")->getDictionary("com.example.locked");
    ASSERT_TRUE(record);
    auto container = record->getString("Container");
    ASSERT_TRUE(container) << record->description();
    EXPECT_EQ(PLNFileManager::defaultManager().dataProtectionClassOfItemAtURL(fs::path(*container) / "Documents").valueOr(-1), 1);
}

TEST_F(RegistrationGatherTest, ABundleWithoutAKindEndsTheWalkWithTheErrorOfItsRecord) {
    fs::path svc = inbox / "Svc.qpc";
    fs::create_directories(svc);
    kestros::plist::writeFile(svc / "Info.plist",
                              Value::dictionary({{"CFBundleIdentifier", Value("com.example.svc")}, {"CFBundleExecutable", Value("Exe")}}),
                              kestros::plist::Format::Xml);
    auto b = PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(svc);
    ASSERT_TRUE(b) << b.error().description();
    auto gatherer = std::make_shared<PLNOpenrailDatabaseGatherer>();
    auto st = gatherer->scanExecutableBundle(*b, nullptr);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), 4);
    EXPECT_EQ(st.error().localizedDescription(), "Unable to determine application type for " + svc.string());
    EXPECT_TRUE(logs().contains("Failed to gather openrail info for " + svc.string() + " : "));
    EXPECT_TRUE(logs().contains("Unable to determine application type for " + svc.string()));
    EXPECT_FALSE(logs().contains("Can't figure out dict for app type"));
}

TEST_F(RegistrationGatherTest, ARecordOfAnotherKindHasNoDictionary) {
    auto gatherer = std::make_shared<PLNOpenrailDatabaseGatherer>();
    auto other = gatherer->dictForEntry(Value::dictionary({{"ApplicationType", Value("Carrier")}, {"Path", Value("/x/Carrier.bundle")}}));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().code(), 4);
    EXPECT_EQ(other.error().localizedDescription(), "Could not find appropriate results dictionary for app /x/Carrier.bundle");
    EXPECT_TRUE(logs().contains("Can't figure out dict for app type Carrier"));
    auto user = gatherer->dictForEntry(Value::dictionary({{"ApplicationType", Value("User")}, {"Path", Value("/x/A.app")}}));
    ASSERT_TRUE(user) << user.error().description();
    (*user)->set("com.example.a", Value::dictionary({}));
    EXPECT_TRUE(gatherer->receipt().getDictionary("User")->get("com.example.a"));
}

TEST_F(RegistrationGatherTest, AShadowedBundleWhoseRecordFailsEndsTheWalk) {
    AppSpec fine;
    fine.identifier = "com.example.fine";
    fine.applicationIdentifier = "TEAM.com.example.fine";
    auto c = bareUserApp(fine);
    // A second copy of the same user app, outside any bundle container: it has no record.
    fs::path loose = makeApp(inbox / "loose", fine, *identity, "Fine.app");
    auto shadowed = *PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(loose);
    AppSpec later;
    later.identifier = "com.example.later";
    later.applicationIdentifier = "TEAM.com.example.later";
    auto l = bareUserApp(later);

    auto gatherer = std::make_shared<PLNOpenrailDatabaseGatherer>();
    ASSERT_TRUE(gatherer->scanExecutableBundle(c->bundle(), c));
    auto st = gatherer->scanExecutableBundle(shadowed, nullptr);
    ASSERT_FALSE(st);
    EXPECT_TRUE(logs().contains("Failed to gather openrail info for " + loose.string() + " : "));
    EXPECT_FALSE(logs().contains("Already have entry for app com.example.fine"));
    auto after = gatherer->scanExecutableBundle(l->bundle(), l);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().localizedDescription(), st.error().localizedDescription());
    EXPECT_TRUE(gatherer->receipt().getDictionary("User")->get("com.example.fine"));
    EXPECT_FALSE(gatherer->receipt().getDictionary("User")->get("com.example.later"));
}

TEST_F(RegistrationGatherTest, OfASystemAppAndAUserAppWithOneIdentifierTheFirstFoundStays) {
    AppSpec user;
    user.identifier = "com.example.clock";
    user.applicationIdentifier = "TEAM.com.example.clock";
    user.subBundles = {widget("PlugIns/Hands.appex", "com.example.clock.hands")};
    auto c = bareUserApp(user);
    // Typed before the built-in copy exists, so it stays a user app.
    auto userBundle = c->bundle();
    ASSERT_EQ(userBundle->bundleType(), PLNBundleTypeUserApp);
    AppSpec builtIn = user;
    builtIn.subBundles = {widget("PlugIns/Face.appex", "com.example.clock.face")};
    fs::path system = makeApp(PLNGlobalConfiguration::sharedInstance().systemAppsDirectory(), builtIn, *identity, "Clock.app");
    auto systemBundle = *PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(system);
    ASSERT_EQ(systemBundle->bundleType(), PLNBundleTypeSystemApp);
    const std::string userPath = userBundle->bundleURL().string();

    auto systemFirst = std::make_shared<PLNOpenrailDatabaseGatherer>();
    ASSERT_TRUE(systemFirst->scanExecutableBundle(systemBundle, nullptr));
    ASSERT_TRUE(systemFirst->scanExecutableBundle(userBundle, c));
    auto receipt = systemFirst->receipt();
    EXPECT_TRUE(receipt.getDictionary("System")->get("com.example.clock"));
    EXPECT_FALSE(receipt.getDictionary("User")->get("com.example.clock"));
    EXPECT_TRUE(receipt.getDictionary("PluginKitPlugin")->get("com.example.clock.face"));
    EXPECT_FALSE(receipt.getDictionary("PluginKitPlugin")->get("com.example.clock.hands"));
    EXPECT_TRUE(logs().contains("Already have entry for app com.example.clock at " + system.string() + "; keeping it instead of " + userPath));

    auto userFirst = std::make_shared<PLNOpenrailDatabaseGatherer>();
    ASSERT_TRUE(userFirst->scanExecutableBundle(userBundle, c));
    ASSERT_TRUE(userFirst->scanExecutableBundle(systemBundle, nullptr));
    receipt = userFirst->receipt();
    EXPECT_TRUE(receipt.getDictionary("User")->get("com.example.clock"));
    EXPECT_FALSE(receipt.getDictionary("System")->get("com.example.clock"));
    EXPECT_TRUE(receipt.getDictionary("PluginKitPlugin")->get("com.example.clock.hands"));
    EXPECT_FALSE(receipt.getDictionary("PluginKitPlugin")->get("com.example.clock.face"));
    EXPECT_TRUE(logs().contains("Already have entry for app com.example.clock at " + userPath + "; keeping it instead of " + system.string()));
}

TEST_F(RegistrationGatherTest, TheFirstOfTwoExtensionsWithOneIdentifierStays) {
    // One app built into two places: a system app and an internal one, two kinds with one identifier,
    // so both are kept and both carry the extension.
    auto& config = PLNGlobalConfiguration::sharedInstance();
    AppSpec clock;
    clock.identifier = "com.example.clock";
    clock.subBundles = {widget("PlugIns/Face.appex", "com.example.clock.face")};
    fs::path system = makeApp(config.systemAppsDirectory(), clock, *identity, "Clock.app");
    AppSpec internal = clock;
    internal.subBundles = {widget("PlugIns/Face.appex", "com.example.clock.face"), widget("PlugIns/Dial.appex", "com.example.clock.dial")};
    fs::path inside = makeApp(config.internalAppsDirectory(), internal, *identity, "Clock.app");
    // A later copy of the system app: only logged, and its extensions are not gathered.
    AppSpec copy = clock;
    copy.subBundles = {widget("PlugIns/Hands.appex", "com.example.clock.hands")};
    fs::path copyPath = makeApp(inbox / "copy", copy, *identity, "Clock.app");
    auto bundleAt = [](const fs::path& p) { return *PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(p); };
    auto copyBundle = bundleAt(copyPath);
    ASSERT_EQ(copyBundle->bundleType(), PLNBundleTypeSystemApp);

    auto gatherer = std::make_shared<PLNOpenrailDatabaseGatherer>();
    ASSERT_TRUE(gatherer->scanExecutableBundle(bundleAt(system), nullptr));
    ASSERT_TRUE(gatherer->scanExecutableBundle(bundleAt(inside), nullptr));
    ASSERT_TRUE(gatherer->scanExecutableBundle(copyBundle, nullptr));
    auto receipt = gatherer->receipt();
    EXPECT_TRUE(receipt.getDictionary("System")->get("com.example.clock"));
    EXPECT_TRUE(receipt.getDictionary("Internal")->get("com.example.clock"));
    auto plugins = receipt.getDictionary("PluginKitPlugin");
    ASSERT_TRUE(plugins);
    ASSERT_TRUE(plugins->get("com.example.clock.face"));
    EXPECT_EQ(plugins->get("com.example.clock.face")->getString("Path"), (system / "PlugIns/Face.appex").string());
    EXPECT_TRUE(plugins->get("com.example.clock.dial"));
    EXPECT_FALSE(plugins->get("com.example.clock.hands"));
    EXPECT_TRUE(logs().contains("PluginKit plugin with identifier com.example.clock.face already found at path " +
                                (system / "PlugIns/Face.appex").string() + "; keeping that instead of new one found at " +
                                (inside / "PlugIns/Face.appex").string()));
    EXPECT_TRUE(logs().contains("Already have entry for app com.example.clock at " + system.string() + "; keeping it instead of " +
                                copyPath.string()));
}

TEST_F(RegistrationGatherTest, ABundleWithoutARecordEndsTheWalk) {
    AppSpec loose;
    loose.identifier = "com.example.loose";
    loose.applicationIdentifier = "TEAM.com.example.loose";
    fs::path path = makeApp(inbox / "loose", loose, *identity, "Loose.app");
    auto bundle = *PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(path);
    AppSpec fine;
    fine.identifier = "com.example.fine";
    fine.applicationIdentifier = "TEAM.com.example.fine";
    auto c = bareUserApp(fine);

    auto gatherer = std::make_shared<PLNOpenrailDatabaseGatherer>();
    // A user app outside any bundle container has no record.
    auto st = gatherer->scanExecutableBundle(bundle, nullptr);
    ASSERT_FALSE(st);
    EXPECT_TRUE(logs().contains("Failed to gather openrail info for "));
    EXPECT_FALSE(gatherer->receipt().getDictionary("User")->get("com.example.loose"));
    // Nothing more is gathered in this walk.
    auto after = gatherer->scanExecutableBundle(c->bundle(), c);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().localizedDescription(), st.error().localizedDescription());
    EXPECT_FALSE(gatherer->receipt().getDictionary("User")->get("com.example.fine"));
}

}  // namespace
