#include <gtest/gtest.h>

#include "Marionel/MarionelCommon/MRNDaemonManager.h"
#include "Marionel/MarionelCommon/MRNLogs.h"
#include "kestros/launch/CheckIn.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

namespace marionel {
namespace {

class DaemonManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        base_ = kestros::launch::transactionCount();
        kestros::prefs::setAppValue("ConsoleLoggingLevel", kestros::plist::Value(7), kMRNDaemonDomain);
        MRNLogs::setupLoggingLevelForDomain(kMRNDaemonDomain);
    }
    void TearDown() override {
        MRNLogs::resetForTesting();
        DeviceTest::TearDown();
    }
    // Platform transactions this test opened and has not closed.
    size_t open() const { return kestros::launch::transactionCount() - base_; }
    MRNDaemonManager& manager() { return MRNDaemonManager::sharedInstance(); }
    size_t base_ = 0;
};

TEST_F(DaemonManagerTest, OnePlatformTransactionStaysOpenWhileAnyIsCounted) {
    manager().beginTransaction();
    manager().beginTransaction();
    manager().endTransaction();
    drain();
    EXPECT_EQ(manager().refCount(), 1);
    EXPECT_TRUE(manager().active());
    EXPECT_EQ(open(), 1u);
    EXPECT_EQ(logs().count("calling qpc_transaction_begin()"), 1u);

    manager().endTransaction();
    drain();
    EXPECT_EQ(manager().refCount(), 0);
    EXPECT_FALSE(manager().active());
    EXPECT_EQ(open(), 0u);
    EXPECT_EQ(logs().count("calling qpc_transaction_end()"), 1u);
}

TEST_F(DaemonManagerTest, AnEndWithNothingBegunChangesNothing) {
    manager().endTransaction();
    drain();
    EXPECT_EQ(manager().refCount(), 0);
    EXPECT_EQ(open(), 0u);
    EXPECT_FALSE(logs().contains("qpc_transaction_end"));
}

TEST_F(DaemonManagerTest, TheTransactionOpensAgainAfterItClosed) {
    manager().beginTransaction();
    manager().endTransaction();
    manager().beginTransaction();
    drain();
    EXPECT_EQ(open(), 1u);
    EXPECT_EQ(logs().count("calling qpc_transaction_begin()"), 2u);
    EXPECT_EQ(logs().count("calling qpc_transaction_end()"), 1u);
    manager().endTransaction();
    drain();
    EXPECT_EQ(open(), 0u);
}

}  // namespace
}  // namespace marionel
