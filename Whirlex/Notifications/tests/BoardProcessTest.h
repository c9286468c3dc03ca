#pragma once

// The running shell's bulletin board as a posting program reaches it: the shell under the
// launcher, this test entitled to the board service, and one call that waits for the board's
// answer.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/plist/Value.h"
#include "kestros/postrel/BoardService.h"
#include "kestros/qpc/Interface.h"

namespace whirlextest {

class BoardProcessTest : public ShellProcessTest {
protected:
    using I = kestros::postrel::PSTBoardServiceExportedInterface;

    void TearDown() override {
        if (board_) board_->invalidate();
        board_.reset();
        harness_.reset();
        ShellProcessTest::TearDown();
    }
    void connect() {
        using namespace kestros;
        ASSERT_TRUE(kestros::testing::entitleSelf(
            plist::Value::dictionary({{postrel::kPSTBoardServiceName, plist::Value(true)}})));
        board_ = qpc::ObjectConnection::toService(postrel::kPSTBoardServiceName);
        ASSERT_TRUE(board_);
        board_->setRemoteObjectInterface(postrel::PSTBoardServiceInterface());
        board_->resume();
    }
    // Calls `Method` of the board with `args` and a reply; the reply's value, or none when the board
    // did not answer within 10 s. The reply may come twice (an answer and an invalidation): the
    // first one counts.
    template <auto Method, typename T, typename... Args>
    std::optional<T> ask(Args&&... args) {
        auto answer = std::make_shared<std::promise<T>>();
        auto once = std::make_shared<std::once_flag>();
        board_->remoteObjectProxy<I>().template call<Method>(std::forward<Args>(args)..., [answer, once](T v) {
            std::call_once(*once, [&] { answer->set_value(std::move(v)); });
        });
        auto f = answer->get_future();
        if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
        return f.get();
    }
    kestros::qpc::ObjectConnection::Ptr board_;
};

}  // namespace whirlextest
