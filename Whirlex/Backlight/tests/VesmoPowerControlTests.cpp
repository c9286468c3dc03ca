// The Vesmo sensor's power: written with the backlight, once more at start-up, and never on a
// device without the sensor.
#include <gtest/gtest.h>

#include "Whirlex/Backlight/WLXUIVesmoPowerControl.h"
#include "kestros/device/HIDEventSystem.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXPI.h"

namespace {

using namespace whirlex;
using namespace kestros;

// Stands in for the backlight: a test sets on directly, and a request to turn it on changes
// nothing.
struct Backlight : wlx::WLXPIBacklightProvider {
    bool on = false;
    bool backlightIsOn() const override { return on; }
    void turnBacklightOnForReason(uint32_t) override {}
};

class VesmoPowerControlTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        backlight_ = std::make_shared<Backlight>();
        // Installed before a test asks for the control, which looks at the backlight as it starts.
        wlx::WLXPIBacklight::setProvider(backlight_);
    }
    void TearDown() override {
        wlx::WLXPIBacklight::resetForTests();
        DeviceTest::TearDown();
    }
    // Gathers the written values in order, service by service, from the services on the Vesmo
    // usage page. Writes to other services are left out.
    static std::vector<int64_t> writes() {
        std::vector<int64_t> out;
        for (auto& s : device::hidServices())
            if (s->primaryUsagePage() == device::kHIDPageVendorVesmo)
                for (auto& v : s->propertyWrites("VesmoEnable")) out.push_back(v.asInt64());
        return out;
    }
    std::shared_ptr<Backlight> backlight_;
};

TEST_F(VesmoPowerControlTest, AtStartTheSensorIsWrittenOnceWithTheScreenOff) {
    auto control = WLXUIVesmoPowerControl::sharedInstance();
    ASSERT_NE(control, nullptr);
    EXPECT_TRUE(writes().empty()) << "the first write waits for the main queue";
    drain();
    EXPECT_EQ(writes(), std::vector<int64_t>{0});
    EXPECT_FALSE(control->isEnabled());
}

TEST_F(VesmoPowerControlTest, AtStartTheSensorIsWrittenTwiceWithTheScreenOn) {
    // Set before the control is made. The start then writes 1 twice, where a start with the screen
    // off writes a single 0.
    backlight_->on = true;
    auto control = WLXUIVesmoPowerControl::sharedInstance();
    ASSERT_NE(control, nullptr);
    drain();
    EXPECT_EQ(writes(), (std::vector<int64_t>{1, 1}));
    EXPECT_TRUE(control->isEnabled());
}

TEST_F(VesmoPowerControlTest, TheSensorFollowsTheBacklightAndARepeatWritesNothing) {
    auto control = WLXUIVesmoPowerControl::sharedInstance();
    ASSERT_NE(control, nullptr);
    drain();
    auto& centre = wlx::WLXPIWeakNotificationCenter::defaultCenter();
    centre.post(wlx::WLXPIBacklightDidTurnOn);
    centre.post(wlx::WLXPIBacklightDidTurnOn);
    centre.post(wlx::WLXPIBacklightDidTurnOff);
    // The 0 is from start-up, the 1 from the first turn-on and the last 0 from the turn-off; the
    // second turn-on adds nothing. There is no drain in between, so the writes happen while the
    // notices are posted.
    EXPECT_EQ(writes(), (std::vector<int64_t>{0, 1, 0}));
    EXPECT_FALSE(control->isEnabled());
    auto value = device::hidServices()[0]->property("VesmoEnable");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->numberKind(), plist::NumberKind::Int) << "a 32-bit number";
}

TEST_F(VesmoPowerControlTest, WithoutTheSensorThereIsNoController) {
    // Replaces the device's services with one that does not match, before the control is first
    // asked for.
    device::setHIDServicesForTests({std::make_shared<device::HIDService>("buttons", 0x0C, 1)});
    EXPECT_EQ(WLXUIVesmoPowerControl::sharedInstance(), nullptr);
    EXPECT_TRUE(logs().contains("WLXUIVesmoPowerControl: Failed to find any matching Vesmo services"));
    // A turn-on after the failed start shows that nothing was left listening to the backlight.
    wlx::WLXPIWeakNotificationCenter::defaultCenter().post(wlx::WLXPIBacklightDidTurnOn);
    drain();
    EXPECT_TRUE(device::hidServices()[0]->propertyWrites("VesmoEnable").empty());
}

TEST_F(VesmoPowerControlTest, WithoutTheEventSystemThereIsNoController) {
    // The sensor's service may still be listed; without the event system the start gives up all
    // the same, and nothing is written to it.
    device::setHIDEventSystemAvailableForTests(false);
    EXPECT_EQ(WLXUIVesmoPowerControl::sharedInstance(), nullptr);
    EXPECT_TRUE(logs().contains("WLXUIVesmoPowerControl: couldn't open hid system"));
    drain();
    EXPECT_TRUE(writes().empty());
}

}  // namespace
