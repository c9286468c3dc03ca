// The plug-in interface registries and facades, and the shell's logging switches.

#include <gtest/gtest.h>

#include "kestros/prefs/UserDefaults.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSActivatingUIAssertion.h"
#include "kestros/wlx/WLXSConstants.h"

namespace kestros::wlx {
namespace {

class PluginInterfaceTest : public testing::DeviceTest {};

struct Dock : WLXPIDockProvider {
    bool allowNightstandOffAC() const override { return true; }
};

TEST_F(PluginInterfaceTest, ProviderSetOnceIsFoundByLaterCallers) {
    EXPECT_EQ(WLXPIDock::provider(), nullptr);
    WLXPIDock::setProvider(std::make_shared<Dock>());
    ASSERT_NE(WLXPIDock::provider(), nullptr);
    EXPECT_TRUE(WLXPIDock::provider()->allowNightstandOffAC());
}

struct Metering : WLXPIUsageMeteringManager {
    std::vector<std::string> calls;
    void pushUILayer(const std::string& mode, const std::string& plugin, int level) override {
        calls.push_back("push " + mode + " " + plugin + " " + std::to_string(level));
    }
    void popUILayer(int level) override { calls.push_back("pop " + std::to_string(level)); }
    void logGlanceName(const std::string& n) override { calls.push_back("glance " + n); }
    void logAppActivation(const std::string& b, const std::string& r) override { calls.push_back("app " + b + r); }
};

TEST_F(PluginInterfaceTest, UsageMeteringForwardsOnlyWhileTheManagerLives) {
    auto m = std::make_shared<Metering>();
    WLXPIUsageMetering::setManager(m);
    WLXPIUsageMetering::pushUILayer("Clock", "face", 100);
    WLXPIUsageMetering::popUILayer(300);
    EXPECT_EQ(m->calls, (std::vector<std::string>{"push Clock face 100", "pop 300"}));
    std::weak_ptr<Metering> weak = m;
    m.reset();
    EXPECT_TRUE(weak.expired());
    WLXPIUsageMetering::popUILayer(1);  // no manager: nothing happens
}

struct Observer : WLXPIRestrictedApplicationsObserver {
    int changes = 0;
    std::set<std::string> last;
    void restrictedApplicationsDidChange(const std::set<std::string>& r) override {
        ++changes;
        last = r;
    }
};

TEST_F(PluginInterfaceTest, RestrictedApplicationsTellObserversOfChangesOnly) {
    auto& r = WLXPIRestrictedApplications::sharedInstance();
    auto o = std::make_shared<Observer>();
    r.addObserver(o);
    r.setRestrictionTest([](const std::string& id) { return id == "com.quillon.camera"; });
    r.installedApplicationsDidChange({"com.quillon.camera", "com.quillon.maps"});
    r.installedApplicationsDidChange({"com.quillon.camera"});
    EXPECT_EQ(o->changes, 1);
    EXPECT_TRUE(r.isRestricted("com.quillon.camera"));
    EXPECT_FALSE(r.isRestricted("com.quillon.maps"));
    r.setCameraBundleIdentifier("com.quillon.camera");
    EXPECT_EQ(r.cameraBundleIdentifier(), "com.quillon.camera");
}

struct Listener {
    int count = 0;
};

TEST_F(PluginInterfaceTest, WeakCentreDeliversDefaultCentrePostsAndDropsGoneObservers) {
    auto l = std::make_shared<Listener>();
    WLXPIWeakNotificationCenter::defaultCenter().addObserver<Listener>(
        l, "X", [](Listener& self, const notify::Notification&) { ++self.count; });
    notify::NotificationCenter::defaultCenter().post("X");
    WLXPIWeakNotificationCenter::defaultCenter().post("X");
    EXPECT_EQ(l->count, 2);
    l.reset();
    notify::NotificationCenter::defaultCenter().post("X");  // must not touch the gone listener
}

TEST_F(PluginInterfaceTest, LoggingCategoriesFollowTheLoggingKeys) {
    prefs::UserDefaults d(kWLXSPreferencesDomain);
    ASSERT_TRUE(d.setInteger(2, "WLXBBLogging"));
    ASSERT_TRUE(d.setInteger(0, "WLXSeriousErrorLogging"));
    WLXLoggingReloadDefaults(1);
    EXPECT_TRUE(WLXLogEnabled(WLXLogCategory::kBulletinBoard));
    EXPECT_FALSE(WLXLogEnabled(WLXLogCategory::kSeriousError));
    EXPECT_FALSE(WLXLogEnabled(WLXLogCategory::kGeneral));

    int formatted = 0;
    auto count = [&] { return ++formatted; };
    WLXLOG(WLXLogCategory::kGeneral, 2, "off {}", count());
    EXPECT_EQ(formatted, 0);
    WLXLOG(WLXLogCategory::kBulletinBoard, 2, "on {}", count());
    EXPECT_EQ(formatted, 1);
    EXPECT_EQ(WLXLoggingKeyForCategory(WLXLogCategory::kBulletinBoard), "WLXBBLogging");
}

TEST_F(PluginInterfaceTest, DeviceOrientationIsUprightUntilTurned) {
    auto& o = WLXSDeviceOrientation::sharedDeviceOrientation();
    EXPECT_FALSE(o.isInverted()) << "every test starts upright";
    o.setInverted(true);
    EXPECT_TRUE(WLXSDeviceOrientation::sharedDeviceOrientation().isInverted()) << "one orientation for the process";
}


struct RecordingActivatingProvider : WLXSActivatingUIAssertionProviding {
    std::vector<std::string> events;
    bool answer = true;
    bool takeActivatingUIAssertion(const std::string& id, const std::string& uuid) override {
        events.push_back("take " + id + " " + uuid);
        return answer;
    }
    void releaseActivatingUIAssertionForUUID(const std::string& uuid) override { events.push_back("release " + uuid); }
};

TEST_F(PluginInterfaceTest, ActivatingUIAssertionsGoToTheInProcessProviderAndAreReleasedOnce) {
    {
        WLXSActivatingUIAssertion none("com.example.app");
        EXPECT_FALSE(none.isValid()) << "without a provider nothing is held";
    }
    auto provider = std::make_shared<RecordingActivatingProvider>();
    WLXSActivatingUIAssertion::setAssertionProvider(provider);
    std::string uuid;
    {
        WLXSActivatingUIAssertion a("com.example.app");
        uuid = a.uuid();
        EXPECT_TRUE(a.isValid());
        a.invalidate();
        a.invalidate();
        EXPECT_FALSE(a.isValid());
    }
    EXPECT_EQ(provider->events, (std::vector<std::string>{"take com.example.app " + uuid, "release " + uuid}));
    provider->events.clear();
    provider->answer = false;
    {
        WLXSActivatingUIAssertion refused("com.example.app");
        EXPECT_FALSE(refused.isValid());
    }
    EXPECT_EQ(provider->events.size(), 1u) << "a refused assertion is not released";
    WLXSActivatingUIAssertion::setAssertionProvider({});
}

}  // namespace
}  // namespace kestros::wlx
