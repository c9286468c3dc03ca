// Activation views: which launch status bar entry an application's information gives for a launch
// URL, the picture's fall-backs, plug-in providers from the system folder, and the assertion
// counts that application view controllers observe.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "HandrosSystemShell/Workspace/tests/WorkspaceTestSupport.h"
#include "Whirlex/Glances/WLXGlanceServices.h"
#include "Whirlex/UI/TileNavigation/WLXActivationViews.h"
#include "kestros/prefs/SystemConfigPreferences.h"
#include "kestros/root/Root.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"

using namespace whirlex;
using namespace kestros;
namespace fs = std::filesystem;

namespace {

plist::Value entry(std::optional<std::string> url, std::string title) {
    std::vector<plist::Entry> e;
    e.reserve(2);
    e.push_back({"VORMLaunchStatusBarTitle", plist::Value(title)});
    if (url) e.push_back({"VORMLaunchURL", plist::Value(*url)});
    return plist::Value::dictionary(std::move(e));
}

plist::Value info(std::vector<plist::Value> entries) {
    return plist::Value::dictionary({{kVORMApplicationLaunchStatusBarDataKey, plist::Value::array(std::move(entries))}});
}

std::string titleOf(const std::optional<plist::Value>& e) {
    return e ? e->getString("VORMLaunchStatusBarTitle").value_or("?") : "(none)";
}

// Every view of the tree, depth first.
void collect(const ui::ViewPtr& v, std::vector<ui::ViewPtr>& out) {
    out.push_back(v);
    for (auto& s : v->subviews()) collect(s, out);
}

std::vector<std::string> texts(const ui::ViewPtr& v) {
    std::vector<ui::ViewPtr> all;
    collect(v, all);
    std::vector<std::string> t;
    for (auto& x : all)
        if (auto l = std::dynamic_pointer_cast<ui::Label>(x)) t.push_back(l->text());
    return t;
}

template <class T>
size_t countOf(const ui::ViewPtr& v) {
    std::vector<ui::ViewPtr> all;
    collect(v, all);
    return size_t(std::count_if(all.begin(), all.end(), [](auto& x) { return std::dynamic_pointer_cast<T>(x) != nullptr; }));
}

struct MatchCase {
    const char* name;
    std::vector<plist::Value> entries;
    std::optional<std::string> url;
    std::string expected;
};

}  // namespace

TEST(LaunchStatusBarEntryTest, TheEntryForALaunchFollowsItsUrl) {
    const std::vector<MatchCase> cases = {
        {"AnExactUrlAnywhereWinsOverSchemeMatches",
         {entry("maps", "scheme 1"), entry("maps", "scheme 2"), entry("maps://home", "exact"), entry(std::nullopt, "plain")},
         "maps://home", "exact"},
        {"OfTwoSchemeMatchesTheLaterCounts",
         {entry("maps", "scheme 1"), entry(std::nullopt, "plain"), entry("maps", "scheme 2")}, "maps://work", "scheme 2"},
        {"AnUnmatchedUrlTakesTheLastEntryWithoutUrl",
         {entry(std::nullopt, "plain 1"), entry("other", "other"), entry(std::nullopt, "plain 2")}, "maps://x", "plain 2"},
        {"WithoutUrlTheFirstEntryWithoutUrlCounts",
         {entry("maps", "scheme"), entry(std::nullopt, "plain 1"), entry(std::nullopt, "plain 2")}, std::nullopt, "plain 1"},
        {"WithoutUrlEntriesThatAllCarryOneGiveNone", {entry("maps", "a"), entry("maps://x", "b")}, std::nullopt, "(none)"},
        {"AnUnmatchedUrlWithoutPlainEntriesGivesNone", {entry("maps", "a")}, "tel:123", "(none)"},
        {"EntriesThatAreNoDictionariesAreSkipped", {plist::Value("junk"), entry(std::nullopt, "plain")}, std::nullopt, "plain"},
    };
    for (auto& c : cases)
        EXPECT_EQ(titleOf(WLXUIActivateApplicationViewManager::findLaunchStatusBarDictionary(info(c.entries), c.url)),
                  c.expected)
            << c.name;
    EXPECT_FALSE(WLXUIActivateApplicationViewManager::findLaunchStatusBarDictionary(plist::Value("no dictionary"), "a:b"));
    EXPECT_FALSE(WLXUIActivateApplicationViewManager::findLaunchStatusBarDictionary(
        plist::Value::dictionary({{kVORMApplicationLaunchStatusBarDataKey, plist::Value("not an array")}}), std::nullopt));
}

class ActivationViewTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        installApp("com.example.weather", false,
                   "<key>UIApplicationPrimaryColor</key><string>#33AAFF</string>"
                   "<key>UILaunchImageFile</key><string>Launch</string>"
                   "<key>VORMApplicationLaunchStatusBarData</key><array>"
                   "<dict><key>VORMLaunchStatusBarBackgroundColor</key><string>#202020</string></dict>"
                   "<dict><key>VORMLaunchURL</key><string>weather</string>"
                   "<key>VORMLaunchStatusBarTitle</key><string>Forecast</string>"
                   "<key>VORMLaunchStatusBarTitleColor</key><string>#FFCC00</string>"
                   "<key>VORMLaunchStatusBarShowNavigationUI</key><true/>"
                   "<key>VORMLaunchStatusBarNavBackButtonDisabled</key><true/></dict>"
                   "</array>",
                   "Weather");
        installApp("com.example.timer", false, "", "Timer");
        installApp("com.example.notes", false, "", "Notes");
        installApp("com.example.kit", false, "<key>VNKVantleKitApp</key><true/>", "Kit");
    }
    void TearDown() override {
        WorkspaceTest::TearDown();
    }
    fs::path appDir(const std::string& id) { return root::path("/Applications/" + id + ".app"); }
    void writeImage(const fs::path& p, uint32_t colour) {
        fs::create_directories(p.parent_path());
        auto s = ui::Surface::make(int(ui::Screen::main().bounds().size.width * 2),
                                   int(ui::Screen::main().bounds().size.height * 2), colour);
        ASSERT_TRUE(ui::writePNG(s, p));
    }
    void addPlugin(const std::string& bundleName, const std::string& principalClass) {
        auto dir = root::path(kWLXActivationViewsFolder) / bundleName;
        fs::create_directories(dir);
        std::ofstream(dir / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                          << "<key>CFBundleIdentifier</key><string>com.example." << principalClass << "</string>"
                                          << "<key>CFBundleExecutable</key><string>Provider.so</string>"
                                          << "<key>NSPrincipalClass</key><string>" << principalClass << "</string>"
                                          << "</dict></plist>";
        fs::copy_file(WLX_ACTIVATION_PLUGIN_PATH, dir / "Provider.so", fs::copy_options::overwrite_existing);
    }
    void picture(const ui::ViewPtr& v, const std::string& name) {
        if (const char* dir = std::getenv("WLX_NAVIGATION_PNG_DIR")) {
            fs::create_directories(dir);
            EXPECT_TRUE(ui::renderViewToPNG(*v, fs::path(dir) / (name + ".png")));
        }
    }
    std::shared_ptr<WLXUIActivateApplicationViewManager> manager() {
        return WLXUIActivateApplicationViewManager::sharedInstance();
    }
};

TEST_F(ActivationViewTest, StatusBarTakesTheMatchingEntryWithTheApplicationsDefaults) {
    startShell(true);
    auto weather = app("com.example.weather");
    ASSERT_TRUE(weather);
    // A launch without URL: the plain entry's background, the name and the primary colour.
    auto item = manager()->statusBarItemForLaunchingApplication(*weather);
    EXPECT_EQ(item.title, "Weather");
    EXPECT_EQ(item.titleColor, *ui::Color::fromHex("#33AAFF"));
    EXPECT_EQ(item.backgroundColor, *ui::Color::fromHex("#202020"));
    EXPECT_FALSE(item.showNavigationUI);
    // Launched with the scheme's URL: that entry, back button disabled because navigation shows.
    weather->setObjectForActivationSetting(plist::Value("weather://today"), kHDRSHLActivationSettingURL);
    item = manager()->statusBarItemForLaunchingApplication(*weather);
    EXPECT_EQ(item.title, "Forecast");
    EXPECT_EQ(item.titleColor, *ui::Color::fromHex("#FFCC00"));
    EXPECT_EQ(item.backgroundColor, ui::Color::black());
    EXPECT_TRUE(item.showNavigationUI);
    EXPECT_TRUE(item.backButtonDisabled);
    // A launch by the voice assistant's request goes by that request's URL over the launch URL.
    weather->setObjectForActivationSetting(plist::Value("forecast"), 5);
    EXPECT_EQ(manager()->activatingURLForBundle(*manager()->providerForBundleID("com.example.weather"), "com.example.weather"),
              std::optional<std::string>("veloraRequest://forecast"));
    item = manager()->statusBarItemForLaunchingApplication(*weather);
    EXPECT_EQ(item.title, "Weather") << "no entry for the request's URL or scheme: the plain entry";
    weather->setObjectForActivationSetting(std::nullopt, 5);
    // An application without entries: its name in the default colours.
    auto notes = manager()->statusBarItemForLaunchingApplication(*app("com.example.notes"));
    EXPECT_EQ(notes.title, "Notes");
    EXPECT_EQ(notes.titleColor, ui::Color::whiteColor());
}

TEST_F(ActivationViewTest, ThePictureIsTheLaunchImageElseAnActivityIndicator) {
    writeImage(appDir("com.example.weather") / "Launch@2x.png", 0xFF2060A0);
    startShell(true);
    auto withImage = manager()->activationViewForBundleID("com.example.weather");
    ASSERT_TRUE(withImage);
    EXPECT_EQ(countOf<ui::ImageView>(withImage), 1u) << withImage->treeDescription();
    EXPECT_EQ(texts(withImage), std::vector<std::string>{"Weather"});
    picture(withImage, "activation-launch-image");

    auto notes = app("com.example.notes");
    auto data = manager()->contextDataForApp(*notes);
    EXPECT_FALSE(manager()->activateImageForContextData(*manager()->providerForBundleID("com.example.notes"), data));
    EXPECT_TRUE(data.wantsActivityIndicator) << "nothing to show asks for the indicator";
    auto spinner = manager()->activationViewForBundleID("com.example.notes");
    ASSERT_TRUE(spinner);
    EXPECT_EQ(countOf<ui::ImageView>(spinner), 0u);
    EXPECT_EQ(texts(spinner), std::vector<std::string>{"Notes"});
    picture(spinner, "activation-indicator");

    // A resumed application without a launch URL shows its last snapshot.
    notes->setApplicationState(4);
    notes->setCachedSnapshotSurface(ui::Surface::make(20, 20, 0xFF00FF00));
    data = manager()->contextDataForApp(*notes);
    EXPECT_TRUE(data.resume);
    EXPECT_TRUE(manager()->activateImageForContextData(*manager()->providerForBundleID("com.example.notes"), data));
    EXPECT_FALSE(data.wantsActivityIndicator);
    EXPECT_FALSE(manager()->activationViewForBundleID("com.example.unknown")) << "no record, no view";
}

TEST_F(ActivationViewTest, NamedImagesTryUrlSchemeAndScaleAndNeverLeaveTheBundle) {
    startShell(true);
    auto& p = *manager()->providerForBundleID("com.example.weather");
    writeImage(appDir("com.example.weather") / "Card@2x.png", 0xFF101010);
    writeImage(appDir("com.example.weather") / "Card-weather-Portrait@2x.png", 0xFF202020);
    writeImage(root::path("/Card-x@2x.png"), 0xFF303030);
    // The scheme with the orientation tag comes before the plain name; at scale 2 with "@2x".
    auto img = manager()->imageForBundleID(p, "com.example.weather", "Card", "weather://today", 1);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->surface().at(0, 0), 0xFF202020u);
    EXPECT_EQ(img->scale(), 2);
    img = manager()->imageForBundleID(p, "com.example.weather", "Card", "weather://today", 3);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->surface().at(0, 0), 0xFF101010u) << "no landscape file: the plain name";
    // A URL holding a path is not joined into a file name that leaves the application's folder.
    EXPECT_FALSE(manager()->imageForBundleID(p, "com.example.weather", "../../../Card-x@2x"));
    img = manager()->imageForBundleID(p, "com.example.weather", "Card", "x/../../../../Card-x", 0);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->surface().at(0, 0), 0xFF101010u);
    EXPECT_FALSE(manager()->imageForBundleID(p, "com.example.notes", "Card", std::nullopt, 1));
}

TEST_F(ActivationViewTest, PluginsClaimTheirApplicationsAndOthersAreSkipped) {
    addPlugin("A-Timer.bundle", "WLXTestTimerActivationProvider");
    addPlugin("B-Other.bundle", "WLXTestNotAProvider");
    auto broken = root::path(kWLXActivationViewsFolder) / "C-Broken.bundle";
    fs::create_directories(broken);
    std::ofstream(broken / "Info.plist") << "not a property list";
    fs::create_directories(root::path(kWLXActivationViewsFolder) / "NotABundle");
    startShell(true);
    EXPECT_EQ(manager()->loadedPluginClassNames(), std::vector<std::string>{"WLXTestTimerActivationProvider"});
    auto timer = manager()->activationViewForBundleID("com.example.timer");
    ASSERT_TRUE(timer);
    EXPECT_EQ(timer->tag(), 7001) << "drawn by the plug-in";
    EXPECT_EQ(texts(timer), std::vector<std::string>{"Timer"}) << "with the name the shell gave it";
    picture(timer, "activation-plugin");
    auto notes = manager()->activationViewForBundleID("com.example.notes");
    ASSERT_TRUE(notes);
    EXPECT_NE(notes->tag(), 7001) << "the default provider for the others";
}

namespace {
struct Recorder : WLXUIActivatingUIAssertionObserver {
    std::vector<std::string> events;
    void activateUIAssertionTakenForBundleID(const std::string& id) override { events.push_back("taken " + id); }
    void activateUIAssertionReleasedForBundleID(const std::string& id) override { events.push_back("released " + id); }
    void allActivateUIAssertionsReleasedForBundleID(const std::string& id) override { events.push_back("all " + id); }
};
}  // namespace

TEST_F(ActivationViewTest, ObserversHearHeldAssertionsAndOnlyTheLastReleaseEndsThem) {
    startShell(true);
    auto m = manager();
    ASSERT_TRUE(m->takeActivatingUIAssertion("com.example.weather", "A"));
    ASSERT_TRUE(m->takeActivatingUIAssertion("com.example.weather", "B"));
    auto r = std::make_shared<Recorder>();
    m->addAssertionsObserver(r);
    m->addAssertionsObserver(r);
    EXPECT_EQ(r->events, (std::vector<std::string>{"taken com.example.weather", "taken com.example.weather"}))
        << "each held assertion once, and a second add changes nothing";
    r->events.clear();
    m->releaseActivatingUIAssertionForUUID("A");
    m->releaseActivatingUIAssertionForUUID("A");
    m->releaseActivatingUIAssertionForUUID("unknown");
    EXPECT_EQ(r->events, std::vector<std::string>{"released com.example.weather"});
    m->releaseActivatingUIAssertionForUUID("B");
    EXPECT_EQ(r->events, (std::vector<std::string>{"released com.example.weather", "released com.example.weather",
                                                   "all com.example.weather"}));
    EXPECT_EQ(m->assertionCountForBundleID("com.example.weather"), 0u);
    m->removeAssertionsObserver(r);
    r->events.clear();
    m->takeActivatingUIAssertion("com.example.weather", "C");
    EXPECT_TRUE(r->events.empty());
    {
        auto gone = std::make_shared<Recorder>();
        m->addAssertionsObserver(gone);
    }
    m->releaseActivatingUIAssertionForUUID("C");  // a vanished observer is skipped
}

TEST_F(ActivationViewTest, AnAssertionTakenInsideTheShellReachesTheManagerWithoutTheService) {
    startShell(true);
    auto m = manager();
    {
        kestros::wlx::WLXSActivatingUIAssertion a("com.example.weather");
        EXPECT_TRUE(a.isValid());
        EXPECT_TRUE(m->hasActivatingUIAssertionForBundleID("com.example.weather"));
    }
    EXPECT_FALSE(m->hasActivatingUIAssertionForBundleID("com.example.weather")) << "released with the assertion";
}

TEST_F(ActivationViewTest, KitApplicationsShowAirplaneModeOrALostCompanion) {
    startShell(true);
    auto connection = WLXConnectionStatusManager::sharedInstance();
    auto badge = [&](const char* id) {
        auto v = manager()->activationViewForBundleID(id);
        EXPECT_TRUE(v);
        if (v && v->viewWithTag(WLXUIActivateApplicationViewManager::kStatusAirplaneTag)) return std::string("airplane");
        if (v && v->viewWithTag(WLXUIActivateApplicationViewManager::kStatusDisconnectedTag)) return std::string("disconnected");
        return std::string("none");
    };
    EXPECT_EQ(badge("com.example.kit"), "none");
    connection->setStatus(1);
    drain();  // the status changes on its own queue
    EXPECT_EQ(badge("com.example.kit"), "disconnected");
    EXPECT_EQ(badge("com.example.notes"), "none") << "only kit applications of version 1";
    auto radios = prefs::SCPreferences::create("test", "com.quillon.radios.plist");
    ASSERT_TRUE(radios);
    radios->setValue("AirplaneMode", plist::Value(true));
    ASSERT_TRUE(radios->commitChanges());
    EXPECT_EQ(badge("com.example.kit"), "airplane") << "airplane mode comes first";
    picture(manager()->activationViewForBundleID("com.example.kit"), "activation-kit-airplane");
}
