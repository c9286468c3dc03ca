#include <gtest/gtest.h>

#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTRotor.h"
#include "SpokelTouch/ElementManager/tests/SPTFetchTestApplication.h"
#include "SpokelTouch/Output/SPTConfiguration.h"
#include "kestros/accessibility/AXPreferences.h"
#include "kestros/accessibility/AXSettings.h"
#include "kestros/accessibility/SRThread.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/testing/DeviceTest.h"

using namespace spokeltouch;
using spokeltouch::testing::SPTFetchTestApplication;
namespace ax = kestros::accessibility;
using kestros::plist::Value;

namespace {

constexpr ax::AXAttribute kCustomActions = 2036;

// The element rotor's list, rebuilt from scripted elements.
class SPTElementRotorTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        ax::AXPreferences::setAccessibilityEnabled(true);
        workspace_ = SPTWorkspace::create();
        app = SPTFetchTestApplication::install();
        token_ = kestros::notify::NotificationCenter::defaultCenter().addObserver(
            kSPTRotorDidChangeNotification, nullptr,
            [this](const kestros::notify::Notification& n) {
                changes.push_back(n.userInfo.getInt(kSPTRotorDidChangeNewRotorKey).value_or(-1));
            });
        rotor = SPTElementRotor::create();
        drain();
        changes.clear();
    }
    void TearDown() override {
        kestros::notify::NotificationCenter::defaultCenter().removeObserver(token_);
        rotor.reset();
        app->uninstall();
        workspace_.reset();
        ax::SRThreadKeys::settleForTests();
        ax::AXSettings::resetForTests();
        ax::AXPreferences::resetForTests();
        ThreadedDeviceTest::TearDown();
    }
    SPTElementPtr add(const char* label, uint64_t traits, std::vector<const char*> actionNames = {}) {
        const uint64_t id = app->add(label, ax::AXRect{0, 0, 100, 20}, traits);
        if (!actionNames.empty()) {
            std::vector<Value> actions;
            for (const char* name : actionNames) actions.push_back(Value::dictionary({{"CustomActionName", Value(name)}}));
            app->set(id, kCustomActions, Value::array(std::move(actions)));
        }
        return app->element(id);
    }

    std::shared_ptr<SPTWorkspace> workspace_;
    std::shared_ptr<SPTFetchTestApplication> app;
    std::shared_ptr<SPTElementRotor> rotor;
    kestros::notify::ObserverToken token_;
    std::vector<int64_t> changes;
};

}  // namespace

TEST_F(SPTElementRotorTest, AnElementWithNothingToAdjustOrActOnLeavesTheListEmptyOn39) {
    rotor->updateRotorForElement(add("Plain", ax::kAXTraitButton), true);
    EXPECT_TRUE(rotor->currentRotors().empty());
    EXPECT_EQ(rotor->currentRotorType(), kSPTRotorTypeCustomActions);
    drain();
    EXPECT_EQ(changes, std::vector<int64_t>{39});
}

TEST_F(SPTElementRotorTest, AdjustableElementsKeepTheCurrentType) {
    rotor->peltoUpdateRotorForElement(add("Volume", ax::kAXTraitAdjustable));
    EXPECT_EQ(rotor->currentRotors(), std::vector<SPTRotorType>{kSPTRotorTypeAdjust});
    EXPECT_EQ(rotor->currentRotorType(), kSPTRotorTypeAdjust);
    rotor->peltoUpdateRotorForElement(add("Brightness", ax::kAXTraitAdjustable));
    EXPECT_EQ(rotor->currentRotorType(), kSPTRotorTypeAdjust);
    drain();
    EXPECT_EQ(changes, std::vector<int64_t>{1}) << "the same list: no second change";
}

TEST_F(SPTElementRotorTest, NamedCustomActionsAddTheActionsRotorOnce) {
    rotor->peltoUpdateRotorForElement(add("Mail", ax::kAXTraitAdjustable, {"Delete", "Flag"}));
    EXPECT_EQ(rotor->currentRotors(), (std::vector<SPTRotorType>{kSPTRotorTypeAdjust, kSPTRotorTypeCustomActions}));
    EXPECT_EQ(rotor->currentRotorType(), kSPTRotorTypeAdjust);
    EXPECT_EQ(rotor->customRotorActions().size(), 2u);
    // Actions without a name do not count.
    rotor->peltoUpdateRotorForElement(add("Row", ax::kAXTraitButton, {""}));
    EXPECT_TRUE(rotor->currentRotors().empty());
    EXPECT_EQ(rotor->currentRotorType(), kSPTRotorTypeCustomActions);
    rotor->peltoUpdateRotorForElement(add("Note", ax::kAXTraitButton, {"Share"}));
    EXPECT_EQ(rotor->currentRotors(), std::vector<SPTRotorType>{kSPTRotorTypeCustomActions});
    EXPECT_EQ(rotor->currentRotorType(), kSPTRotorTypeCustomActions);
    rotor->peltoUpdateRotorForElement(nullptr);
    EXPECT_TRUE(rotor->currentRotors().empty());
    EXPECT_TRUE(rotor->customRotorActions().empty());
}
