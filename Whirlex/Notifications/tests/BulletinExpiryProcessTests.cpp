// A program posting a bulletin that expires to the running shell's board: at its date the board
// takes it off by itself (the shell's bulletin manager hears it removed and its references
// purged), and the poster no longer finds it there, while a bulletin without a date stays.

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/plist/Value.h"
#include "kestros/postrel/BoardService.h"
#include "kestros/qpc/Interface.h"

namespace {

using namespace kestros;
using I = postrel::PSTBoardServiceExportedInterface;

class BulletinExpiryProcessTest : public whirlextest::ShellProcessTest {
protected:
    void TearDown() override {
        if (board_) board_->invalidate();
        board_.reset();
        harness_.reset();
        ShellProcessTest::TearDown();
    }
    void connect() {
        ASSERT_TRUE(kestros::testing::entitleSelf(
            plist::Value::dictionary({{postrel::kPSTBoardServiceName, plist::Value(true)}})));
        board_ = qpc::ObjectConnection::toService(postrel::kPSTBoardServiceName);
        ASSERT_TRUE(board_);
        board_->setRemoteObjectInterface(postrel::PSTBoardServiceInterface());
        board_->resume();
    }
    // The identifiers on the shell's board; none when it did not answer.
    std::optional<std::vector<std::string>> onBoard() {
        auto answer = std::make_shared<std::promise<std::vector<std::string>>>();
        auto once = std::make_shared<std::once_flag>();
        board_->remoteObjectProxy<I>().call<&I::copyBulletinIDs>([answer, once](std::vector<std::string> v) {
            std::call_once(*once, [&] { answer->set_value(std::move(v)); });
        });
        auto f = answer->get_future();
        if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
        return f.get();
    }
    qpc::ObjectConnection::Ptr board_;
};

TEST_F(BulletinExpiryProcessTest, APostedBulletinLeavesTheShellsBoardAtItsExpirationDate) {
    startShell();
    connect();
    // The shell runs on the real clock (this test's own clock is the manual one). Far enough ahead
    // that the bulletin reaches the board before its date even on a loaded machine.
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto bulletin = [](const char* id, std::optional<double> expires) {
        std::vector<plist::Entry> e{{"bulletinID", plist::Value(id)},
                                    {"sectionID", plist::Value("com.example.tickets")},
                                    {"publisherMatchID", plist::Value(std::string("m-") + id)},
                                    {"title", plist::Value("Gate B4")}};
        if (expires) e.emplace_back("expirationDate", plist::Value(*expires));
        return plist::Value::dictionary(std::move(e));
    };
    board_->remoteObjectProxy<I>().call<&I::publishBulletin>(bulletin("boarding-1", now + 15), uint64_t(13));
    board_->remoteObjectProxy<I>().call<&I::publishBulletin>(bulletin("kept-1", std::nullopt), uint64_t(13));
    std::optional<std::vector<std::string>> ids;
    ASSERT_TRUE(waitFor(
        [&] {
            ids = onBoard();
            return ids && *ids == std::vector<std::string>{"kept-1"};
        },
        std::chrono::seconds(60)))
        << output();
    // The shell's output is read as it comes: the line may follow the board's answer.
    EXPECT_TRUE(waitFor([&] { return output().find("PSTBoardServer: bulletin boarding-1 expired") != std::string::npos; },
                        std::chrono::seconds(10)))
        << "it came, and left at its date rather than being refused: " << output();
    EXPECT_EQ(output().find("expired before it came"), std::string::npos) << output();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace
