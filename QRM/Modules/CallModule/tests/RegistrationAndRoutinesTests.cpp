#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "QRM/Modules/CallModule/DataSettingsUpdateReason.h"
#include "QRM/Modules/CallModule/RegistrationRequestStore.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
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

TEST_F(RegistrationStoreTest, BodyStartsWithTheCarriersPrefixReadForEachRequest) {
    using kestros::plist::Value;
    const std::string path = kestros::root::path("/tmp/registration-carrier.plist");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    auto settings = CarrierSettings::getInstance();
    RegistrationRequestStore store(0x40000000, 2, 140);
    const std::pair<std::optional<Value>, const char*> cases[] = {
        {Value("//GW "), "//GW REG-REQ?v=2;t=x;r="},
        {Value::integer(int64_t{7}), "7REG-REQ?v=2;t=x;r="},
        {std::nullopt, "REG-REQ?v=2;t=x;r="},
        {Value(true), "REG-REQ?v=2;t=x;r="},
    };
    for (const auto& [prefix, start] : cases) {
        std::vector<kestros::plist::Entry> entries;
        if (prefix) entries.emplace_back("PhoneNumberRegistrationMessagePrefix", *prefix);
        ASSERT_TRUE(kestros::plist::writeFile(path, Value::dictionary(std::move(entries)), kestros::plist::Format::Xml).ok());
        settings->reloadPreferences("com.quillon.carrier", path);
        settings->flush();
        const std::string body = store.buildRegistrationRequest("x");
        EXPECT_EQ(body.rfind(start, 0), 0u) << body;
    }
    settings->unloadAll();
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
