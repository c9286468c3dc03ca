// The tile navigation client: asks the shell for the clock face and passes on its "success"; a
// shell that is not there, or that does not answer with success, answers false.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSTileNavigationClient.h"

namespace kestros::wlx {
namespace {

using namespace kestros::qpc;

class TileNavigationClientTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
    }
    void TearDown() override {
        // The shared client is reset first, then the script's connections are cancelled, and the
        // drain lets any work this leaves on the queue run while the fixture's members still
        // exist.
        WLXSTileNavigationClient::sharedInstance().reset_();
        if (listener_) qpc_connection_cancel(listener_);
        for (auto& c : peers_) qpc_connection_cancel(c);
        drain();
        DeviceTest::TearDown();
    }
    // A shell that answers every request with the given success.
    void serve(bool success) {
        // The listener is served on the main queue, so its handlers run inside drain() on the
        // test's own thread and requests_ needs no lock.
        listener_ = qpc_connection_create_mach_service(kWLXSTileNavigationServiceName, dispatch::Queue::main(),
                                                       QPC_CONNECTION_MACH_SERVICE_LISTENER);
        ASSERT_TRUE(listener_);
        qpc_connection_set_event_handler(listener_, [this, success](qpc_object_t peer) {
            if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
            // The peer stores the handler set below. A strong capture of the peer inside it would
            // be a reference cycle that keeps both alive, so the handler locks a weak reference
            // for each message.
            std::weak_ptr<Object> weak = peer;
            qpc_connection_set_event_handler(peer, [this, weak, success](qpc_object_t m) {
                auto p = weak.lock();
                if (!p || qpc_get_type(m) != QPC_TYPE_DICTIONARY) return;
                const char* r = qpc_dictionary_get_string(m, kWLXSTileNavigationRequestKey);
                requests_.push_back(std::string(r ? r : "") + (qpc_dictionary_get_bool(m, kWLXSTileNavigationAnimatedKey)
                                                                   ? " animated"
                                                                   : ""));
                auto reply = qpc_dictionary_create_reply(m);
                qpc_dictionary_set_bool(reply, kWLXSTileNavigationSuccessKey, success);
                qpc_connection_send_message(p, reply);
            });
            // The message handler holds the peer only weakly, so this list keeps it alive once the
            // listener's handler has returned.
            peers_.push_back(peer);
            qpc_connection_resume(peer);
        });
        qpc_connection_resume(listener_);
    }
    qpc_connection_t listener_;
    std::vector<qpc_connection_t> peers_;
    std::vector<std::string> requests_;
};

TEST_F(TileNavigationClientTest, AsksForTheClockFaceAndPassesOnTheAnswer) {
    // Each row gives serving, success and the expected answer. The last row has nobody on the
    // service's name, and the client must still call back, with false.
    struct Case {
        bool serving, success, expected;
    } cases[] = {{true, true, true}, {true, false, false}, {false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.serving) + std::to_string(c.success));
        if (c.serving) serve(c.success);
        // An optional tells "answered false" from "never answered". Were the callback not run, the
        // empty value would differ from an expected false and the check would fail.
        std::optional<bool> answer;
        WLXSTileNavigationClient::sharedInstance().navigateToClock(true, [&](bool ok) { answer = ok; });
        drain();
        EXPECT_EQ(answer, c.expected);
        if (c.serving) {
            EXPECT_EQ(requests_, std::vector<std::string>{"navigateToClock animated"});
        }
        // The client outlives a single case, so it is reset before the next one. The listener is
        // cancelled and cleared as well: the last case needs the name unserved, and TearDown()
        // cancels only a listener that is still set.
        WLXSTileNavigationClient::sharedInstance().reset_();
        if (listener_) qpc_connection_cancel(listener_);
        listener_ = nullptr;
        requests_.clear();
        drain();
    }
}

}  // namespace
}  // namespace kestros::wlx
