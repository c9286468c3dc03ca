// The multitouch library's contact path: the device list, the callbacks, the run-loop source and
// the simulated surface's contacts.
#include <gtest/gtest.h>

#include "kestros/device/Multitouch.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::device::multitouch {
namespace {

struct Seen {
    std::vector<Contact> contacts;
    int32_t pathIdentifier = 0;
};

void record(Device*, int32_t, int32_t pathIdentifier, const uint8_t* bytes, size_t length, void* context) {
    auto* seen = static_cast<Seen*>(context);
    seen->pathIdentifier = pathIdentifier;
    if (auto c = decodeContact(bytes, length)) seen->contacts.push_back(*c);
}

void leaveOnFirst(Device* device, int32_t, int32_t, const uint8_t*, size_t, void* context) {
    ++*static_cast<int*>(context);
    device->unregisterContactCallback(&leaveOnFirst);
}

class MultitouchContactsTest : public testing::DeviceTest {
protected:
    void pump() {
        runloop::RunLoop::main()->runInMode(runloop::kDefaultMode, 0.0);
        drain();
    }
    // The first device of the list, started, its source on the main loop.
    DevicePtr running() {
        auto list = Device::createList();
        if (list.empty()) return nullptr;
        auto d = list[0];
        if (d->start(0x20000000) != 0) return nullptr;
        runloop::RunLoop::main()->addSource(d->createRunLoopSource(), runloop::kCommonModes);
        return d;
    }
};

TEST_F(MultitouchContactsTest, ContactsReachTheCallbacksOfRunningDevicesOnTheirLoop) {
    simulator::setDeviceList({{0x33, true}, {2000, false}});
    auto list = Device::createList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]->parserType(), 2000);
    EXPECT_FALSE(list[1]->isBuiltIn());
    // Not started: no source.
    EXPECT_EQ(list[0]->createRunLoopSource(), nullptr);

    auto d = running();
    ASSERT_TRUE(d);
    Seen seen;
    EXPECT_EQ(d->registerContactCallback(&record, &seen), 0);
    EXPECT_EQ(d->registerContactCallback(&record, &seen), 0);
    simulator::deliverContact(2, 0.25f, 0.75f, 1.5f, 7);
    // Nothing before the loop runs.
    EXPECT_TRUE(seen.contacts.empty());
    pump();
    ASSERT_EQ(seen.contacts.size(), 1u);
    EXPECT_EQ(seen.contacts[0], (Contact{2, 0.25f, 0.75f, 1.5f}));
    EXPECT_TRUE(seen.contacts[0].isTouching());
    EXPECT_EQ(seen.pathIdentifier, 7);

    // A callback may leave while the updates are handed out.
    int calls = 0;
    d->registerContactCallback(&leaveOnFirst, &calls);
    simulator::deliverContact(1, 0, 0, 0);
    simulator::deliverContact(0, 0, 0, 0);
    pump();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen.contacts.size(), 3u);
    EXPECT_FALSE(seen.contacts.back().isTouching());

    // Stopped: no more updates and the source is gone.
    EXPECT_TRUE(d->isRunning());
    d->stop();
    EXPECT_FALSE(d->isRunning());
    simulator::deliverContact(1, 0, 0, 0);
    pump();
    EXPECT_EQ(seen.contacts.size(), 3u);
    EXPECT_EQ(d->unregisterContactCallback(&record), 0);
    EXPECT_EQ(d->unregisterContactCallback(&record), kMultitouchErrorNotFound);
}

TEST_F(MultitouchContactsTest, UpdatesWaitingForTheLoopAreBounded) {
    auto d = running();
    ASSERT_TRUE(d);
    Seen seen;
    d->registerContactCallback(&record, &seen);
    for (size_t i = 0; i < simulator::kMaxPendingContacts + 10; ++i) simulator::deliverContact(1, 0, 0, float(i));
    pump();
    ASSERT_EQ(seen.contacts.size(), simulator::kMaxPendingContacts);
    // The oldest were dropped.
    EXPECT_EQ(seen.contacts.front().pressure, 10.0f);
}

TEST_F(MultitouchContactsTest, RecordsAreReadByteByByte) {
    auto bytes = encodeContact({3, 0.5f, 0.25f, 2.0f});
    ASSERT_EQ(bytes.size(), kContactRecordSize);
    // Little-endian: stage 3 at byte 20; 2.0f is 0x40000000 at byte 52.
    EXPECT_EQ(bytes[20], 3);
    EXPECT_EQ(bytes[55], 0x40);
    EXPECT_EQ(decodeContact(bytes.data(), 55), std::nullopt);
    EXPECT_EQ(decodeContact(nullptr, 96), std::nullopt);
    bytes[35] = 0x7F;
    bytes[34] = 0x80;
    bytes[33] = 0;
    bytes[32] = 0;  // x = +infinity
    EXPECT_EQ(decodeContact(bytes.data(), bytes.size()), std::nullopt);
    EXPECT_TRUE(Device::createList().size() == 1);
    simulator::setPresent(false);
    EXPECT_TRUE(Device::createList().empty());
}

}  // namespace
}  // namespace kestros::device::multitouch
