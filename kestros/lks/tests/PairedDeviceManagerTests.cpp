// The paired-device information request: what it answers, on which queue and when, and a
// registry that answers late.
#include <gtest/gtest.h>

#include "LksTestSupport.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/lks/PairedDeviceManager.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::lks {
namespace {

using testing::phoneRecord;

// The manager is a shared instance, so state set on it in one test has to be undone there; only
// the answers and the queue belong to the fixture.
class PairedDeviceManagerTest : public kestros::testing::DeviceTest {
protected:
    struct Answer {
        PairedDeviceInfo info;
        std::optional<Error> error;
        bool onQueue = false;
    };
    // The callback captures this, so a request needs a drain before the test ends, while answers_
    // still exists.
    void request() {
        PairedDeviceManager::sharedInstance().requestPairedDeviceInfo(queue_, [this](const PairedDeviceInfo& info, const std::optional<Error>& e) {
            answers_.push_back({info, e, queue_->isCurrent()});
        });
    }
    dispatch::QueuePtr queue_ = dispatch::Queue::createSerial("lks.paired.test");
    std::vector<Answer> answers_;
};

TEST_F(PairedDeviceManagerTest, AnswersLaterOnTheGivenQueueWithTheDefaultPairedDevice) {
    auto watch = Endpoint::local();
    // Attached before the phone and with its last field false: the default device must follow from
    // that flag, not from the order of attachment.
    auto other = *Endpoint::attach(DeviceRecord{"TABLET-1", "Den Tablet", "Tab3,1", "local-account", false});
    auto phone = *Endpoint::attach(phoneRecord());
    drain();
    request();
    EXPECT_TRUE(answers_.empty()) << "never answered inside the request";
    drain();
    ASSERT_EQ(answers_.size(), 1u);
    EXPECT_TRUE(answers_[0].onQueue);
    EXPECT_FALSE(answers_[0].error);
    EXPECT_EQ(answers_[0].info.pairedDevices.size(), 2u);
    ASSERT_TRUE(answers_[0].info.defaultPairedDevice());
    EXPECT_EQ(answers_[0].info.defaultPairedDevice()->uniqueIDOverride(), "PHONE-1");

    phone->detach();
    drain();
    request();
    drain();
    ASSERT_EQ(answers_.size(), 2u);
    EXPECT_FALSE(answers_[1].info.defaultPairedDevice()) << "only the tablet is left, and it is not the default";
}

TEST_F(PairedDeviceManagerTest, HeldAnswersWaitAndThenCarryWhatTheRegistryListsThen) {
    auto& manager = PairedDeviceManager::sharedInstance();
    // While held, requests are counted by the manager instead of being answered, even though the
    // drain below runs the queues.
    manager.setAnswersHeldForTests(true);
    request();
    request();
    drain();
    EXPECT_TRUE(answers_.empty());
    EXPECT_EQ(manager.heldRequestsForTests(), 2u);
    // The phone is attached after both requests were made, so an answer that names it must have
    // been built at release and not at request time.
    auto phone = *Endpoint::attach(phoneRecord());
    drain();
    // Lifting the hold still answers through the queue, hence the drain before answers_ is read.
    manager.setAnswersHeldForTests(false);
    drain();
    ASSERT_EQ(answers_.size(), 2u);
    for (const auto& a : answers_) {
        EXPECT_TRUE(a.onQueue);
        EXPECT_TRUE(a.info.defaultPairedDevice()) << "the phone paired while the answers waited";
    }
    EXPECT_EQ(manager.heldRequestsForTests(), 0u);
}

}  // namespace
}  // namespace kestros::lks
