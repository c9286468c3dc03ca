#include <thread>

#include <gtest/gtest.h>

#include "QRM/Modules/Data/CFRunLoopEventSender.h"
#include "QRM/Modules/Data/tests/DataContextsTestSupport.h"
#include "kestros/runloop/Mode.h"

namespace dctxtest {
namespace {

class EventSenderTest : public DataContextsTest {
protected:
    // Runs the current thread's loop until nothing is ready.
    void pump() {
        auto loop = kestros::runloop::RunLoop::current();
        while (loop->runInMode(kestros::runloop::kDefaultMode, 0.0, true) == kestros::runloop::RunResult::HandledSource) {
        }
    }
    struct Got {
        int32_t code;
        std::vector<int32_t> words;
    };
    std::vector<Got> got;
    CFRunLoopEventSender::Handler recorder() {
        return [this](int32_t code, const int32_t* w, size_t n) { got.push_back({code, std::vector<int32_t>(w, w + n)}); };
    }
};

TEST_F(EventSenderTest, PostsFromManyThreadsArriveInOrderOnTheLoop) {
    CFRunLoopEventSender sender(recorder());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&sender, t] {
            for (int32_t i = 0; i < 50; ++i) {
                int32_t words[2] = {t, i};
                sender.post(7, 2, words);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(got.empty());
    pump();
    ASSERT_EQ(got.size(), 200u);
    int32_t last[4] = {-1, -1, -1, -1};
    for (const auto& g : got) {
        ASSERT_EQ(g.words.size(), 2u);
        EXPECT_GT(g.words[1], last[g.words[0]]);
        last[g.words[0]] = g.words[1];
    }
}

TEST_F(EventSenderTest, AShortPayloadIsDroppedAndTheCountReachesTheHandler) {
    CFRunLoopEventSender sender(recorder(), {{1, 3}});
    int32_t words[3] = {4, 5, 6};
    sender.post(1, 2, words);
    sender.post(1, 3, words);
    sender.post(2, 1, words);
    pump();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].words, (std::vector<int32_t>{4, 5, 6}));
    EXPECT_EQ(got[1].code, 2);
    EXPECT_EQ(got[1].words, std::vector<int32_t>{4});
    EXPECT_TRUE(logged("Event 1 carries 2 words, 3 needed; dropped"));
}

TEST_F(EventSenderTest, AHandlerMayPostAgainAndADestroyedSenderDeliversNothing) {
    std::unique_ptr<CFRunLoopEventSender> sender;
    int delivered = 0;
    sender = std::make_unique<CFRunLoopEventSender>([&](int32_t code, const int32_t*, size_t) {
        ++delivered;
        if (code == 1) sender->post(2, 0, nullptr);
    });
    sender->post(1, 0, nullptr);
    pump();
    EXPECT_EQ(delivered, 2);
    for (int i = 0; i < 3; ++i) sender->post(3, 0, nullptr);
    sender.reset();
    pump();
    EXPECT_EQ(delivered, 2);
}

}  // namespace
}  // namespace dctxtest
