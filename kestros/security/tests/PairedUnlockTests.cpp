// The simulated paired-unlock connection: only a paired phone answers or is heard, an unlock
// reaches the connections that asked for it once, and the compliance warning follows the policy.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "kestros/root/Root.h"
#include "kestros/security/PairedDeviceRegistry.h"
#include "kestros/security/PairedUnlock.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::security::pairedunlock {
namespace {

struct Recorder : UnlockConnectionDelegate {
    int unlocks = 0;
    std::vector<bool> enables;
    void unlockConnectionRemoteDeviceDidUnlock(UnlockConnection&) override { ++unlocks; }
    void unlockConnectionDidEnableOnlyRemoteUnlock(UnlockConnection&, bool ok, std::optional<Error>) override {
        enables.push_back(ok);
    }
};

class PairedUnlockTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        keybag::setKeyDerivationRounds(1000);
    }
    static void pair() {
        const auto p = root::path(registry::kPairedDevicesPath);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << "<plist version=\"1.0\"><array><string>Example Phone</string></array></plist>";
    }
};

TEST_F(PairedUnlockTest, WithoutAPairedPhoneNothingIsAnsweredOrHeard) {
    auto r = std::make_shared<Recorder>();
    auto c = UnlockConnection::create(r);
    std::optional<Error> error;
    c->getRemoteDeviceState([&](std::optional<RemoteDeviceState> s, std::optional<Error> e) {
        EXPECT_FALSE(s);
        error = e;
    });
    EXPECT_TRUE(error);
    c->requestRemoteDeviceUnlockNotification();
    simulatePhoneUnlock();
    EXPECT_EQ(r->unlocks, 0) << "an unlock report from no paired phone";
    c->enableOnlyRemoteUnlockWithPasscode("");
    EXPECT_EQ(r->enables, std::vector<bool>{false});
    EXPECT_FALSE(onlyRemoteUnlockEnabled());
}

TEST_F(PairedUnlockTest, APairedPhoneAnswersAndItsUnlockReachesWhoAskedOnce) {
    pair();
    setSimulatedPhoneState({true, true});
    auto asked = std::make_shared<Recorder>(), other = std::make_shared<Recorder>();
    auto c = UnlockConnection::create(asked);
    auto d = UnlockConnection::create(other);
    std::optional<RemoteDeviceState> state;
    c->getRemoteDeviceState([&](std::optional<RemoteDeviceState> s, std::optional<Error>) { state = s; });
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->hasPasscode);
    EXPECT_TRUE(state->isLocked);
    c->requestRemoteDeviceUnlockNotification();
    simulatePhoneUnlock();
    simulatePhoneUnlock();
    EXPECT_EQ(asked->unlocks, 1);
    EXPECT_EQ(other->unlocks, 0);
    setEnableFailure(Error("example", 4));
    c->enableOnlyRemoteUnlockWithPasscode("");
    setEnableFailure(std::nullopt);
    c->enableOnlyRemoteUnlockWithPasscode("");
    EXPECT_EQ(asked->enables, (std::vector<bool>{false, true}));
    EXPECT_TRUE(onlyRemoteUnlockEnabled());
    EXPECT_EQ(requestLog(), "state,notify,enable,enable");
    // The device keeps the record for later programs, readable by its owner only.
    const auto record = root::path(kRemoteUnlockRecordPath);
    ASSERT_TRUE(std::filesystem::exists(record));
    EXPECT_EQ(std::filesystem::status(record).permissions() & std::filesystem::perms::others_read, std::filesystem::perms::none);
}

TEST_F(PairedUnlockTest, TheComplianceWarningFollowsThePolicy) {
    pair();
    struct Case {
        bool required;
        const char* passcode;
        keybag::PasscodeKind kind;
        bool remoteOnly;
        bool warning;
    } cases[] = {
        {false, nullptr, keybag::PasscodeKind::SimpleNumeric, false, false},
        {true, nullptr, keybag::PasscodeKind::SimpleNumeric, false, true},
        {true, "5551", keybag::PasscodeKind::SimpleNumeric, false, true},
        {true, "example-555", keybag::PasscodeKind::Alphanumeric, false, false},
        {true, "5551", keybag::PasscodeKind::SimpleNumeric, true, false},
    };
    for (const auto& c : cases) {
        resetForTests();
        keybag::setAlphanumericPasscodeRequired(c.required);
        if (c.passcode) ASSERT_TRUE(keybag::setPasscode(c.passcode, c.kind).ok());
        else (void)keybag::clearPasscode();
        if (c.remoteOnly) {
            auto r = std::make_shared<Recorder>();
            UnlockConnection::create(r)->enableOnlyRemoteUnlockWithPasscode("");
        }
        EXPECT_EQ(compliance::passcodeComplianceWarning(0), c.warning)
            << c.required << " " << (c.passcode ? c.passcode : "-") << " " << c.remoteOnly;
    }
}

TEST_F(PairedUnlockTest, OnlyThePairedPhoneWithUnlockEnabledUnlocksTheDevice) {
    ASSERT_TRUE(keybag::setPasscode("5551").ok());
    keybag::lockDeviceImmediately();
    struct Case {
        bool paired;
        const char* phone;
        bool enabled;
        bool unlocks;
    } cases[] = {{false, "Example Phone", true, false},
                 {true, "Another Phone", true, false},
                 {true, "", true, false},
                 {true, "Example Phone", false, false},
                 {true, "Example Phone", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.paired << " '" << c.phone << "' " << c.enabled);
        resetForTests();
        std::error_code ec;
        std::filesystem::remove(root::path(registry::kPairedDevicesPath), ec);
        if (c.paired) pair();
        if (c.enabled) {
            auto r = std::make_shared<Recorder>();
            UnlockConnection::create(r)->enableOnlyRemoteUnlockWithPasscode("");
        }
        EXPECT_EQ(unlockDeviceFromPhone(c.phone).ok(), c.unlocks);
        EXPECT_EQ(keybag::deviceLockState() == keybag::kDeviceLockStateUnlocked, c.unlocks);
        keybag::lockDeviceImmediately();
    }
}

}  // namespace
}  // namespace kestros::security::pairedunlock
