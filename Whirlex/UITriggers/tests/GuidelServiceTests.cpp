// The setup assistant's service: entitled peers only, the lock assertion across replaced
// connections, and the dismissal with the last screen's picture.

#include <gtest/gtest.h>

#include "HandrosSystemShell/Workspace/tests/WorkspaceTestSupport.h"
#include "Whirlex/UITriggers/WLXGuidelService.h"
#include "kestros/log/Sink.h"
#include "kestros/scene/WorkspaceEventQueue.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {
namespace {

using namespace kestros;
using namespace kestros::qpc;

// Runs the service in a started shell and plays its clients over the in-process transport. Work is
// queued, so the tests call drain() before they look at any state.
class GuidelServiceTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        startShell(true);
        // Switched on before the service starts, so that its listener and the clients made in
        // connect() meet on the same transport.
        qpc::testing::useInProcessTransport(true);
        service_ = WLXGuidelService::startService();
        drain();
    }
    void TearDown() override {
        // The clients go first and the queue is drained while service_ is still held, so the
        // service sees the disconnects before the fixture lets go of it.
        for (auto& c : clients_) qpc_connection_cancel(c);
        drain();
        service_.reset();
        WorkspaceTest::TearDown();
    }
    qpc_connection_t connect(bool entitled) {
        auto identity = qpc::testing::selfIdentity();
        identity.entitlements = entitled ? plist::Value::dictionary({{wlx::WLXSGuidelServiceEntitlement, plist::Value(true)}})
                                         : plist::Value::dictionary({});
        // The identity applies to the next client made, so it has to be set before the connection
        // is created.
        qpc::testing::setNextClientIdentity(identity);
        auto c = qpc_connection_create_mach_service(wlx::WLXSGuidelServiceMachServiceName, nullptr, 0);
        qpc_connection_set_event_handler(c, [](qpc_object_t) {});
        qpc_connection_resume(c);
        // The check-in gives the service a first message from this peer, and the drain lets it
        // accept or refuse the peer before connect() returns.
        auto m = qpc_dictionary_create();
        qpc_dictionary_set_string(m, "kRequest", "checkin");
        qpc_connection_send_message_with_reply(c, m, nullptr, [](qpc_object_t) {});
        drain();
        // Kept in order of connection: TearDown cancels them all, and back() is the latest one.
        clients_.push_back(c);
        return c;
    }
    int locks() { return WLXDeviceLockManager::sharedInstance()->deviceLockDisableAssertions(); }
    std::shared_ptr<WLXGuidelService> service_;
    std::vector<qpc_connection_t> clients_;
};

// The old connection's end arrives after the new one has taken its place. It must not release the
// assertion the new one relies on, so the count stays at 1 through both steps and falls to 0 only
// when the second connection ends.
TEST_F(GuidelServiceTest, ReplacedConnectionDoesNotDropTheNewLockAssertion) {
    auto first = connect(true);
    EXPECT_TRUE(service_->holdsLockAssertion());
    EXPECT_EQ(locks(), 1);
    connect(true);
    EXPECT_EQ(locks(), 1);  // the new one replaced the old
    qpc_connection_cancel(first);
    drain();
    EXPECT_TRUE(service_->holdsLockAssertion());
    EXPECT_EQ(locks(), 1);
    // connect() appends, so this is the second connection, the one that now holds the assertion.
    qpc_connection_cancel(clients_.back());
    drain();
    EXPECT_FALSE(service_->holdsLockAssertion());
    EXPECT_EQ(locks(), 0);
}

TEST_F(GuidelServiceTest, UnentitledPeerIsRefused) {
    connect(false);
    EXPECT_FALSE(service_->holdsLockAssertion());
    EXPECT_EQ(service_->refusedPeers(), 1u);
}

TEST_F(GuidelServiceTest, AnUnentitledPeersRefusalIsLoggedWithItsPidAndProgram) {
    auto capture = log::CaptureSink::install();
    const auto self = qpc::testing::selfIdentity();
    connect(false);
    capture->uninstall();
    // The client presents this process's own identity with only the entitlements changed, so the
    // expected pid and program come from the same source.
    const std::string line = "Guidel service: refusing pid " + std::to_string(self.pid) + " (" + self.program + ") without " +
                             wlx::WLXSGuidelServiceEntitlement;
    EXPECT_EQ(capture->count(line), 1u) << ::testing::PrintToString(capture->messages());
    connect(true);
    EXPECT_EQ(capture->count("Guidel service: refusing"), 1u) << "the entitled peer is not refused";
}

// Counts executed workspace events whose name begins with the given text followed by "-0x". The
// suffix after that varies and is not compared: "Dismiss guidel temporary-0x1f" would count, the
// bare name would not.
static long named(const std::string& name) {
    auto names = scene::WorkspaceEventQueue::sharedInstance().executedEventNames();
    return std::count_if(names.begin(), names.end(), [&](const std::string& n) { return n.rfind(name + "-0x", 0) == 0; });
}

// Zero bytes of picture data must not stop the dismissal, or the shell would stay behind the setup
// assistant with the lock still disabled.
TEST_F(GuidelServiceTest, DismissalWithEmptyDataStillMovesToTheClockAndReleasesTheLock) {
    auto c = connect(true);
    ASSERT_TRUE(service_->holdsLockAssertion());
    auto m = qpc_dictionary_create();
    qpc_dictionary_set_string(m, "kRequest", "requestDismissalWithImageData");
    qpc_dictionary_set_data(m, "kImageData", "", 0);
    qpc_connection_send_message_with_reply(c, m, nullptr, [](qpc_object_t) {});
    drain();
    EXPECT_EQ(named("guidelToWhirlex - dismissalWithImageData"), 1) << "the move to the clock face is queued";
    EXPECT_FALSE(service_->holdsLockAssertion());
}

// Calls the service directly instead of sending a message. The client stays connected throughout,
// so the release comes from the dismissal and not from a disconnect.
TEST_F(GuidelServiceTest, TheTemporaryDismissalPutsTheShellInFrontAndReleasesTheLock) {
    connect(true);
    ASSERT_TRUE(service_->holdsLockAssertion());
    service_->dismissGuidelNonAnimatedTemporary(true);
    drain();
    EXPECT_EQ(named("Dismiss guidel temporary"), 1);
    EXPECT_FALSE(service_->holdsLockAssertion());
}

}  // namespace
}  // namespace whirlex
