// kestrosctl uitrigger against a stand-in of the shell's UI-trigger service in this process: the
// list prints every trigger with its usage text, a fire carries the name, the dictionary (JSON, or
// a property list with dates) and the reason, and the provider's refusal or silence is an error.
#include <gtest/gtest.h>

#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "Commands.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSUITriggerMessages.h"

namespace kestrosctl {
// The program's error writer, for the command linked into these tests without its main.
int fail(const std::string& message) {
    // The text goes to standard error, which run() captures, so the tests find it in err_. The 1
    // returned is the exit status they expect for every failure.
    std::cerr << "kestrosctl: " << message << "\n";
    return 1;
}
}  // namespace kestrosctl

namespace {

using namespace kestros::qpc;
namespace wlx = kestros::wlx;
using kestros::plist::Value;

// Plays the service on a serial queue of its own while the test's thread runs the command. The
// listener's handler accepts peers, serve() answers their messages, and run() leaves the command's
// output in out_ and err_. Peers belong to the queue; the recorded requests are shared with the
// test's thread under the mutex.
class UITriggerCommandTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        queue_ = kestros::dispatch::Queue::createSerial("test.uitrigger.shell");
        listener_ = qpc_connection_create_mach_service(wlx::WLXSUITriggerMachServiceName, queue_,
                                                       QPC_CONNECTION_MACH_SERVICE_LISTENER);
        ASSERT_TRUE(listener_);
        qpc_connection_set_event_handler(listener_, [this](qpc_object_t peer) {
            // The listener's handler also gets objects that are not connections; only a connection
            // can be given a message handler.
            if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
            qpc_connection_set_event_handler(peer, [this](qpc_object_t m) { serve(m); });
            // The peer is kept so that TearDown can cancel it. It already has its handler when it
            // is resumed, so serve() is in place for its first message.
            peers_.push_back(peer);
            qpc_connection_resume(peer);
        });
        qpc_connection_resume(listener_);
    }
    void TearDown() override {
        // Cancelling on the service's queue keeps peers_ to that queue and waits for a handler
        // that is still running. The handlers hold a bare pointer to this fixture, so they must be
        // done with it before it goes away.
        queue_->sync([this] {
            for (auto& p : peers_) qpc_connection_cancel(p);
            peers_.clear();
        });
        // The listener may be null: a failed assertion in SetUp ends SetUp early, and TearDown
        // still runs.
        if (listener_) qpc_connection_cancel(listener_);
        ThreadedDeviceTest::TearDown();
    }
    // The shell: two triggers; "ok" succeeds, "quiet" is never answered, others are not found.
    void serve(const qpc_object_t& m) {
        if (qpc_get_type(m) != QPC_TYPE_DICTIONARY) return;
        auto reply = qpc_dictionary_create_reply(m);
        switch (wlx::WLXSUITriggerMessageKindOf(m)) {
            case wlx::WLXSUITriggerMessageKind::UIProviders: {
                auto providers = qpc_dictionary_create();
                // The names go in as b, then a, so the list test can pass only if the output is
                // put in order. The empty usage text covers a trigger that has none.
                qpc_dictionary_set_string(providers, "com.example.b", "Make a b.");
                qpc_dictionary_set_string(providers, "com.example.a", "");
                qpc_dictionary_set_value(reply, wlx::kWLXSUITriggerProvidersKey, providers);
                break;
            }
            case wlx::WLXSUITriggerMessageKind::RequestUITrigger: {
                auto request = wlx::WLXSUITriggerRequest::from(m);
                {
                    // The handler writes this list on the service's queue while the test reads it
                    // on its own thread. The inner block drops the lock before the reply is filled
                    // in.
                    std::lock_guard l(mutex_);
                    requests_.push_back(request);
                }
                // Returning here, rather than breaking, skips the send at the end, so the command
                // runs into its timeout. The request has been recorded by then.
                if (request.name == "quiet") return;
                if (request.name == "ok") wlx::WLXSUITriggerReply{true, std::nullopt}.fill(reply);
                else wlx::WLXSUITriggerReply{false, std::string("UI Provider not found")}.fill(reply);
                break;
            }
            default:
                return;
        }
        qpc_connection_send_message(qpc_dictionary_get_remote_connection(m), reply);
    }
    int run(kestrosctl::Args args) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int status = kestrosctl::runUITrigger(args);
        out_ = ::testing::internal::GetCapturedStdout();
        err_ = ::testing::internal::GetCapturedStderr();
        return status;
    }
    // Hands back a copy made under the lock, so a test can go through it without holding the
    // mutex.
    std::vector<wlx::WLXSUITriggerRequest> requests() {
        std::lock_guard l(mutex_);
        return requests_;
    }

    kestros::dispatch::QueuePtr queue_;
    qpc_connection_t listener_;
    std::vector<qpc_connection_t> peers_;  // the service's queue only
    std::mutex mutex_;
    std::vector<wlx::WLXSUITriggerRequest> requests_;
    std::string out_, err_;
};

TEST_F(UITriggerCommandTest, ListPrintsEveryTriggerWithItsUsageInNameOrder) {
    EXPECT_EQ(run({"list"}), 0) << err_;
    // The tab is printed even when the usage text is empty, so each line keeps its two columns.
    EXPECT_EQ(out_, "com.example.a\t\ncom.example.b\tMake a b.\n");
}

TEST_F(UITriggerCommandTest, FireCarriesTheNameDictionaryAndReason) {
    EXPECT_EQ(run({"fire", "ok", R"({"title":"Review","relativeStartDateFromNow":3600})", "--reason", "7"}), 0) << err_;
    EXPECT_EQ(out_, "fired ok\n");
    // A property list carries a date as a date (JSON has none).
    EXPECT_EQ(run({"fire", "ok",
                   "<plist version=\"1.0\"><dict><key>absoluteStartDate</key><date>2030-01-02T03:04:05Z</date></dict></plist>"}),
              0)
        << err_;
    // Neither a dictionary nor a reason is given here; the third recorded request shows what the
    // service then gets.
    EXPECT_EQ(run({"fire", "ok"}), 0) << err_;
    auto seen = requests();
    // This must stop the test on failure, since the checks below index the first three requests.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].name, "ok");
    ASSERT_TRUE(seen[0].dictionary);
    EXPECT_EQ(seen[0].dictionary->getString("title"), "Review");
    EXPECT_EQ(seen[0].dictionary->getDouble("relativeStartDateFromNow"), 3600);
    EXPECT_EQ(seen[0].reason, 7);
    ASSERT_TRUE(seen[1].dictionary);
    // The value counts seconds from 2001-01-01 UTC. 2030-01-02 is 10593 days later, which makes
    // 915235200 seconds, and 03:04:05 adds 11045, giving 915246245.
    EXPECT_EQ(seen[1].dictionary->getDate("absoluteStartDate"), 915246245.0) << "2030-01-02T03:04:05Z";
    // A dictionary that was not given arrives as absent, not as an empty one, while a reason that
    // was not given arrives as 0.
    EXPECT_FALSE(seen[2].dictionary);
    EXPECT_EQ(seen[2].reason, 0);
}

TEST_F(UITriggerCommandTest, ARefusalOrNoAnswerIsAnError) {
    EXPECT_EQ(run({"fire", "com.example.missing"}), 1);
    EXPECT_TRUE(out_.empty());
    EXPECT_NE(err_.find("uitrigger: com.example.missing: UI Provider not found"), std::string::npos) << err_;
    // The service never answers this name, so the test waits out the whole timeout; a short one
    // keeps it quick.
    EXPECT_EQ(run({"fire", "quiet", "--timeout", "0.3"}), 1);
    EXPECT_NE(err_.find("uitrigger: no answer within"), std::string::npos) << err_;
}

TEST_F(UITriggerCommandTest, WrongWordsAreRefusedAndNothingIsSent) {
    // Each case pairs a wrong command line with a part of the error it must give. Two reasons fail
    // differently: "x" is no number at all, while 9999999999 is one but is still refused as a
    // whole number. A --timeout with no value after it gets the usage text, not the complaint
    // about its number.
    struct Case {
        kestrosctl::Args args;
        const char* error;
    } cases[] = {
        {{}, "usage: kestrosctl uitrigger"},
        {{"list", "extra"}, "usage: kestrosctl uitrigger"},
        {{"fire"}, "usage: kestrosctl uitrigger"},
        {{"fire", "ok", "{}", "{}"}, "usage: kestrosctl uitrigger"},
        {{"fire", "ok", "[1]"}, "must be a JSON object or a property-list dictionary"},
        {{"fire", "ok", "{nope"}, "neither JSON nor a property list"},
        {{"fire", "ok", "--reason", "x"}, "--reason needs a number"},
        {{"fire", "ok", "--reason", "9999999999"}, "--reason needs a whole number"},
        {{"fire", "ok", "--timeout", "-1"}, "--timeout needs a number of seconds above 0"},
        {{"fire", "ok", "--timeout"}, "usage: kestrosctl uitrigger"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.args), 1);
        EXPECT_TRUE(out_.empty());
        EXPECT_NE(err_.find(c.error), std::string::npos) << err_;
    }
    // One check after the loop covers every case, as requests_ gathers over the whole test. Most
    // cases name "ok", which the service would have accepted, so an empty list shows that the
    // command stopped before sending.
    EXPECT_TRUE(requests().empty());
}

}  // namespace
