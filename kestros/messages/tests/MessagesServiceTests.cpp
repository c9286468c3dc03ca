#include <gtest/gtest.h>

#include "kestros/messages/MessagesService.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros;
using namespace kestros::messages;

class MessagesServiceTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        MessagesStore::shared().reset();
    }
};

TEST_F(MessagesServiceTest, UnreadQueryAnswersOnTheQueueWithAtMostTheLimitAndSkipsReadOnes) {
    for (int64_t id = 1; id <= 4; ++id) MessagesStore::shared().addMessage({.messageID = id, .isRead = id == 2});
    auto queue = dispatch::Queue::createSerial("q");
    std::vector<int64_t> ids;
    ASSERT_TRUE(IMSPIQueryUnreadMessages(2, 0, 0, 0, [&](std::vector<Message> found) {
        EXPECT_TRUE(queue->isCurrent());
        for (auto& m : found) ids.push_back(m.messageID);
    }, queue));
    EXPECT_TRUE(ids.empty());
    drain();
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 3}));

    IMSPIMarkMessageAsRead(*MessagesStore::shared().message(1));
    IMSPIMarkMessageAsPlayed(*MessagesStore::shared().message(3));
    EXPECT_TRUE(MessagesStore::shared().message(1)->isRead);
    EXPECT_TRUE(MessagesStore::shared().message(3)->isPlayed);
    EXPECT_FALSE(MessagesStore::shared().message(3)->isRead);
}

TEST_F(MessagesServiceTest, RowQueryFindsTheMessageOrNoneAndNothingStartsWhileUnavailable) {
    MessagesStore::shared().addMessage({.messageID = 42});
    auto queue = dispatch::Queue::createSerial("q");
    std::vector<std::optional<int64_t>> got;
    auto record = [&](std::optional<Message> m) { got.push_back(m ? std::optional(m->messageID) : std::nullopt); };
    ASSERT_TRUE(IMSPIQueryMessageWithRowID(42, record, queue));
    ASSERT_TRUE(IMSPIQueryMessageWithRowID(7, record, queue));
    drain();
    EXPECT_EQ(got, (std::vector<std::optional<int64_t>>{42, std::nullopt}));

    MessagesStore::shared().setAvailable(false);
    EXPECT_FALSE(IMSPIQueryMessageWithRowID(42, record, queue));
    EXPECT_FALSE(IMSPIQueryUnreadMessages(50, 0, 0, 0, nullptr, queue));
    EXPECT_EQ(MessagesStore::shared().queryCount(), 2u);
}

TEST_F(MessagesServiceTest, HeldAnswersArriveOnlyWhenReleased) {
    MessagesStore::shared().addMessage({.messageID = 42});
    auto queue = dispatch::Queue::createSerial("q");
    int answers = 0;
    MessagesStore::shared().setHoldsAnswers(true);
    ASSERT_TRUE(IMSPIQueryMessageWithRowID(42, [&](std::optional<Message>) { ++answers; }, queue));
    ASSERT_TRUE(IMSPIQueryUnreadMessages(50, 0, 0, 0, [&](std::vector<Message>) { ++answers; }, queue));
    drain();
    EXPECT_EQ(answers, 0);
    MessagesStore::shared().setHoldsAnswers(false);
    drain();
    EXPECT_EQ(answers, 2);
}

}  // namespace
