// kestrosctl call against the call simulator served in this process: an incoming call reaches the
// scripted call source, and the remote side can answer and hang up by the printed id.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "Commands.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/telephony/CallSimulator.h"
#include "kestros/testing/DeviceTest.h"

namespace {

class CallCommandTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        source_ = std::make_shared<FNKScriptedCallSource>();
        service_ = FNKCallSimulatorService::serve(source_);
        ASSERT_TRUE(service_);
    }
    void TearDown() override {
        service_.reset();
        ThreadedDeviceTest::TearDown();
    }
    // The simulator serves on the main queue: the command runs on a thread of its own while this
    // one runs the main loop.
    int run(kestrosctl::Args args) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        std::atomic<bool> done{false};
        int status = -1;
        std::thread command([&] {
            status = kestrosctl::runCall(args);
            done = true;
        });
        while (!done) kestros::runloop::RunLoop::main()->runOnce(kestros::runloop::kDefaultMode, std::chrono::milliseconds(10));
        command.join();
        out_ = ::testing::internal::GetCapturedStdout();
        err_ = ::testing::internal::GetCapturedStderr();
        return status;
    }
    std::shared_ptr<FNKScriptedCallSource> source_;
    std::unique_ptr<FNKCallSimulatorService> service_;
    std::string out_, err_;
};

TEST_F(CallCommandTest, AnIncomingCallRingsAndEndsByItsId) {
    ASSERT_EQ(run({"incoming", "+15550100", "Ada"}), 0) << err_;
    const std::string id = out_.substr(0, out_.find('\n'));
    ASSERT_FALSE(id.empty());
    auto calls = source_->copyCurrentCalls(false);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(FNKCallGetStatus(calls[0]), kFNKCallStatusIncoming);
    ASSERT_EQ(run({"list"}), 0) << err_;
    EXPECT_NE(out_.find(id + " status"), std::string::npos);
    EXPECT_NE(out_.find("incoming"), std::string::npos);
    EXPECT_EQ(run({"end", id}), 0) << err_;
    EXPECT_EQ(run({"end", "no-such-call"}), 1);
}

TEST_F(CallCommandTest, BadArgumentsAreRefusedBeforeAnythingIsSent) {
    const kestrosctl::Args cases[] = {
        {}, {"incoming"}, {"incoming", ""}, {"incoming", std::string(65, '5')}, {"incoming", "5\n5"},
        {"end"}, {"list", "x"}, {"ring"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c), 1);
        EXPECT_NE(err_.find("usage: kestrosctl call"), std::string::npos);
    }
    EXPECT_TRUE(source_->copyCurrentCalls(false).empty());
}

}  // namespace
