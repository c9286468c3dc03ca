// The call-service provider registry: entries per UUID and connection, kept as they came, and
// dropped with their connection when the client goes away.
#include "QRM/Modules/Data/CallServiceProviderRegistry.h"

#include <array>
#include <cstdint>

#include <gtest/gtest.h>

#include "QRM/Modules/Data/QpcAssertionServer.h"
#include "Telvane/Source/TVNQpcServer/tests/QpcServerTestSupport.h"

namespace {

using Registry = CallServiceProviderRegistry;
using Uuid = std::array<uint8_t, 16>;

constexpr Uuid kFirst = {0x6b, 0x1c, 0x02, 0x9e, 0x4d, 0x10, 0x47, 0x31, 0x9a, 0x55, 0x0e, 0x7f, 0x21, 0xc3, 0x88, 0x01};
constexpr Uuid kSecond = {0x6b, 0x1c, 0x02, 0x9e, 0x4d, 0x10, 0x47, 0x31, 0x9a, 0x55, 0x0e, 0x7f, 0x21, 0xc3, 0x88, 0x02};

class CallServiceProviderRegistryTest : public telvane::testing::QpcServerTest {};

TEST_F(CallServiceProviderRegistryTest, RepeatedUuidsKeepOneEntryEachAndOneUnregistrationDropsThemAll) {
    auto client = connect();
    kestros::qpc::qpc_connection_t side = serverSideOf(*client);
    ASSERT_TRUE(side);
    EXPECT_TRUE(registerCallServiceProvider(side, kFirst));
    EXPECT_TRUE(registerCallServiceProvider(side, kFirst));
    EXPECT_TRUE(registerCallServiceProvider(side, kSecond));
    EXPECT_EQ(Registry::countForUuid(kFirst), 2u);
    EXPECT_EQ(Registry::countForConnection(side), 3u);

    unregisterCallServiceProvider(kFirst);
    EXPECT_EQ(Registry::countForUuid(kFirst), 0u);
    EXPECT_EQ(Registry::countForUuid(kSecond), 1u);
    EXPECT_EQ(Registry::firstConnection(kSecond), side);
}

TEST_F(CallServiceProviderRegistryTest, OnlyAConnectionWithASixteenByteUuidIsRecorded) {
    auto client = connect();
    kestros::qpc::qpc_connection_t side = serverSideOf(*client);
    const std::array<uint8_t, 15> shortKey{};
    const std::array<uint8_t, 17> longKey{};
    EXPECT_FALSE(registerCallServiceProvider(kestros::qpc::qpc_dictionary_create(), kFirst));
    EXPECT_FALSE(registerCallServiceProvider(kestros::qpc::qpc_object_t{}, kFirst));
    EXPECT_FALSE(registerCallServiceProvider(side, shortKey));
    EXPECT_FALSE(registerCallServiceProvider(side, longKey));
    EXPECT_EQ(Registry::countForConnection(side), 0u);
    EXPECT_EQ(Registry::countForUuid(kFirst), 0u);
}

TEST_F(CallServiceProviderRegistryTest, AClientThatGoesAwayTakesOnlyItsOwnEntries) {
    auto leaving = connect();
    auto staying = connect();
    kestros::qpc::qpc_connection_t leavingSide = serverSideOf(*leaving);
    kestros::qpc::qpc_connection_t stayingSide = serverSideOf(*staying);
    registerCallServiceProvider(leavingSide, kFirst);
    registerCallServiceProvider(leavingSide, kSecond);
    registerCallServiceProvider(stayingSide, kFirst);
    drain();  // the invalidation callbacks are added on the server's queue

    leaving->cancel();
    drain();
    EXPECT_EQ(Registry::countForConnection(leavingSide), 0u);
    EXPECT_EQ(Registry::countForUuid(kSecond), 0u);
    EXPECT_EQ(Registry::countForUuid(kFirst), 1u);
    EXPECT_EQ(Registry::firstConnection(kFirst), stayingSide);
}

TEST_F(CallServiceProviderRegistryTest, RegistrationsAreBoundedAgainstAClientInALoop) {
    auto client = connect();
    kestros::qpc::qpc_connection_t side = serverSideOf(*client);
    for (size_t i = 0; i < Registry::kMaxEntries; ++i) ASSERT_TRUE(registerCallServiceProvider(side, kFirst));
    EXPECT_FALSE(registerCallServiceProvider(side, kSecond));
    EXPECT_EQ(Registry::countForUuid(kSecond), 0u);
    unregisterCallServiceProvider(kFirst);
    EXPECT_TRUE(registerCallServiceProvider(side, kSecond));
}

TEST_F(CallServiceProviderRegistryTest, TheCallHandlersRecordsGoThroughTheRegistry) {
    auto client = connect();
    kestros::qpc::qpc_connection_t side = serverSideOf(*client);
    QpcAssertionServer::handleConnection(side, kFirst);
    QpcAssertionServer::handleConnection(side, kFirst);
    EXPECT_EQ(Registry::countForUuid(kFirst), 2u);
    EXPECT_EQ(QpcAssertionServer::copyConnection(kFirst), side);
    QpcAssertionServer::handleMessage(kFirst);
    EXPECT_FALSE(QpcAssertionServer::copyConnection(kFirst));
}

}  // namespace
