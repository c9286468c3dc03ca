// The data-protection class as other processes change the lock state: kestrosctl, run as its own
// program on the test's device root, locks the device and posts the shell's finished-unlock
// notice; the launcher's notification broker carries both here.

#include <gtest/gtest.h>

#include "kestros/net/ConnectionPath.h"
#include "kestros/security/PasscodeStore.h"
#include "meshold/Core/tests/MesholdProcessFixture.h"
#include "meshold/Policy/NETDataProtectionManager.h"

namespace keybag = kestros::security::keybag;

namespace {

class DataProtectionProcessTest : public meshold::testing::MesholdWithKestrosctlTest {
protected:
    void SetUp() override {
        MesholdWithKestrosctlTest::SetUp();
        keybag::setKeyDerivationRounds(1);
    }
};

TEST_F(DataProtectionProcessTest, AnotherProcessUnlockingAndLockingMovesTheClass) {
    ASSERT_TRUE(keybag::setPasscode("1357").ok());
    keybag::simulateBoot();
    auto m = NETDataProtectionManager::sharedNETDataProtectionManager();
    ASSERT_EQ(m->protectionClass(), 4);

    ASSERT_TRUE(keybag::unlockWithPasscode("1357"));
    ASSERT_EQ(kestrosctl({"notify", "post", keybag::kLDSFinishedUnlockingFromLockScreenToAppNotification}), 0);
    EXPECT_TRUE(eventually([&] { return m->protectionClass() == 1; }));

    ASSERT_EQ(kestrosctl({"passcode", "lock"}), 0);
    EXPECT_TRUE(eventually([&] { return m->protectionClass() == 3; }));
    auto parameters = kestros::net::nw_parameters_create();
    parameters->dataProtectionClass = 1;
    auto path = kestros::net::nw_path_evaluate_with_helpers(kestros::net::nw_path_create(parameters));
    EXPECT_FALSE(path->protectionClassSatisfied);
}

}  // namespace
