// The security task of a peer, made from its connection's audit token: the entitlements of the
// code the peer runs, and nothing for a process that is not there.
#include <gtest/gtest.h>

#include "kestros/qpc/Api.h"
#include "kestros/qpc/SecurityTask.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::qpc {
namespace {

// Plays both ends of a connection inside the test process and looks the peer up by its audit
// token. A test gives the next client a made-up identity, sends one empty message so that the
// listener's handler captures the peer, then reads the peer's token and asks for its task. The
// token's words 5, 6 and 7 hold the pid and the high and low halves of the start time. The last
// test leaves the connection out and builds its tokens by hand.
class SecurityTaskTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        testing::useInProcessTransport(true);
    }
};

TEST_F(SecurityTaskTest, APeersTaskAnswersItsEntitlementsFromItsAuditToken) {
    auto listener = qpc_connection_create_mach_service("com.quillon.tasktest", dispatch::Queue::main(),
                                                       QPC_CONNECTION_MACH_SERVICE_LISTENER);
    ASSERT_TRUE(listener);
    qpc_connection_t peer;
    qpc_connection_set_event_handler(listener, [&](qpc_object_t event) {
        // The handler stores into a local of the test by reference, so events that are not a new
        // connection must leave it alone.
        if (qpc_get_type(event) != QPC_TYPE_CONNECTION) return;
        peer = event;
        qpc_connection_set_event_handler(peer, [](qpc_object_t) {});
        qpc_connection_resume(peer);
    });
    qpc_connection_resume(listener);

    auto identity = testing::selfIdentity();
    identity.pid = 4900;
    identity.startTime = 31;
    identity.entitlements = plist::Value::dictionary({{"com.quillon.example-right", plist::Value(true)},
                                                      {"com.quillon.example-name", plist::Value("Fenwick")}});
    // Set before the client is created, so that its connection carries pid 4900 and these
    // entitlements instead of the test process's own.
    testing::setNextClientIdentity(identity);
    auto client = qpc_connection_create_mach_service("com.quillon.tasktest", dispatch::Queue::main(), 0);
    qpc_connection_set_event_handler(client, [](qpc_object_t) {});
    qpc_connection_resume(client);
    qpc_connection_send_message(client, qpc_dictionary_create());
    // Both handlers are on the main queue, so peer is set only once the queue has been drained.
    drain();
    ASSERT_TRUE(peer);

    AuditToken token{};
    qpc_connection_get_audit_token(peer, &token);
    auto task = SecurityTask::createWithAuditToken(token);
    ASSERT_TRUE(task);
    auto right = task->copyValueForEntitlement("com.quillon.example-right");
    EXPECT_EQ(qpc_get_type(right), QPC_TYPE_BOOL);
    EXPECT_TRUE(qpc_bool_get_value(right));
    EXPECT_STREQ(qpc_string_get_string_ptr(task->copyValueForEntitlement("com.quillon.example-name")), "Fenwick");
    EXPECT_FALSE(task->copyValueForEntitlement("com.quillon.other"));

    // Another pid version of that pid is another process.
    token[7] = 32;
    EXPECT_FALSE(SecurityTask::createWithAuditToken(token));

    qpc_connection_cancel(client);
    qpc_connection_cancel(listener);
    // Lets the events of the two cancels arrive while peer, which the listener's handler refers
    // to, still exists.
    drain();
}

// The token carries the whole start time (its high half in word 6): a process of that pid whose
// start time shares only the low half is another process.
TEST_F(SecurityTaskTest, TheWholeStartTimeNamesTheProcess) {
    auto listener = qpc_connection_create_mach_service("com.quillon.tasktest", dispatch::Queue::main(),
                                                       QPC_CONNECTION_MACH_SERVICE_LISTENER);
    ASSERT_TRUE(listener);
    qpc_connection_t peer;
    qpc_connection_set_event_handler(listener, [&](qpc_object_t event) {
        if (qpc_get_type(event) != QPC_TYPE_CONNECTION) return;
        peer = event;
        qpc_connection_set_event_handler(peer, [](qpc_object_t) {});
        qpc_connection_resume(peer);
    });
    qpc_connection_resume(listener);
    auto identity = testing::selfIdentity();
    identity.pid = 4901;
    // Needs both halves: 3 * 2^32 + 31 = 12884901919, which the token splits into 3 and 31. The
    // cast comes first because shifting a 32-bit int by 32 is undefined.
    identity.startTime = (uint64_t(3) << 32) | 31;
    identity.entitlements = plist::Value::dictionary({{"com.quillon.example-right", plist::Value(true)}});
    testing::setNextClientIdentity(identity);
    auto client = qpc_connection_create_mach_service("com.quillon.tasktest", dispatch::Queue::main(), 0);
    qpc_connection_set_event_handler(client, [](qpc_object_t) {});
    qpc_connection_resume(client);
    qpc_connection_send_message(client, qpc_dictionary_create());
    drain();
    ASSERT_TRUE(peer);
    AuditToken token{};
    qpc_connection_get_audit_token(peer, &token);
    EXPECT_EQ(token[6], 3u);
    EXPECT_EQ(token[7], 31u);
    auto task = SecurityTask::createWithAuditToken(token);
    ASSERT_TRUE(task);
    EXPECT_TRUE(task->copyValueForEntitlement("com.quillon.example-right"));
    // Now names the start time 2 * 2^32 + 31, with pid and low half unchanged.
    token[6] = 2;
    EXPECT_FALSE(SecurityTask::createWithAuditToken(token)) << "the same low half, another process";
    qpc_connection_cancel(client);
    qpc_connection_cancel(listener);
    drain();
}

TEST_F(SecurityTaskTest, AProcessThatIsNotThereHasNoTask) {
    // Undoes the choice made in SetUp, so no made-up client identity is involved in the lookup.
    testing::useInProcessTransport(false);
    AuditToken token{};
    // Far above the largest pid Linux hands out (2^22), so no running process can have it by
    // chance.
    token[5] = 0x7FFFFFF0;
    EXPECT_FALSE(SecurityTask::createWithAuditToken(token));
    // Zero is not the pid of a process that can be asked about; calls such as kill() take it to
    // mean the caller's own group.
    token[5] = 0;
    EXPECT_FALSE(SecurityTask::createWithAuditToken(token));
}

}  // namespace
}  // namespace kestros::qpc
