// The broker as another program sees it: meshold under the launcher, asked by kestrosctl over the
// daemon's service, with kestrosctl's own (lack of) entitlements.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"
#include "meshold/Core/tests/MesholdProcessFixture.h"

extern char** environ;

namespace {

using kestros::plist::Value;
using namespace meshold::testing;

class BrokerProcessTest : public MesholdUnderLauncherTest {
protected:
    BrokerProcessTest() : MesholdUnderLauncherTest(Value::dictionary({})) {}

    // What `kestrosctl send com.quillon.meshold json` prints; empty when it failed.
    std::string send(const std::string& json) {
        std::vector<std::string> args = {installedClient(KESTROSCTL_BINARY), "send", kDaemon, json, "--timeout", "20"};
        return runOnDeviceRoot(root(), std::move(args));
    }
    static std::string compact(std::string text) {
        std::string out;
        for (char c : text)
            if (c != ' ' && c != '\n' && c != '\t') out += c;
        return out;
    }
};

TEST_F(BrokerProcessTest, RequestsWithoutHandlerOrEntitlementAreAnsweredWithTheirErrors) {
    ASSERT_TRUE(eventually([] { return state("com.quillon.meshold.started") == 1; })) << harness.output(kDaemon);

    // A type without a handler of its own, for an endpoint this client never made.
    const std::string unknown = compact(send(R"({"type": {"$uint64": 7}, "endpoint_id": {"$uint64": 77}})"));
    EXPECT_NE(unknown.find(R"("type":{"$uint64":10000})"), std::string::npos) << unknown;
    EXPECT_NE(unknown.find(R"("error":45)"), std::string::npos) << unknown;

    // kestrosctl may not turn opportunistic use off.
    const std::string opportunistic =
        compact(send(R"({"type": {"$uint64": 200}, "ifindex": 1, "op_disable": true})"));
    EXPECT_NE(opportunistic.find(R"("error":1)"), std::string::npos) << opportunistic;
    EXPECT_EQ(opportunistic.find("op_count"), std::string::npos) << opportunistic;
}

}  // namespace
