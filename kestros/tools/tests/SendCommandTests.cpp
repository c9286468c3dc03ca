// kestrosctl send with several messages against a service in this process: they go in order on
// one connection, each answered (or its time passed) before the next, and with --events the
// service's own messages are printed as they come.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Commands.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"
#include "kestros/testing/DeviceTest.h"

namespace {

namespace qpc = kestros::qpc;
using namespace kestros::qpc;

constexpr const char* kService = "com.quillon.test.kestrosctl-send";

// Answers {"step": N, "seen": how many messages its connection brought so far}, as a reply, or,
// for "asEvent", as a message of its own; "quiet" ones are taken and not answered.
class SendCommandTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        queue_ = kestros::dispatch::Queue::createSerial("test.send.server");
        listener_ = qpc_connection_create_mach_service(kService, queue_, QPC_CONNECTION_MACH_SERVICE_LISTENER);
        ASSERT_TRUE(listener_);
        qpc_connection_set_event_handler(listener_, [this](qpc_object_t peer) {
            if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
            const int id = ++connections_;
            qpc_connection_set_event_handler(peer, [this, id, peer](qpc_object_t m) {
                if (qpc_get_type(m) != QPC_TYPE_DICTIONARY) return;
                const int64_t seen = ++seen_[id];
                if (qpc_dictionary_get_bool(m, "quiet")) return;
                const bool asEvent = qpc_dictionary_get_bool(m, "asEvent");
                auto answer = asEvent ? qpc_dictionary_create() : qpc_dictionary_create_reply(m);
                if (!answer) return;
                qpc_dictionary_set_int64(answer, "step", qpc_dictionary_get_int64(m, "step"));
                qpc_dictionary_set_int64(answer, "seen", seen);
                qpc_connection_send_message(asEvent ? peer : qpc_dictionary_get_remote_connection(m), answer);
            });
            peers_.push_back(peer);
            qpc_connection_resume(peer);
        });
        qpc_connection_resume(listener_);
    }
    void TearDown() override {
        queue_->sync([this] {
            for (auto& p : peers_) qpc_connection_cancel(p);
            peers_.clear();
        });
        if (listener_) qpc_connection_cancel(listener_);
        ThreadedDeviceTest::TearDown();
    }
    int run(kestrosctl::Args args) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int status = kestrosctl::runSend(args);
        out_ = ::testing::internal::GetCapturedStdout();
        err_ = ::testing::internal::GetCapturedStderr();
        return status;
    }
    int connections() {
        int n = 0;
        queue_->sync([&] { n = connections_; });
        return n;
    }

    kestros::dispatch::QueuePtr queue_;
    qpc_connection_t listener_;
    std::vector<qpc_connection_t> peers_;  // the server's queue only
    int connections_ = 0;                  // the server's queue only
    std::map<int, int64_t> seen_;          // the server's queue only
    std::string out_, err_;
};

TEST_F(SendCommandTest, SeveralMessagesGoInOrderOnOneConnectionEachAnsweredBeforeTheNext) {
    EXPECT_EQ(run({kService, R"({"step":1})", R"({"step":2})", R"({"step":3})"}), 0) << err_;
    EXPECT_EQ(out_, "{\"step\":1,\"seen\":1}\n{\"step\":2,\"seen\":2}\n{\"step\":3,\"seen\":3}\n");
    EXPECT_EQ(connections(), 1);
}

TEST_F(SendCommandTest, AMessageLeftUnansweredIsWaitedOutAndTheNextStillGoesAfterIt) {
    // The time is each message's: the unanswered one waits it out, the answered one well within it.
    EXPECT_EQ(run({kService, R"({"step":1,"quiet":true})", R"({"step":2})", "--timeout", "3"}), 1);
    EXPECT_EQ(out_, "{\"step\":2,\"seen\":2}\n");
    EXPECT_NE(err_.find("send: " + std::string(kService) + ": no reply within 3 s"), std::string::npos) << err_;
}

TEST_F(SendCommandTest, WithEventsTheServicesOwnMessagesArePrintedAsTheyCome) {
    EXPECT_EQ(run({kService, R"({"step":1,"asEvent":true})", R"({"step":2,"quiet":true})",
                   R"({"step":3,"asEvent":true})", "--events", "--timeout", "3"}),
              0)
        << err_;
    EXPECT_EQ(out_, "{\"step\":1,\"seen\":1}\n{\"step\":3,\"seen\":3}\n");
    EXPECT_EQ(connections(), 1);
}

TEST_F(SendCommandTest, ABadMessageAmongSeveralIsNamedAndNothingIsSent) {
    EXPECT_EQ(run({kService, R"({"step":1})", "[2]"}), 1);
    EXPECT_TRUE(out_.empty());
    EXPECT_NE(err_.find("send: message 2: the message must be a JSON object"), std::string::npos) << err_;
    EXPECT_EQ(run({kService, R"({"step":1})", "--events"}), 1) << "--events needs a time";
    EXPECT_EQ(connections(), 0);
}

}  // namespace
