// The launch tracker's list of recent places, its return cycling and its coalesced saves.

#include <gtest/gtest.h>

#include <chrono>

#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "Whirlex/UI/TileNavigation/WLXLaunchTracker.h"
#include "Whirlex/UI/TileNavigation/WLXModalApps.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXSConstants.h"

using namespace whirlex;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

namespace {
class LaunchTrackerTest : public kestros::testing::DeviceTest {
protected:
    kestros::prefs::UserDefaults defaults{kestros::wlx::kWLXSPreferencesDomain};
    std::shared_ptr<WLXUIApplicationLaunchTracker> tracker() { return WLXUIApplicationLaunchTracker::sharedInstance(); }
    void arrive(const Strings& places) {
        for (auto& p : places) tracker()->arrivedAtLocation(p);
    }
    Strings saved() {
        defaults.synchronize();
        Strings out;
        if (auto v = defaults.objectForKey(kWLXUILastLaunchedApplicationsKey))
            for (auto& e : v->elements()) out.push_back(e.stringValue());
        return out;
    }
};
}  // namespace

TEST_F(LaunchTrackerTest, ArrivalsKeepTheMostRecentWithinTheCapacity) {
    EXPECT_EQ(tracker()->capacity(), 2u);
    arrive({"B", "A"});
    ASSERT_EQ(tracker()->locations(), (Strings{"A", "B"}));
    arrive({"C"});
    EXPECT_EQ(tracker()->locations(), (Strings{"C", "A"}));
    arrive({"A"});
    EXPECT_EQ(tracker()->locations(), (Strings{"A", "C"}));
    tracker()->arrivedAtLocation(std::nullopt);
    EXPECT_EQ(tracker()->topLocation(), "A");
}

TEST_F(LaunchTrackerTest, ReturnsCycleThroughThePlaces) {
    (void)defaults.setInteger(3, kWLXUINumberLastLaunchedApplicationsKey);
    arrive({"C", "B", "A"});
    EXPECT_EQ(tracker()->returnToLocationFromLocation("A"), "B");
    EXPECT_EQ(tracker()->locations(), (Strings{"C", "A"}));
    arrive({"B"});
    EXPECT_EQ(tracker()->returnToLocationFromLocation(std::nullopt), "B");
    EXPECT_EQ(tracker()->locations(), (Strings{"C", "A"}));
}

TEST_F(LaunchTrackerTest, SavesAreCoalescedOverFiveSeconds) {
    arrive({"A"});
    advance(3s);
    arrive({"B"});
    advance(4s);
    EXPECT_TRUE(saved().empty()) << "the second arrival restarted the delay";
    advance(2s);
    EXPECT_EQ(saved(), (Strings{"B", "A"}));
}

TEST_F(LaunchTrackerTest, ASavedListLongerThanTheCapacityIsDiscardedAndTheSignalTrims) {
    (void)defaults.setObject(kestros::plist::Value::array({"A", "B", "C"}), kWLXUILastLaunchedApplicationsKey);
    EXPECT_TRUE(tracker()->locations().empty());
    (void)defaults.setInteger(4, kWLXUINumberLastLaunchedApplicationsKey);
    tracker()->loadCapacity();
    arrive({"D", "C", "B", "A"});
    (void)defaults.setInteger(2, kWLXUINumberLastLaunchedApplicationsKey);
    kestros::notify::NotificationCenter::defaultCenter().post("WLXUSR1SignalNotification", nullptr, {});
    EXPECT_EQ(tracker()->locations(), (Strings{"A", "B"}));
}

TEST_F(LaunchTrackerTest, SetupAndModalApplicationsAreNeverTracked) {
    arrive({"com.quillon.PeltoGuidel"});
    EXPECT_TRUE(tracker()->locations().empty());
    WLXModalAppService::sharedInstance()->startModalAppWithBundleIdentifier("com.example.modal");
    arrive({"com.example.modal", "clockFace"});
    EXPECT_EQ(tracker()->locations(), (Strings{"clockFace"}));
}

TEST_F(LaunchTrackerTest, AnUninstalledApplicationLeavesTheListInMemoryButNotYetInThePreferences) {
    arrive({"com.example.maps", "com.example.notes"});
    advance(6s);
    ASSERT_EQ(saved(), (Strings{"com.example.notes", "com.example.maps"}));
    // The applications manager reports the removal; the launcher's store passes it on.
    auto maps = std::make_shared<kestros::scene::ApplicationInfo>();
    maps->bundleIdentifier = "com.example.maps";
    HDRSHLApplicationsManager::sharedInstance().applicationsRemoved({maps});
    drain();
    EXPECT_EQ(tracker()->locations(), (Strings{"com.example.notes"}));
    EXPECT_EQ(saved(), (Strings{"com.example.notes", "com.example.maps"})) << "written with the next save";
}

TEST_F(LaunchTrackerTest, OrderedRequestersPutThePrioritisedFirst) {
    WLXOrderedRequesters<int> r;
    r.addRequester(1);
    r.addRequester(2);
    r.addRequester(2);
    r.prioritizeRequester(3);
    EXPECT_EQ(r.requesters(), (std::vector<int>{1, 2, 2}));
    r.prioritizeRequester(2);
    EXPECT_EQ(r.frontmostRequester(), 2);
    r.removeRequester(2);
    EXPECT_EQ(r.requesters(), (std::vector<int>{1}));
}
