// The application object's button table and URL results.

#include <gtest/gtest.h>

#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/Alerts/WLXHapticEventLog.h"
#include "Whirlex/Launch/Whirlex.h"
#include "kestros/mach/Port.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include <filesystem>
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXPI.h"
#if WHIRLEX_HAS_POWER
#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#endif

namespace whirlex {
namespace {

using namespace kestros;

class AppServicesTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        app_ = Whirlex::create();
    }
    void TearDown() override {
        Whirlex::setURLOpener(nullptr);
        app_.reset();
        mach::resetForTests();
        DeviceTest::TearDown();
    }
    int64_t open(const std::string& url, std::optional<std::string> app = std::nullopt) {
        int64_t code = -1;
        app_->applicationOpenURL(url, app, true, [&](int64_t c) { code = c; });
        drain();
        return code;
    }
    std::shared_ptr<Whirlex> app_;
};

TEST_F(AppServicesTest, SideButtonLocksAndUnlocksWithItsReasons) {
    auto lock = WLXUILockManager::sharedInstance();
    EXPECT_TRUE(app_->handleButton(0x10000, 2, 0, 0));
    EXPECT_TRUE(lock->isUILocked());  // reason 7 locks
    EXPECT_TRUE(app_->handleButton(0x10000, 2, 0, 0));
    EXPECT_FALSE(lock->isUILocked());
    EXPECT_EQ(lock->lastUnlockReason(), 22);
}

TEST_F(AppServicesTest, TheCrownDoublePressReachesTheRootViewController) {
    wlx::WLXLoggingSetMaskForTests(wlx::WLXLogCategory::kButtons);
    app_->startUI();
    drain();
    EXPECT_TRUE(app_->handleButton(1, 3, 0, 0));
    EXPECT_TRUE(logs().contains("Crown double tap, switching to last app"));
    wlx::WLXLoggingSetMaskForTests(0);
}

TEST_F(AppServicesTest, WakeKeyFollowsTapToWake) {
    EXPECT_TRUE(app_->handleButton(0x100000, 2, 0, 0));
    EXPECT_TRUE(app_->handleButton(0x100000, 4, 0, 0));
    EXPECT_EQ(metrics::recorder().counters()["com.quillon.systemwakeevent"], 1);
    prefs::UserDefaults(wlx::kWLXSPreferencesDomain).setBool(false, "tapToWakeEnabled");
    EXPECT_FALSE(app_->handleButton(0x100000, 2, 0, 0));
    EXPECT_FALSE(app_->handleButton(0x100000, 4, 0, 0));
}

TEST_F(AppServicesTest, TheChordTakesAScreenshotWithItsHapticUnlessADemoOrAProfileForbidsIt) {
    struct Case {
        int64_t program;  // 0: no demo program
        int64_t screenshotAllowed;
        const char* log;
        bool taken;
    };
    for (auto c : {Case{0, 1, "Screenshot triggered", true}, Case{5, 1, "aborting screenshot, demo unit", false},
                   Case{201, 1, "aborting screenshot, demo unit", false},
                   Case{0, 2, "aborting screenshot, disabled by profile/restriction", false}}) {
        SCOPED_TRACE(c.log);
        prefs::UserDefaults demo("com.quillon.demo-settings");
        if (c.program) demo.setInteger(c.program, "FProgramNumber");
        else (void)demo.removeObject("FProgramNumber");
        prefs::UserDefaults("com.quillon.managedconfiguration").setInteger(c.screenshotAllowed, "screenshotAllowed");
        app_ = Whirlex::create();  // reads the program number
        const size_t before = WLXHapticEventLog::sharedInstance()->entries().size();
        const auto mask = wlx::WLXLoggingMask();
        wlx::WLXLoggingSetMaskForTests(~0ull);
        logs().clear();
        EXPECT_TRUE(app_->handleButton(3, 2, 0, 0));
        drain();
        wlx::WLXLoggingSetMaskForTests(mask);
        EXPECT_TRUE(logs().contains(c.log));
        auto haptics = WLXHapticEventLog::sharedInstance()->entries();
        ASSERT_EQ(haptics.size(), before + (c.taken ? 1 : 0));
        if (c.taken) {
            EXPECT_EQ(haptics.back().event, 1001);
        }
    }
}

#if WHIRLEX_HAS_POWER
TEST_F(AppServicesTest, PluginsAskTheShellWhetherTheScreenIsOnWillBeOnOrBlanked) {
    Whirlex::preScenardInitializationHook();
    app_ = Whirlex::create();
    app_->applicationDidFinishLaunching();
    drain();
    auto provider = wlx::WLXPIBacklight::provider();
    ASSERT_NE(provider, nullptr);
    auto backlight = HDRSHLBacklight::sharedInstance();
    backlight->onForReason(1);
    drain();
    EXPECT_TRUE(provider->backlightIsOn());
    EXPECT_TRUE(provider->backlightWillScreenBeOn());
    EXPECT_FALSE(provider->backlightIsScreenBlanked());
    backlight->offForReason(1);
    EXPECT_FALSE(provider->backlightWillScreenBeOn());
    EXPECT_FALSE(provider->backlightIsScreenBlanked()) << "the display blanks once the fade is over";
    advance(std::chrono::seconds(1));
    EXPECT_FALSE(provider->backlightIsOn());
    EXPECT_TRUE(provider->backlightIsScreenBlanked());
    // A forcing assertion turns it on: it will be on before it is unblanked.
    backlight->takeScreenOnAssertionReason(99, true, 10, nullptr);
    EXPECT_TRUE(provider->backlightWillScreenBeOn());
    EXPECT_EQ(provider->backlightIsOn(), backlight->screenOn());
    backlight->releaseAssertionReason(99);
}
#endif

TEST_F(AppServicesTest, TapToWakeTurnedOffInAnotherProcessIsFollowed) {
    prefs::UserDefaults(wlx::kWLXSPreferencesDomain).setBool(true, "tapToWakeEnabled");
    EXPECT_TRUE(app_->handleButton(0x100000, 2, 0, 0));
    // The settings write the shell's preference file from their own process.
    auto file = root::path("/var/mobile/Library/Preferences/com.quillon.Whirlex.plist");
    auto current = plist::readFile(file);
    std::vector<plist::Entry> entries;
    if (current && current->isDictionary())
        for (auto& e : current->entries())
            if (e.first != "tapToWakeEnabled") entries.push_back(e);
    entries.emplace_back("tapToWakeEnabled", plist::Value(false));
    ASSERT_TRUE(plist::writeFile(file.string() + ".new", plist::Value::dictionary(std::move(entries)), plist::Format::Xml));
    std::filesystem::rename(file.string() + ".new", file);
    EXPECT_FALSE(app_->handleButton(0x100000, 2, 0, 0));
    EXPECT_FALSE(app_->systemWakeEvent());
}

TEST_F(AppServicesTest, UrlResults) {
    EXPECT_EQ(open("file:///tmp/x"), 1);
    EXPECT_EQ(open("maps://here", std::string("com.quillon.Whirlex")), 1);
    EXPECT_EQ(open("maps://here", std::string("com.quillon.maps")), 1);  // nobody opens it
    Whirlex::setURLOpener([](const std::string&, const std::optional<std::string>& a, const std::string&, bool,
                             std::function<void(int64_t)> result) {
        if (!a) return false;
        result(0);
        return true;
    });
    EXPECT_EQ(open("maps://here", std::string("com.quillon.maps")), 0);
    WLXUILockManager::sharedInstance()->lockUIWithOptions(plist::Value::dictionary({}));
    EXPECT_EQ(open("maps://here", std::string("com.quillon.maps")), 7);
}

// An alert provider that opens the shell's own "whirlex-alert:" URLs.
class URLAlertProvider : public WLXAlertProvider {
public:
    std::string providerName() const override { return "URLAlertProvider"; }
    bool canOpenURL(const std::string& url) override { return url.starts_with("whirlex-alert:"); }
    bool openURL(const std::string& url) override {
        opened.push_back(url);
        return url != "whirlex-alert:broken";
    }
    std::vector<std::string> opened;
};

TEST_F(AppServicesTest, TheShellsOwnURLsAreOpenedByItsAlertsAndOthersByTheApplicationThatClaimsThem) {
    auto provider = std::make_shared<URLAlertProvider>();
    WLXAlertManager::sharedInstance()->registerAlertProvider(provider);
    std::vector<std::string> opened;
    Whirlex::setURLOpener([&](const std::string& url, const std::optional<std::string>& a, const std::string&, bool,
                              std::function<void(int64_t)> result) {
        opened.push_back(*a + " " + url);
        result(0);
        return true;
    });
    Whirlex::setURLApplicationLookup([](const std::string& url, bool) -> std::optional<Whirlex::URLClaim> {
        if (url.starts_with("maps:")) return Whirlex::URLClaim{"com.quillon.PeltoMaps", url + "?claimed"};
        return std::nullopt;
    });
    struct Case {
        const char* url;
        std::optional<std::string> application;
        int64_t expected;
    };
    const Case cases[] = {
        {"whirlex-alert:hello", std::nullopt, 0},
        {"whirlex-alert:hello", std::string("com.quillon.Whirlex"), 0},
        {"whirlex-alert:broken", std::nullopt, 1},
        {"maps:here", std::nullopt, 0},
        {"nobody:here", std::nullopt, 1},
        {"maps:here", std::string("com.quillon.Whirlex"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(open(c.url, c.application), c.expected);
    }
    EXPECT_EQ(provider->opened, (std::vector<std::string>{"whirlex-alert:hello", "whirlex-alert:hello", "whirlex-alert:broken"}));
    EXPECT_EQ(opened, std::vector<std::string>{"com.quillon.PeltoMaps maps:here?claimed"}) << "the URL the lookup returned";
    EXPECT_TRUE(app_->canOpenURL("maps:x"));
    EXPECT_TRUE(app_->canOpenURL("whirlex-alert:x"));
    EXPECT_FALSE(app_->canOpenURL("nobody:x"));
    Whirlex::setURLApplicationLookup(nullptr);
}

}  // namespace
}  // namespace whirlex
