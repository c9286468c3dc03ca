// The unpairing overlay: shown once on the begin notification, removed 8 s after the registry
// reports status 2 with no active device, and shown again with a new assertion afterwards.

#include <gtest/gtest.h>

#include "Whirlex/Alerts/WLXAlertServices.h"
#include "kestros/notify/DistributedCenter.h"

#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/UITriggers/WLXUIUnpairingUI.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

using namespace kestros;
using namespace std::chrono_literals;

class UnpairingTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        registry().setStatus(1);
        registry().setActivePairedDevice(std::string("PHONE-1"));
        ui_ = WLXUIUnpairingUI::sharedInstance();
        drain();
    }
    void TearDown() override {
        ui_.reset();
        DeviceTest::TearDown();
    }
    static WLXPairedDeviceRegistry& registry() { return WLXPairedDeviceRegistry::sharedInstance(); }
    std::shared_ptr<WLXUIUnpairingUI> ui_;
};

TEST_F(UnpairingTest, OverlayStaysWhileAPairedDeviceIsActiveAndGoesEightSecondsAfterTheEnd) {
    WLXUILockManager::sharedInstance()->lockUIWithOptions(kestros::plist::Value::dictionary({}));
    registry().post(WLXPairedDeviceRegistry::kRemoteUnpairingDidBeginNotification);
    drain();
    ASSERT_NE(ui_->overlayWindow(), nullptr);
    EXPECT_EQ(ui_->overlayWindow()->level(), kWLXUnpairingWindowLevel);
    auto assertion = ui_->alertSuppression();
    ASSERT_NE(assertion, nullptr);
    EXPECT_EQ(WLXUILockManager::sharedInstance()->lastUnlockReason(), 49);
    EXPECT_FALSE(WLXUILockManager::sharedInstance()->isUILocked());
    registry().post(WLXPairedDeviceRegistry::kRemoteUnpairingDidBeginNotification);
    drain();
    EXPECT_EQ(ui_->alertSuppression(), assertion);  // no second assertion

    registry().setStatus(2);  // a device is still active
    advance(10s);
    EXPECT_NE(ui_->overlayWindow(), nullptr);

    registry().setActivePairedDevice(std::nullopt);
    registry().post(WLXPairedDeviceRegistry::kDeviceDidUnpairNotification);
    advance(7s);
    EXPECT_NE(ui_->overlayWindow(), nullptr);
    advance(1s);
    EXPECT_EQ(ui_->overlayWindow(), nullptr);
    EXPECT_FALSE(assertion->isValid());

    registry().post(WLXPairedDeviceRegistry::kRemoteUnpairingDidBeginNotification);
    drain();
    ASSERT_NE(ui_->alertSuppression(), nullptr);
    EXPECT_NE(ui_->alertSuppression(), assertion);
}

TEST_F(UnpairingTest, OnlyStatusTwoWithoutAnActiveDeviceRemovesTheOverlay) {
    struct Case {
        int64_t status;
        std::optional<std::string> active;
        bool removed;
    };
    for (auto c : {Case{1, std::nullopt, false}, Case{2, std::string("PHONE-1"), false}, Case{2, std::nullopt, true}}) {
        SCOPED_TRACE(c.status);
        registry().post(WLXPairedDeviceRegistry::kRemoteUnpairingDidBeginNotification);
        drain();
        ASSERT_NE(ui_->overlayWindow(), nullptr);
        registry().setActivePairedDevice(c.active);
        registry().setStatus(c.status);
        advance(9s);
        EXPECT_EQ(ui_->overlayWindow() == nullptr, c.removed);
    }
}

TEST_F(UnpairingTest, TheIndicatorTurnsInTheMiddleWhileTheOverlayShows) {
    registry().post(WLXPairedDeviceRegistry::kRemoteUnpairingDidBeginNotification);
    drain();
    auto spinner = ui_->spinner();
    ASSERT_NE(spinner, nullptr);
    auto bounds = ui_->overlayWindow()->bounds();
    EXPECT_DOUBLE_EQ(spinner->center().x, bounds.origin.x + bounds.size.width / 2);
    EXPECT_DOUBLE_EQ(spinner->center().y, bounds.origin.y + bounds.size.height / 2);
    const size_t before = ui_->spinnerStep();
    advance(std::chrono::milliseconds(250));
    EXPECT_NE(ui_->spinnerStep(), before) << "the indicator turns";
    registry().setActivePairedDevice(std::nullopt);
    registry().setStatus(2);
    advance(9s);
    ASSERT_EQ(ui_->overlayWindow(), nullptr);
    EXPECT_EQ(ui_->spinner(), nullptr);
    const size_t stopped = ui_->spinnerStep();
    advance(1s);
    EXPECT_EQ(ui_->spinnerStep(), stopped) << "and stops with the overlay";
}

// The pairing daemon reports from its own process.
TEST_F(UnpairingTest, ThePairingDaemonsReportsDriveTheOverlay) {
    auto& d = notify::DistributedCenter::defaultCenter();
    ASSERT_TRUE(d.post(WLXPairedDeviceRegistry::kDistributedRemoteUnpairingDidBegin));
    drain();
    ASSERT_NE(ui_->overlayWindow(), nullptr);
    ASSERT_TRUE(d.post(WLXPairedDeviceRegistry::kDistributedStatusDidChange, std::nullopt,
                       plist::Value::dictionary({{"status", plist::Value(int64_t(2))}, {"activeDevice", plist::Value("phone")}})));
    advance(9s);
    EXPECT_NE(ui_->overlayWindow(), nullptr) << "a paired device is still active";
    ASSERT_TRUE(d.post(WLXPairedDeviceRegistry::kDistributedDeviceDidUnpair, std::nullopt,
                       plist::Value::dictionary({{"status", plist::Value(int64_t(2))}})));
    drain();
    EXPECT_EQ(registry().status(), 2);
    EXPECT_FALSE(registry().activePairedDevice());
    advance(8s);
    EXPECT_EQ(ui_->overlayWindow(), nullptr);
}

TEST_F(UnpairingTest, NoAlertComesOverTheOverlay) {
    auto alerts = WLXAlertManager::sharedInstance();
    registry().post(WLXPairedDeviceRegistry::kRemoteUnpairingDidBeginNotification);
    drain();
    ASSERT_NE(ui_->overlayWindow(), nullptr);
    alerts->activateAlertItem(std::make_shared<WLXGenericAlertItem>(), "com.example.alert", false);
    drain();
    EXPECT_TRUE(alerts->activeAlerts().empty()) << "alerts stay away while the phone unpairs";
    registry().setActivePairedDevice(std::nullopt);
    registry().setStatus(2);
    advance(8s);
    ASSERT_EQ(ui_->overlayWindow(), nullptr);
    alerts->activateAlertItem(std::make_shared<WLXGenericAlertItem>(), "com.example.alert", false);
    drain();
    EXPECT_EQ(alerts->activeAlerts().size(), 1u);
}

}  // namespace
}  // namespace whirlex
