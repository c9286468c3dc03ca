// The messages query queue on real worker threads: an unanswered query times out while its late
// answer races in, and the completion still runs once and the queue goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "kestros/messages/MessagesService.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Domains/VLDMessageLookups.h"

namespace {

namespace messages = kestros::messages;
using namespace std::chrono_literals;

class MessageLookupsThreadedTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(MessageLookupsThreadedTest, ATimedOutQueryCompletesOnceEvenWhenItsAnswerRacesTheTimeOut) {
    auto& store = messages::MessagesStore::shared();
    store.addMessage({.messageID = 3});
    store.setHoldsAnswers(true);
    std::atomic<int> firstCalls{0};
    std::promise<bool> second;
    VLDFetchUnreadMessages([&](bool, auto) { ++firstCalls; });
    VLDFetchMessagesForURL(std::string("x-quillon-sms:guid=3"), [&](bool ok, auto found) {
        second.set_value(ok && found && found->size() == 1);
    });
    // Release the held answer and fire the time-out together.
    // Bounded wait for the worker to start the first query.
    for (int i = 0; i < 10000 && store.queryCount() == 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_GE(store.queryCount(), 1u);
    std::thread release([&] { store.setHoldsAnswers(false); });
    clock().advance(kVLDMessagesQueryTimeout);
    release.join();
    auto future = second.get_future();
    // The second query may itself be waiting for its own answer or time-out.
    for (int i = 0; i < 100 && future.wait_for(50ms) != std::future_status::ready; ++i) clock().advance(kVLDMessagesQueryTimeout);
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(future.get());
    EXPECT_EQ(firstCalls.load(), 1);
}

}  // namespace
