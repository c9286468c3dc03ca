#include <gtest/gtest.h>

#include <regex>

#include "QRM/Modules/CallModule/DataSettingsUpdateReason.h"
#include "QRM/Modules/CallModule/RegistrationRequestStore.h"
#include "kestros/testing/DeviceTest.h"

namespace {

class RegistrationStoreTest : public kestros::testing::DeviceTest {};

TEST_F(RegistrationStoreTest, RequestIdsStayInTheirRange) {
    EXPECT_EQ(RegistrationRequestStore::nextRequestId(0x4FFFFFFF), 0x40000001u);
    EXPECT_EQ(RegistrationRequestStore::nextRequestId(0x40000001), 0x40000002u);
    EXPECT_EQ(RegistrationRequestStore::nextRequestId(0x40000000), 0x40000001u);
    RegistrationRequestStore store(0x4FFFFFFF, 1, 140);
    store.buildRegistrationRequest("abc");
    EXPECT_EQ(store.getRequestId(), 0x40000001u);
    EXPECT_TRUE(store.hasPendingRequest(0x40000001));
    EXPECT_EQ(store.takePendingRequest(0x40000001), "abc");
    EXPECT_FALSE(store.hasPendingRequest(0x40000001));
    EXPECT_EQ(store.takePendingRequest(0x40000001), "");
}

TEST_F(RegistrationStoreTest, BodyHasItsFieldsInOrder) {
    RegistrationRequestStore store(0x40000000, 1, 140);
    std::string body = store.buildRegistrationRequest("");
    EXPECT_TRUE(std::regex_match(body, std::regex("REG-REQ\\?v=1;t=;r=[0-9]{1,10}"))) << body;
    EXPECT_EQ(body.substr(body.find("r=") + 2), store.copyLastToken());
}

TEST_F(RegistrationStoreTest, TruncatesToTheLongestText) {
    RegistrationRequestStore exact(0x40000000, 7, 22);  // "REG-REQ?v=7;t=client;r" and no more
    EXPECT_EQ(exact.buildRegistrationRequest("client"), "REG-REQ?v=7;t=client;r");
    RegistrationRequestStore shortStore(0x40000000, 7, 20);
    EXPECT_EQ(shortStore.buildRegistrationRequest("client"), std::string("REG-REQ?v=7;t=client").substr(0, 20));
    EXPECT_FALSE(shortStore.copyLastToken().empty());  // the whole token is kept
}

TEST_F(RegistrationStoreTest, ClientTextCannotRewriteTheFields) {
    RegistrationRequestStore store(0x40000000, 1, 140);
    for (const char* bad : {"x;r=123", "a?b", ";"}) {
        EXPECT_EQ(store.buildRegistrationRequest(bad), "") << bad;
        EXPECT_EQ(store.getRequestId(), 0x40000000u);
    }
}

TEST_F(RegistrationStoreTest, TokensDoNotRepeatForTheSameTextAndSecond) {
    // The same client text in the same second must not give a guessable, repeated token.
    std::set<std::string> tokens;
    for (int i = 0; i < 8; ++i) tokens.insert(RegistrationRequestStore::makeRequestToken("abcd"));
    EXPECT_GT(tokens.size(), 1u);
}

TEST_F(RegistrationStoreTest, PendingMapsKeepTheFirstEntry) {
    RegistrationRequestStore store(0x40000000, 1, 140);
    EXPECT_TRUE(store.addPendingRequest(5, "first"));
    EXPECT_FALSE(store.addPendingRequest(5, "second"));
    EXPECT_EQ(store.takePendingRequest(5), "first");
    TerminalRegistrationStore terminal;
    terminal.addPendingTerminalRequest(9);
    terminal.removePendingTerminalRequest(10);
    EXPECT_TRUE(terminal.hasPendingTerminalRequest(9));
    terminal.removePendingTerminalRequest(9);
    EXPECT_FALSE(terminal.hasPendingTerminalRequest(9));
}

TEST_F(RegistrationStoreTest, DataSettingsReasonsPrintTheirNames) {
    EXPECT_STREQ(toString(DataSettingsUpdateReason::kRadiSimModeSwitch), "kRadiSimModeSwitch");
    EXPECT_STREQ(toString(DataSettingsUpdateReason::kDrumvelConfigUpdate), "kDrumvelConfigUpdate");
    EXPECT_STREQ(toString(DataSettingsUpdateReason::kInitializeController), "kInitializeController");
    EXPECT_STREQ(toString(static_cast<DataSettingsUpdateReason>(19)), "kUnknown");
}

}  // namespace
