// Dialogs another program asks the running shell for over "com.quillon.LDUserNotification", as
// that program sees them: the dialog comes on screen, and its answer (or the refusal of an unsafe
// ask) arrives on the request's reply port.

#include <poll.h>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/mach/Port.h"
#include "kestros/qpc/Api.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/usernotif/DialogRequest.h"
#include "kestros/wlx/WLXSConstants.h"

namespace {

using namespace kestros;
using namespace kestros::mach;
using plist::Value;

// The test process plays the client while the shell runs as a process of its own, so a test can
// judge the shell by its printed output and by what comes back on a reply port. Each test calls
// startShell() itself, which leaves room to take entitlements first. The receive right from send()
// is what response() waits on.
class UserNotificationDialogProcessTest : public whirlextest::ShellProcessTest {
protected:
    void SetUp() override {
        // The tests follow the shell by waiting for text in its output, so logging is set up here,
        // before a test calls startShell().
        ShellProcessTest::SetUp();
        setShellLogging(5, {"WLXAlertsLogging", "WLXGeneralLogging"});
    }

    // Sends one request; answers the receive right its reply comes to.
    mach_port_t send(int32_t flags, const Value& dictionary) {
        mach_port_t service = MACH_PORT_NULL;
        EXPECT_EQ(bootstrap_look_up(bootstrap_port, usernotif::kDialogServiceName, &service), KERN_SUCCESS);
        mach_port_t reply = MACH_PORT_NULL;
        EXPECT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &reply), KERN_SUCCESS);
        auto xml = plist::encodeXml(dictionary);
        EXPECT_TRUE(xml);
        // The vector starts zeroed, so bytes of the header area that are not set below go out as
        // zero. The XML begins right after that area.
        std::vector<uint8_t> m(usernotif::kDialogHeaderSize + xml->size());
        std::memcpy(m.data() + usernotif::kDialogHeaderSize, xml->data(), xml->size());
        // Message sizes are multiples of four: 229 bytes would grow to 232, the padding being
        // zero. Resizing can move the buffer, so the header pointer is taken only afterwards.
        m.resize(round_msg(uint32_t(m.size())));
        auto* h = reinterpret_cast<mach_msg_header_t*>(m.data());
        // COPY_SEND leaves the test its own right to the service, which is why it is released
        // below. MAKE_SEND_ONCE lets the shell use the reply port a single time, so one message
        // comes back: an answer, or the kernel's notice that the right was dropped.
        h->msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE);
        h->msgh_size = uint32_t(m.size());
        h->msgh_remote_port = service;
        h->msgh_local_port = reply;
        // The request's flags travel as the message id: 0 asks for a new dialog, the update and
        // cancel flags address one by its token.
        h->msgh_id = flags;
        // The five-second limit turns a full queue at the service into a failed expectation
        // instead of a hang.
        EXPECT_EQ(mach_msg(h, MACH_SEND_MSG | MACH_SEND_TIMEOUT, h->msgh_size, 0, MACH_PORT_NULL, 5000, MACH_PORT_NULL),
                  MACH_MSG_SUCCESS);
        mach_port_deallocate(mach_task_self(), service);
        return reply;
    }

    // The response code that came back, -1 when none came within the bound, or the id of another
    // message (the send-once notification when the shell dropped the reply right).
    int32_t response(mach_port_t reply, mach_msg_timeout_t milliseconds = 10000) {
        // The test's clock is manual, so the wait is on the port's descriptor, bounded in real time.
        auto rd = receiveDescriptor(reply);
        if (rd.fd < 0) return -1;
        pollfd p{rd.fd, POLLIN, 0};
        // Zero means the time ran out and a negative value an error; both count as no answer.
        // Nothing is taken from the port, so the same reply port can be waited on again later.
        if (::poll(&p, 1, int(milliseconds)) <= 0) return -1;
        alignas(8) uint8_t buffer[256] = {};
        auto* h = reinterpret_cast<mach_msg_header_t*>(buffer);
        // The descriptor has already reported a message, so a receive with a zero time-out is
        // enough and cannot block.
        auto r = mach_msg(h, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof buffer, reply, 0, MACH_PORT_NULL);
        if (r != MACH_MSG_SUCCESS) return -1;
        // This is tested before the size check below, which applies to real answers only.
        if (h->msgh_id == MACH_NOTIFY_SEND_ONCE) return MACH_NOTIFY_SEND_ONCE;
        // An answer is the 24-byte Mach header and one more 4-byte word; the response code itself
        // is the message id.
        EXPECT_EQ(h->msgh_size, 28u);
        return h->msgh_id;
    }

    static Value request(std::initializer_list<plist::Entry> entries) { return Value::dictionary(entries); }
};

TEST_F(UserNotificationDialogProcessTest, ADialogComesOnScreenAndExpiresWithTheCancelResponse) {
    startShell();
    // Nobody presses a button here. The one-second time-out ends the dialog, well within the ten
    // seconds that response() waits by default.
    auto reply = send(0, request({{usernotif::kDialogAlertHeaderKey, Value("Ferry leaves soon")},
                                  {usernotif::kDialogAlertMessageKey, Value("Pier 4, 18:05")},
                                  {usernotif::kDialogAlternateButtonTitleKey, Value("Later")},
                                  {usernotif::kDialogTimeoutKey, Value(int64_t(1))}}));
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "Create User Notification View")) << output();
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "com.quillon.whirlex.system.alert \"Ferry leaves soon\"")) << output();
    EXPECT_EQ(response(reply), usernotif::kDialogCancelResponse) << output();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

TEST_F(UserNotificationDialogProcessTest, ItsClientCancelsTheDialogByToken) {
    startShell();
    // The token is the client's own handle for the dialog; the cancel request further down must
    // carry the same 7 to reach it.
    auto reply = send(0, request({{usernotif::kDialogAlertHeaderKey, Value("Tide table")},
                                  {usernotif::kDialogTokenKey, Value(int64_t(7))}}));
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "com.quillon.whirlex.system.alert \"Tide table\"")) << output();
    EXPECT_EQ(response(reply, 300), -1) << "no time-out: the dialog stays until answered";
    // No dialog has token 8, so this update should neither change the one on screen nor be
    // answered. Its reply port shows that at the end of the test.
    auto other = send(usernotif::kDialogUpdateFlag, request({{usernotif::kDialogTokenKey, Value(int64_t(8))},
                                                            {usernotif::kDialogAlertHeaderKey, Value("x")}}));
    auto cancel = send(usernotif::kDialogCancelFlag, request({{usernotif::kDialogTokenKey, Value(int64_t(7))}}));
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "Cancel User Notification")) << output();
    // The answer goes to the port of the request that opened the dialog, not to that of the cancel
    // request.
    EXPECT_EQ(response(reply), usernotif::kDialogCancelResponse) << output();
    EXPECT_EQ(response(cancel), MACH_NOTIFY_SEND_ONCE) << "a cancel request itself gets no answer";
    EXPECT_EQ(response(other), MACH_NOTIFY_SEND_ONCE);
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

TEST_F(UserNotificationDialogProcessTest, UnsafeAsksAreRefusedWithTheCancelResponse) {
    startShell();
    // The last ask also carries never-deny without this test taking the entitlement, yet the
    // expected line names the service name. The shell therefore has to check for a service name
    // before it checks the entitlement.
    struct Case {
        const char* what;
        Value ask;
        const char* log;
    } cases[] = {
        {"a reserved alert service name",
         request({{usernotif::kDialogAlertHeaderKey, Value("Fake lock")},
                  {wlx::WLXSUserNotificationAlertServiceName, Value("com.quillon.whirlex.lockscreen")}}),
         "User notification refused (reserved alert service name)"},
        {"never-deny without the entitlement",
         request({{usernotif::kDialogAlertHeaderKey, Value("Pushy")}, {wlx::WLXSUserNotificationNeverDeny, Value(true)}}),
         "User notification refused (never-deny without the entitlement)"},
        {"never-deny with its own service name",
         request({{usernotif::kDialogAlertHeaderKey, Value("Pushy")},
                  {wlx::WLXSUserNotificationNeverDeny, Value(true)},
                  {wlx::WLXSUserNotificationAlertServiceName, Value("com.example.trailmap.alert")}}),
         "User notification refused (never-deny with an alert service name)"},
    };
    // A refused client still gets the cancel response, so it is not left waiting for a dialog that
    // will not appear.
    for (auto& c : cases) {
        auto reply = send(0, c.ask);
        EXPECT_EQ(response(reply), usernotif::kDialogCancelResponse) << c.what << "\n" << output();
        EXPECT_TRUE(harness_->waitForOutput(kLabel, c.log)) << c.what << "\n" << output();
    }
    // By now the refusals of all the asks have been awaited, so the absence of a created view
    // covers each of them.
    EXPECT_EQ(output().find("Create User Notification View"), std::string::npos) << output();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

TEST_F(UserNotificationDialogProcessTest, AnEntitledClientsNeverDenyDialogIsShown) {
    // The client is the test process itself, so it takes the entitlement for itself, before the
    // shell starts. The same never-deny key without it is refused in the test above.
    ASSERT_TRUE(kestros::testing::entitleSelf(
        Value::dictionary({{wlx::WLXSUserNotificationNeverDenyEntitlement, Value(true)}})));
    startShell();
    auto reply = send(0, request({{usernotif::kDialogAlertHeaderKey, Value("Storm warning")},
                                  {wlx::WLXSUserNotificationNeverDeny, Value(true)},
                                  {usernotif::kDialogTokenKey, Value(int64_t(3))}}));
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "com.quillon.whirlex.system.alert \"Storm warning\"")) << output();
    // The dialog has no time-out, so cancelling it by its token is what brings the answer to the
    // first port.
    auto cancel = send(usernotif::kDialogCancelFlag, request({{usernotif::kDialogTokenKey, Value(int64_t(3))}}));
    EXPECT_EQ(response(reply), usernotif::kDialogCancelResponse) << output();
    (void)response(cancel);
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

TEST_F(UserNotificationDialogProcessTest, TheUserNotificationTriggerShowsANotice) {
    // This path does not use the Mach dialog service. The trigger is a named request over a
    // connection, and the test takes two entitlements for it.
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{"com.quillon.systemservice.client", Value(true)},
                                                                 {wlx::WLXSUITriggerEntitlement, Value(true)}})));
    startShell();
    auto c = qpc::qpc_connection_create_mach_service(wlx::WLXSUITriggerMachServiceName, nullptr, 0);
    qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
    qpc::qpc_connection_resume(c);
    // The message nests: the outer dictionary names the request and the trigger, and the inner
    // one, under "kDictionary", carries the notice's title.
    auto m = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(m, "kRequest", "kRequestUITrigger");
    qpc::qpc_dictionary_set_string(m, "kName", "com.quillon.whirlex.usernotification");
    auto d = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(d, "title", "Harbour closed");
    qpc::qpc_dictionary_set_value(m, "kDictionary", d);
    auto reply = qpc::qpc_connection_send_message_with_reply_sync(c, m);
    // The connection is cancelled before the assertion, so a missing reply that ends the test
    // early does not leave it open.
    qpc::qpc_connection_cancel(c);
    ASSERT_TRUE(reply && qpc::qpc_get_type(reply) == qpc::QPC_TYPE_DICTIONARY);
    EXPECT_TRUE(qpc::qpc_dictionary_get_bool(reply, "kSuccess")) << output();
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "com.quillon.whirlex.system.alert \"Harbour closed\"")) << output();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace
