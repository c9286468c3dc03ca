// A program posting a bulletin that expires to the running shell's board: at its date the board
// takes it off by itself (the shell's bulletin manager hears it removed and its references
// purged), and the poster no longer finds it there, while a bulletin without a date stays.

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Whirlex/Notifications/tests/BoardProcessTest.h"
#include "kestros/plist/Value.h"

namespace {

using namespace kestros;

class BulletinExpiryProcessTest : public whirlextest::BoardProcessTest {
protected:
    // The identifiers on the shell's board; none when it did not answer.
    std::optional<std::vector<std::string>> onBoard() {
        return ask<&I::copyBulletinIDs, std::vector<std::string>>();
    }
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
