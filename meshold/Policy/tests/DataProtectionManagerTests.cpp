// The data-protection class from the device's lock state, its change handlers and the path hook.

#include <gtest/gtest.h>

#include "kestros/net/ConnectionPath.h"
#include "kestros/notify/Notify.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Policy/NETDataProtectionManager.h"
#include "meshold/Util/trelvo_log.h"

namespace keybag = kestros::security::keybag;
namespace net = kestros::net;

namespace {

struct Recorder : NETDataProtectionManagerDelegate {
    void handleDataProtectionChange() override { ++changes; }
    int changes = 0;
};

class DataProtectionTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        trelvo_log_set_level(TRELVO_LOG_DEBUG, false);
        keybag::setKeyDerivationRounds(1);
    }
    void TearDown() override {
        trelvo_log_set_level(0, false);
        DeviceTest::TearDown();
    }
    // A device with a passcode, restarted: locked and not unlocked since.
    void bootLocked() {
        ASSERT_TRUE(keybag::setPasscode("2468").ok());
        keybag::simulateBoot();
        drain();
    }
    std::shared_ptr<NETDataProtectionManager> manager() {
        auto m = NETDataProtectionManager::sharedNETDataProtectionManager();
        if (!registered_) {
            m->registerChangeHandler(recorder);
            registered_ = true;
        }
        return m;
    }
    void finishedUnlocking() {
        kestros::notify::notify_post(keybag::kLDSFinishedUnlockingFromLockScreenToAppNotification);
        drain();
    }
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    bool registered_ = false;
};

TEST_F(DataProtectionTest, ADeviceUnlockedAtStartOrWithoutPasscodeStartsAtClassOne) {
    EXPECT_EQ(manager()->protectionClass(), 1);  // no passcode: locking is disabled
    EXPECT_EQ(manager()->privateDescription(), "-- Data Protection Class: 1 --");
}

TEST_F(DataProtectionTest, TheClassFollowsUnlockAndLockButNeverReturnsToFour) {
    bootLocked();
    auto m = manager();
    EXPECT_EQ(m->protectionClass(), 4);

    struct Step {
        const char* name;
        std::function<void()> act;
        int32_t expected;
        int changes;  // handler calls so far
    };
    const std::vector<Step> steps = {
        {"finished unlocking while still locked keeps 4", [this] { finishedUnlocking(); }, 4, 0},
        {"an unlock alone is not noticed at 4",
         [this] {
             ASSERT_TRUE(keybag::unlockWithPasscode("2468"));
             drain();
         },
         4, 0},
        {"finished unlocking makes 1", [this] { finishedUnlocking(); }, 1, 1},
        {"locking while 1 makes 3",
         [this] {
             keybag::lockDeviceImmediately();
             drain();
         },
         3, 2},
        {"a lock-status change while 3 changes nothing",
         [this] {
             kestros::notify::notify_post(keybag::kLockwellLockStatusNotification);
             drain();
         },
         3, 2},
        {"finished unlocking while locked keeps 3", [this] { finishedUnlocking(); }, 3, 2},
        {"unlock and finish makes 1 again",
         [this] {
             ASSERT_TRUE(keybag::unlockWithPasscode("2468"));
             finishedUnlocking();
         },
         1, 3},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        EXPECT_EQ(m->protectionClass(), s.expected);
        EXPECT_EQ(recorder->changes, s.changes);
    }
    EXPECT_TRUE(logs().contains("NETDataProtectionManager: protection class changed from 1 to 3"));
}

TEST_F(DataProtectionTest, PathsAreSatisfiedExactlyWhenTheirClassIsReadable) {
    bootLocked();
    auto m = manager();
    struct Case {
        int32_t asked;
        bool atFour, atOne;
    };
    // Class 0 asks for no protected data: such a path is satisfied in every state.
    const std::vector<Case> cases = {{0, true, true}, {1, false, true}, {3, false, true}, {4, true, true}};
    auto evaluate = [](int32_t asked) {
        auto parameters = net::nw_parameters_create();
        parameters->dataProtectionClass = asked;
        return net::nw_path_evaluate_with_helpers(net::nw_path_create(parameters))->protectionClassSatisfied;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(evaluate(c.asked), c.atFour);
        EXPECT_EQ(m->dataProtectionClassAvailable(c.asked), c.atFour);
    }
    ASSERT_TRUE(keybag::unlockWithPasscode("2468"));
    finishedUnlocking();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(evaluate(c.asked), c.atOne);
        EXPECT_TRUE(m->dataProtectionClassAvailable(c.asked));
    }
}

TEST_F(DataProtectionTest, PathsWithoutParametersAndNullPathsAreLoggedAndLeftAlone) {
    auto m = manager();
    m->setPathProtectionClassSatisfied(nullptr);
    EXPECT_TRUE(logs().contains("called with null path"));
    auto path = net::nw_path_create(nullptr);
    path->protectionClassSatisfied = false;
    m->setPathProtectionClassSatisfied(path);
    EXPECT_TRUE(logs().contains("path has NULL parameters"));
    EXPECT_FALSE(path->protectionClassSatisfied);
}

TEST_F(DataProtectionTest, HandlersRegisterOnlyForParametersThatAskForAClass) {
    bootLocked();
    auto m = NETDataProtectionManager::sharedNETDataProtectionManager();
    auto asking = net::nw_parameters_create();
    asking->dataProtectionClass = 3;
    m->registerChangeHandlerIfNeededByParameters(recorder, nullptr);
    m->registerChangeHandlerIfNeededByParameters(recorder, net::nw_parameters_create());
    m->registerChangeHandlerIfNeededByParameters(recorder, asking);
    m->registerChangeHandlerIfNeededByParameters(recorder, asking);
    ASSERT_TRUE(keybag::unlockWithPasscode("2468"));
    finishedUnlocking();
    EXPECT_EQ(recorder->changes, 2);  // the two registrations that counted
    m->unregisterChangeHandler(recorder);
    keybag::lockDeviceImmediately();
    drain();
    EXPECT_EQ(m->protectionClass(), 3);
    EXPECT_EQ(recorder->changes, 2);
}

}  // namespace
