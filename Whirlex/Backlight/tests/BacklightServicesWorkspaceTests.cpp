// The backlight service and the workspace: an application process that stops running loses what
// it held, even while its connection has not been seen to end.

#include <gtest/gtest.h>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Workspace/tests/WorkspaceTestSupport.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "kestros/qpc/Testing.h"
#include "kestros/scene/ProcessManager.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXSBacklightServices.h"

namespace {

using namespace kestros;
using namespace whirlex;
using plist::Value;

// The shell and application helpers come from the workspace fixture. The class adds nothing, so
// state a test changes on the shared backlight and server is handled in that test.
class BacklightServicesWorkspaceTest : public WorkspaceTest {};

TEST_F(BacklightServicesWorkspaceTest, AnApplicationThatStopsRunningReleasesItsAssertions) {
    qpc::testing::useInProcessTransport(true);
    wlx::WLXLoggingSetMaskForTests(wlx::WLXLogCategory::kBacklight);
    installApp("com.example.reader");
    startShell(true);
    auto backlight = HDRSHLBacklight::sharedInstance();
    auto server = WLXBacklightServicesServer::sharedInstance();
    auto reader = app("com.example.reader");
    ASSERT_EQ(activate(reader), 0);
    const int pid = reader->pid();
    ASSERT_GT(pid, 0);

    qpc::PeerIdentity id = qpc::testing::selfIdentity();
    // The client borrows the reader's pid, because the release is tied to that process. With the
    // test's own pid, the exit simulated below would concern a different process.
    id.pid = pid;
    id.entitlements = Value::dictionary({{wlx::kWLXSBacklightEntitlement, Value(true)}});
    // The identity is set before the connection is made, so that this connection is the one that
    // carries the pid and the entitlement.
    qpc::testing::setNextClientIdentity(id);
    auto c = qpc::ObjectConnection::toService(wlx::kWLXSBacklightQPCName);
    c->setRemoteObjectInterface(wlx::WLXSBacklightQPCServerInterface());
    c->resume();
    c->remoteObjectProxy<wlx::WLXSBacklightQPCServer>().call<&wlx::WLXSBacklightQPCServer::takeAssertion>(
        std::string("k"), std::string("reading"), std::string(wlx::kWLXSMainDisplayBacklight), true, true, false, 0.0);
    drain();
    // Proves the assertion was taken. Without this, the check after the exit could pass with
    // nothing ever held.
    ASSERT_TRUE(backlight->hasAssertionForReason(11000));

    // The process ends while the connection stays open, since c is not invalidated until the last
    // checks are done. The release therefore has to come from the exit itself.
    scene::ProcessManager::sharedInstance().simulateExit(pid, scene::ExitContext{});
    drain();
    EXPECT_FALSE(backlight->hasAssertionForReason(11000));
    EXPECT_TRUE(logs().contains("pid " + std::to_string(pid) + " is no longer running (state = 0), releasing its assertions."));
    c->invalidate();
    drain();
}

}  // namespace
