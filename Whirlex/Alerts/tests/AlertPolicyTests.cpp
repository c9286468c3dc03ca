#include <gtest/gtest.h>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Alerts/WLXAlertPolicy.h"
#include "Whirlex/Alerts/tests/AlertTestSupport.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include <filesystem>
#include <fstream>

#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

using namespace kestros::ui;

class FixedRules : public WUISAlertPolicy {
public:
    std::map<std::string, int> rules;
    int presentationRuleForExistingAlertItem(const WUISAlertItem& e, const WUISAlertItem& i) override {
        auto it = rules.find(e.identifier() + ">" + i.identifier());
        return it == rules.end() ? WUISAlertPresentationRuleUnspecified : it->second;
    }
};

class AlertPolicyTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        policy = std::make_shared<WLXAlertPolicy>();
        policy->addAlertPolicy(rules);
        policy->setCurrentActiveAlertProvider([this] { return active; });
        HDRSHLBacklight::sharedInstance()->onForReason(1);
    }
    int rule(const std::string& existing, const std::string& incoming) {
        return policy->presentationRuleForExistingAlertItem(WUISAlertItem(existing), WUISAlertItem(incoming));
    }
    std::shared_ptr<WLXAlertPolicy> policy;
    std::shared_ptr<FixedRules> rules = std::make_shared<FixedRules>();
    std::shared_ptr<testing::RecordingAlert> active;
};

TEST_F(AlertPolicyTest, WithTheScreenOffANewerAlertGoesOnTopUnlessTheShownAlertForbidsIt) {
    rules->rules["a>b"] = WUISAlertPresentationRuleBelow;
    EXPECT_EQ(rule("a", "b"), WUISAlertPresentationRuleBelow) << "screen on: the rule stands";
    HDRSHLBacklight::sharedInstance()->offForReason(0);
    ASSERT_FALSE(HDRSHLBacklight::sharedInstance()->screenOn());
    struct Case {
        const char* name;
        bool haveActive, optsOut, sounding;
        const char* activeName;
        int expected;
    };
    const Case cases[] = {
        {"no alert on screen", false, false, false, "a", WUISAlertPresentationRuleAbove},
        {"an alert on screen", true, false, false, "a", WUISAlertPresentationRuleAbove},
        {"it opts out", true, true, false, "a", WUISAlertPresentationRuleBelow},
        {"it sounds for the existing item", true, false, true, "a", WUISAlertPresentationRuleBelow},
        {"it sounds but is another alert", true, false, true, "z", WUISAlertPresentationRuleAbove},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        active = nullptr;
        if (c.haveActive) {
            active = std::make_shared<testing::RecordingAlert>(c.activeName);
            active->optsOut = c.optsOut;
            active->sounding = c.sounding;
        }
        EXPECT_EQ(rule("a", "b"), c.expected);
    }
}

TEST_F(AlertPolicyTest, WhilePasscodeLockedTheLockScreensOwnRefusalOrBelowRuleWins) {
    WLXDeviceLockManager::sharedInstance()->setPasscodeLocked(true);
    const std::string lock = kWLXLockScreenAlertIdentifier;
    struct Case {
        int composite, lockRule, expected;
    };
    const Case cases[] = {
        {WUISAlertPresentationRuleAbove, WUISAlertPresentationRuleDeny, WUISAlertPresentationRuleDeny},
        {WUISAlertPresentationRuleDisplace, WUISAlertPresentationRuleBelow, WUISAlertPresentationRuleBelow},
        {WUISAlertPresentationRuleAbove, WUISAlertPresentationRuleDisplace, WUISAlertPresentationRuleAbove},
        {WUISAlertPresentationRuleDisplace, WUISAlertPresentationRuleAbove, WUISAlertPresentationRuleDisplace},
        {WUISAlertPresentationRuleBelow, WUISAlertPresentationRuleDeny, WUISAlertPresentationRuleBelow},
    };
    for (auto& c : cases) {
        rules->rules = {{"a>b", c.composite}, {lock + ">b", c.lockRule}};
        EXPECT_EQ(rule("a", "b"), c.expected) << c.composite << "/" << c.lockRule;
    }
    WLXDeviceLockManager::sharedInstance()->setPasscodeLocked(false);
    rules->rules = {{"a>b", WUISAlertPresentationRuleAbove}, {lock + ">b", WUISAlertPresentationRuleDeny}};
    EXPECT_EQ(rule("a", "b"), WUISAlertPresentationRuleAbove) << "unlocked";
}

TEST_F(AlertPolicyTest, TheLockScreenCannotBeRemovedWhilePasscodeLocked) {
    WUISAlertItem lock(kWLXLockScreenAlertIdentifier), other("com.example.a");
    WLXDeviceLockManager::sharedInstance()->setPasscodeLocked(true);
    EXPECT_FALSE(policy->canRemoveAlertItem(lock));
    EXPECT_TRUE(policy->canRemoveAlertItem(other));
    WLXDeviceLockManager::sharedInstance()->setPasscodeLocked(false);
    EXPECT_TRUE(policy->canRemoveAlertItem(lock));
}

TEST_F(AlertPolicyTest, AnAssertedPolicyAppliesExactlyWhileItsAssertionLives) {
    auto manager = WLXAlertManager::sharedInstance();
    auto mine = std::make_shared<FixedRules>();
    mine->rules["com.example.a>com.example.b"] = WUISAlertPresentationRuleDeny;
    auto theirs = std::make_shared<FixedRules>();
    auto ask = [&] {
        return manager->alertPolicy()->presentationRuleForExistingAlertItem(WUISAlertItem("com.example.a"),
                                                                          WUISAlertItem("com.example.b"));
    };
    int before = ask();
    auto a = manager->policyAssertionForPolicy(mine);
    auto b = manager->policyAssertionForPolicy(theirs);
    EXPECT_EQ(ask(), WUISAlertPresentationRuleDeny);
    a.reset();
    EXPECT_EQ(ask(), before);
    auto& list = manager->alertPolicy()->alertPolicies();
    EXPECT_NE(std::find(list.begin(), list.end(), theirs), list.end()) << "the other assertion's policy stays";
}

}  // namespace
}  // namespace whirlex

namespace whirlex {
namespace {

TEST_F(AlertPolicyTest, AlertBundlesThatCannotGiveAProviderAreSkippedSilently) {
    namespace fs = std::filesystem;
    auto folder = kestros::root::path(kWLXAlertBundlesFolder);
    fs::create_directories(folder / "NotABundle");
    fs::create_directories(folder / "NoClass.bundle");
    std::ofstream(folder / "NoClass.bundle" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        << "<key>CFBundleIdentifier</key><string>com.example.noclass</string></dict></plist>";
    fs::create_directories(folder / "Broken.bundle");
    std::ofstream(folder / "Broken.bundle" / "Info.plist") << "not a property list";
    auto manager = WLXAlertManager::sharedInstance();
    EXPECT_TRUE(manager->providerNames().empty());
}

}  // namespace
}  // namespace whirlex
