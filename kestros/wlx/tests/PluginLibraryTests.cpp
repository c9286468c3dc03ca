// The plug-in library's class queries, block observers, restriction deltas and the one-shot timer.

#include <chrono>

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXPITimer.h"

namespace kestros::wlx {
namespace {

using namespace std::chrono_literals;

class PluginLibraryTest : public testing::DeviceTest {
protected:
    void TearDown() override {
        WLXPIBacklight::resetForTests();
        WLXPIDock::resetForTests();
        DeviceTest::TearDown();
    }
};

struct Screen : WLXPIBacklightProvider {
    bool on = false, held = false;
    bool backlightIsOn() const override { return on; }
    bool backlightWillScreenBeOn() const override { return on || held; }
    void turnBacklightOnForReason(uint32_t) override { on = true; }
};
struct Dock : WLXPIDockProvider {
    bool docked = false;
    bool allowNightstandOffAC() const override { return false; }
    bool isDocked() const override { return docked; }
};

TEST_F(PluginLibraryTest, TheClassQueriesAnswerTheProvidersAndNoWithoutOne) {
    EXPECT_FALSE(WLXPIBacklight::screenOn());
    EXPECT_FALSE(WLXPIBacklight::willBeOn());
    EXPECT_FALSE(WLXPIDock::isDocked());
    auto screen = std::make_shared<Screen>();
    auto dock = std::make_shared<Dock>();
    WLXPIBacklight::setProvider(screen);
    WLXPIDock::setProvider(dock);
    screen->held = true;
    EXPECT_FALSE(WLXPIBacklight::screenOn());
    EXPECT_TRUE(WLXPIBacklight::willBeOn());
    screen->on = true;
    EXPECT_TRUE(WLXPIBacklight::screenOn());
    dock->docked = true;
    EXPECT_TRUE(WLXPIDock::isDocked());
}

TEST_F(PluginLibraryTest, BlockObserversHearBothCentresUntilRemovedByNameAndObject) {
    auto& weak = WLXPIWeakNotificationCenter::defaultCenter();
    std::vector<std::string> heard;
    auto token = weak.addObserverForName(WLXPIBacklightWillTurnOn, nullptr, nullptr,
                                         [&](const notify::Notification& n) { heard.push_back(n.name); });
    weak.post(WLXPIBacklightWillTurnOn);
    notify::NotificationCenter::defaultCenter().post(WLXPIBacklightWillTurnOn);
    EXPECT_EQ(heard.size(), 2u);
    weak.removeObserver(token);
    weak.post(WLXPIBacklightWillTurnOn);
    EXPECT_EQ(heard.size(), 2u);

    // An observer's own observations of one name go; its others stay.
    struct Owner {
        int dock = 0, undock = 0;
    };
    auto owner = std::make_shared<Owner>();
    weak.addObserver<Owner>(owner, WLXPIDockDidDockNotification, [](Owner& o, const notify::Notification&) { ++o.dock; });
    weak.addObserver<Owner>(owner, WLXPIDockDidUndockNotification, [](Owner& o, const notify::Notification&) { ++o.undock; });
    weak.removeObserver(owner.get(), WLXPIDockDidDockNotification, nullptr);
    weak.post(WLXPIDockDidDockNotification);
    weak.post(WLXPIDockDidUndockNotification);
    EXPECT_EQ(owner->dock, 0);
    EXPECT_EQ(owner->undock, 1);
}

struct Deltas : WLXPIRestrictedApplicationsObserver {
    std::vector<std::pair<std::set<std::string>, std::set<std::string>>> changes;
    void restrictedApplicationsDidChange(const std::set<std::string>&) override {}
    void restrictedApplicationsDidChangeRestrictedUnrestricted(const std::set<std::string>& r,
                                                               const std::set<std::string>& u) override {
        changes.emplace_back(r, u);
    }
};

TEST_F(PluginLibraryTest, RestrictionChangesAreToldAsWhatBecameRestrictedAndWhatNoLongerIs) {
    auto& list = WLXPIRestrictedApplications::sharedInstance();
    auto o = std::make_shared<Deltas>();
    list.addObserver(o);
    std::set<std::string> blocked{"com.example.camera"};
    list.setRestrictionTest([&](const std::string& id) { return blocked.count(id) > 0; });
    list.installedApplicationsDidChange({"com.example.camera", "com.example.maps"});
    blocked = {"com.example.maps"};
    list.installedApplicationsDidChange({"com.example.camera", "com.example.maps"});
    using Set = std::set<std::string>;
    ASSERT_EQ(o->changes.size(), 2u);
    EXPECT_EQ(o->changes[0], std::make_pair(Set{"com.example.camera"}, Set{}));
    EXPECT_EQ(o->changes[1], std::make_pair(Set{"com.example.maps"}, Set{"com.example.camera"}));
}

TEST_F(PluginLibraryTest, TheOneShotTimerFiresOnceAfterItsIntervalUnlessCancelled) {
    int fired = 0;
    auto t = WLXPITimer::create(5, 1, "com.example.timer", nullptr, [&](WLXPITimer&) { ++fired; });
    EXPECT_FALSE(t->isScheduled()) << "made, not armed";
    EXPECT_EQ(t->serviceIdentifier(), "com.example.timer");
    EXPECT_EQ(t->leeway(), 1);
    t->schedule();
    EXPECT_TRUE(t->isScheduled());
    advance(4s);
    EXPECT_EQ(fired, 0);
    advance(1s);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(t->isScheduled());
    advance(10s);
    EXPECT_EQ(fired, 1) << "one shot";

    t->schedule();
    advance(2s);
    t->cancel();
    advance(10s);
    EXPECT_EQ(fired, 1) << "cancelled";

    auto waking = WLXPITimer::create(3, 0, true, "com.example.wake", nullptr);
    EXPECT_TRUE(waking->shouldWakeDevice());
    waking->setHandler([&](WLXPITimer&) { fired += 10; });
    waking->schedule();
    auto armed = WLXPITimer::scheduledTimer(1, 0, "com.example.now", nullptr, [&](WLXPITimer&) { fired += 100; });
    EXPECT_TRUE(armed->isScheduled());
    advance(3s);
    EXPECT_EQ(fired, 111);
}

}  // namespace
}  // namespace kestros::wlx
