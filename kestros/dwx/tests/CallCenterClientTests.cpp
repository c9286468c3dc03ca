// The call-centre client: one event per change of a call's state, a disconnected event for a call
// that leaves the list, delivered on the client's queue to every live client.
#include <gtest/gtest.h>

#include <vector>

#include "kestros/dwx/DWXCallCenterClient.h"
#include "kestros/testing/DeviceTest.h"

namespace {

// Builds a call with just the fields these tests vary; the id is what ties one list to the next.
DWXProxyCall call(const char* id, int status, bool outgoing = false) {
    DWXProxyCall c;
    c.uniqueProxyIdentifier = id;
    c.status = status;
    c.outgoing = outgoing;
    return c;
}

class CallCenterClientTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Switched off before the reset so that the lists passed to handleCurrentCalls are the
        // only source of calls. TearDown switches it on again for later tests.
        DWXCallCenterClient::setDaemonConnectionEnabled(false);
        DWXCallCenterClient::resetForTests();
    }
    void TearDown() override {
        DWXCallCenterClient::resetForTests();
        DWXCallCenterClient::setDaemonConnectionEnabled(true);
        DeviceTest::TearDown();
    }
};

TEST_F(CallCenterClientTest, EachChangeOfAStateIsOneEvent) {
    std::vector<std::pair<std::string, int>> heard, alsoHeard;
    auto client = DWXCallCenterClient::create();
    client->setCallEventHandler([&](const DWXCallCenterCallEvent& e) { heard.emplace_back(e.uniqueProxyIdentifier, e.callState); });
    auto other = DWXCallCenterClient::create();
    other->setCallEventHandler([&](const DWXCallCenterCallEvent& e) { alsoHeard.emplace_back(e.uniqueProxyIdentifier, e.callState); });
    {
        // Freed at the end of this scope, before the first list is handled, so its handler must
        // never run.
        auto gone = DWXCallCenterClient::create();
        gone->setCallEventHandler([](const DWXCallCenterCallEvent&) { FAIL() << "a freed client heard a call"; });
    }
    DWXCallCenterClient::handleCurrentCalls({call("a", kDWXCallCenterCallStateIncoming)});
    // The same call in the same state again, which must add no event.
    DWXCallCenterClient::handleCurrentCalls({call("a", kDWXCallCenterCallStateIncoming)});
    DWXCallCenterClient::handleCurrentCalls({call("a", kDWXCallCenterCallStateConnected), call("b", kDWXCallCenterCallStateDialing, true)});
    // Call a is absent from this list, which is what produces its disconnected event; b is
    // unchanged and stays silent.
    DWXCallCenterClient::handleCurrentCalls({call("b", kDWXCallCenterCallStateDialing, true)});
    // Events are delivered on the client's queue, so nothing may be checked before it has run.
    drain();
    const std::vector<std::pair<std::string, int>> expected = {
        {"a", kDWXCallCenterCallStateIncoming},
        {"a", kDWXCallCenterCallStateConnected},
        {"b", kDWXCallCenterCallStateDialing},
        {"a", kDWXCallCenterCallStateDisconnected},
    };
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(alsoHeard, expected);
    // A cleared handler hears nothing more.
    client->setCallEventHandler(nullptr);
    // An empty list ends b. The client without a handler stays at four events while the other
    // hears the disconnect, so clearing affects one client alone.
    DWXCallCenterClient::handleCurrentCalls({});
    drain();
    EXPECT_EQ(heard.size(), 4u);
    EXPECT_EQ(alsoHeard.back(), (std::pair<std::string, int>{"b", kDWXCallCenterCallStateDisconnected}));
}

}  // namespace
