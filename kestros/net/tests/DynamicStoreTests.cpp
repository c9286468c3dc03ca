/*
 * Checks that a store handle reports changes to the keys it watches, on its queue, and stays
 * silent about equal writes and other keys. Changes go through the static setters, and drain then
 * runs the queued callbacks.
 */
#include <gtest/gtest.h>

#include "kestros/net/DynamicStore.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros;
using namespace kestros::net;

namespace {

class DynamicStoreTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        DynamicStore::removeValue(key_);
        DeviceTest::TearDown();
    }
    const std::string key_ = DynamicStoreKeyCreateNetworkInterfaceEntity(kDynamicStoreDomainState, "en0", "ActiveDuringSleepSupported");
};

TEST_F(DynamicStoreTest, WatchedKeyChangesArriveOnceOnTheQueue) {
    EXPECT_EQ(key_, "State:/Network/Interface/en0/ActiveDuringSleepSupported");
    int calls = 0;
    auto store = DynamicStore::create("test", [&](DynamicStore& s, const std::vector<std::string>& keys) {
        ++calls;
        EXPECT_EQ(keys, std::vector<std::string>{key_});
        (void)s;
    });
    store->setNotificationKeys({key_});
    store->setDispatchQueue(dispatch::Queue::createSerial("store.test"));
    DynamicStore::setValue(key_, plist::Value::dictionary({}));
    DynamicStore::setValue(key_, plist::Value::dictionary({}));  // unchanged
    DynamicStore::setValue("State:/Network/Interface/en1/ActiveDuringSleepSupported", plist::Value(true));
    EXPECT_EQ(calls, 0) << "delivered on the queue";
    drain();
    // Three writes give one call: the first creates the key, the second repeats its value and the
    // third touches a key that is not watched.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(store->copyValue(key_));
    DynamicStore::removeValue(key_);
    drain();
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(store->copyValue(key_));
    // Removed by hand, since TearDown clears key_ alone.
    DynamicStore::removeValue("State:/Network/Interface/en1/ActiveDuringSleepSupported");
}

}  // namespace
