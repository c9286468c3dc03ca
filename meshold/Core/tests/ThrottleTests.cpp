// The launch event that sets the kernel's I/O throttling, when the value cannot be read or set.
#include <gtest/gtest.h>

#include <filesystem>

#include "PrivilegedHelper.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Core/meshold_daemon.h"
#include "meshold/Util/trelvo_log.h"

namespace {

using namespace kestros::qpc;
using kestros::plist::Value;

class ThrottleFailureTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
        helper = kestros::tools::MesholdPrivilegedHelper::start();
        ASSERT_NE(helper, nullptr);
        PeerIdentity id = kestros::qpc::testing::selfIdentity();
        id.entitlements = Value::dictionary({{kestros::tools::kMesholdPrivilegedEntitlement, Value(true)}});
        kestros::qpc::testing::setNextClientIdentity(id);
    }
    void TearDown() override {
        helper->stop();
        helper.reset();
        ThreadedDeviceTest::TearDown();
    }
    std::shared_ptr<kestros::tools::MesholdPrivilegedHelper> helper;
};

TEST_F(ThrottleFailureTest, AValueThatCannotBeReadOrSetIsLogged) {
    // Something that is no value sits where the kernel keeps it: it can be neither read nor written.
    auto shared = kestros::root::path("/var/run/kestros/kernel/kern.ipc.io_policy.throttled");
    std::filesystem::create_directories(shared);
    auto event = qpc_dictionary_create();
    qpc_dictionary_set_uint64(event, "_State", 3);
    op_policy_init(event);
    EXPECT_TRUE(logs().contains("op_policy_init sysctlbyname kern.ipc.io_policy.throttled read failed: [21] Is a directory"));
    // The current value counts as -1, so the helper is asked all the same, and fails.
    EXPECT_EQ(helper->requestsHandled(), 1u);
    EXPECT_TRUE(logs().contains("op_policy_init sysctlbyname kern.ipc.io_policy.throttled to 1 failed: [5] Input/output error"));
}

}  // namespace
