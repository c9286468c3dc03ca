// The application object's button table and URL results.

#include <gtest/gtest.h>

#include "Whirlex/Launch/Whirlex.h"
#include "kestros/mach/Port.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXSConstants.h"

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

TEST_F(AppServicesTest, UrlResults) {
    EXPECT_EQ(open("file:///tmp/x"), 1);
    EXPECT_EQ(open("maps://here", std::string("com.quillon.Whirlex")), 1);
    EXPECT_EQ(open("maps://here", std::string("com.quillon.maps")), 1);  // nobody opens it
    Whirlex::setURLOpener([](const std::string&, const std::optional<std::string>& a, bool,
                             std::function<void(int64_t)> result) {
        if (!a) return false;
        result(0);
        return true;
    });
    EXPECT_EQ(open("maps://here", std::string("com.quillon.maps")), 0);
    WLXUILockManager::sharedInstance()->lockUIWithOptions(plist::Value::dictionary({}));
    EXPECT_EQ(open("maps://here", std::string("com.quillon.maps")), 7);
}

}  // namespace
}  // namespace whirlex
