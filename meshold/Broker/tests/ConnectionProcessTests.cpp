// A client connection as another program sees it: meshold under the launcher, a separate client
// process that starts a connection to a loopback host and is sent its path.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kestros/plist/Value.h"
#include "meshold/Core/tests/MesholdProcessFixture.h"

extern char** environ;

namespace {

using kestros::plist::Value;
using namespace meshold::testing;

class ConnectionProcessTest : public MesholdUnderLauncherTest {
protected:
    ConnectionProcessTest() : MesholdUnderLauncherTest(Value::dictionary({})) {}

    // What the client prints; empty when it failed.
    std::string runClient(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {installedClient(PATH_UPDATE_CLIENT_BINARY)};
        args.insert(args.end(), extra.begin(), extra.end());
        return runOnDeviceRoot(root(), std::move(args));
    }
};

TEST_F(ConnectionProcessTest, AConnectionToALoopbackHostIsSentItsSatisfiedPath) {
    ASSERT_TRUE(eventually([] { return state("com.quillon.meshold.started") == 1; })) << harness.output(kDaemon);
    const std::string printed = runClient();
    EXPECT_EQ(printed, "endpoint_id 1 status 1 interface 1\n") << harness.output(kDaemon);
}

// The daemon's power fill-in refuses a conditional connection whose window is ahead; the client
// reads the refusal's code and reason in the path it is sent.
TEST_F(ConnectionProcessTest, ADeferredConnectionIsToldWhyItsPathIsRefused) {
    ASSERT_TRUE(eventually([] { return state("com.quillon.meshold.started") == 1; })) << harness.output(kDaemon);
    const std::string printed = runClient({"deferred"});
    EXPECT_EQ(printed, "endpoint_id 1 status 2 interface 1\nreason 18 Start time not reached yet\n")
        << harness.output(kDaemon);
}

}  // namespace
