// The routine server (demux, error replies, no-reply, context), its run-loop source and the
// platform Mach-port object.

#include <gtest/gtest.h>

#include <cstdint>

#include "kestros/dispatch/Queue.h"
#include "kestros/mach/MachPort.h"
#include "kestros/mach/Server.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::mach {
namespace {

// Drives the routine server with Mach messages that the test process sends to itself. sendRequest
// queues a request on service_ with a send-once right to reply_, serveOne receives it and hands it
// to migServeRequest with the fixture's subsystem_, and takeReply polls reply_ for the answer.
// Send, serve and take must run in that order, because the receives do not wait for a message.
// Some tests receive by hand to look at the request's rights before serving it. The last two let a
// run-loop source do the receiving, or watch MachPort objects without sending any request.
struct Buffer {
    // header() views these bytes as a mach_msg_header_t, so the array needs at least that type's
    // alignment. Its size is passed as the receive limit, which has to cover the trailer the
    // kernel appends as well as the message.
    alignas(8) uint8_t bytes[4096];
    mach_msg_header_t* header() { return reinterpret_cast<mach_msg_header_t*>(bytes); }
};

constexpr mach_msg_id_t kBase = 2000000;

class ServerTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &service_), KERN_SUCCESS);
        // MAKE_SEND adds a send right under the same name as the receive right. sendRequest needs
        // it for COPY_SEND, and MachPort::create needs it too; reply_ gets none, which the last
        // test relies on.
        ASSERT_EQ(mach_port_insert_right(mach_task_self(), service_, service_, MACH_MSG_TYPE_MAKE_SEND), KERN_SUCCESS);
        ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &reply_), KERN_SUCCESS);
        // Routine 0 doubles its int32 and reports the context; routine 1 has no stub; routine 2
        // answers MIG_NO_REPLY; routine 3 fails with 5.
        subsystem_.start = kBase;
        // The end is exclusive: ids 2000000 to 2000003 select routines 0 to 3, and 2000004 is
        // already unknown.
        subsystem_.end = kBase + 4;
        // Resizing leaves routine 1 as an empty entry, so an id inside the range can still have no
        // stub.
        subsystem_.routines.resize(4);
        subsystem_.routines[0] = {[this](mach_msg_header_t* request, mach_msg_header_t* reply) {
                                      MessageReader r(request, request->msgh_size);
                                      int32_t v = 0;
                                      // The arguments are read in wire order: the NDR record at
                                      // byte 24 comes before the integer at byte 32.
                                      r.ndr();
                                      r.int32(v);
                                      seenContext_ = migServerContext();
                                      auto* out = reinterpret_cast<uint8_t*>(reply);
                                      // 24 bytes of header, 8 of NDR record, 4 of return code and
                                      // 4 of result make 40. The zero code at offset 32 marks
                                      // success, so the result at 36 counts.
                                      reply->msgh_size = 40;
                                      int32_t code = 0, doubled = v * 2;
                                      std::memcpy(out + 24, &NDR_record, 8);
                                      std::memcpy(out + 32, &code, 4);
                                      std::memcpy(out + 36, &doubled, 4);
                                  },
                                  40};
        subsystem_.routines[2] = {[](mach_msg_header_t*, mach_msg_header_t* reply) {
                                      // Only the return code is filled in, since this reply is not
                                      // meant to be sent.
                                      reinterpret_cast<mig_reply_error_t*>(reply)->RetCode = MIG_NO_REPLY;
                                  },
                                  36};
        subsystem_.routines[3] = {[](mach_msg_header_t*, mach_msg_header_t* reply) {
                                      auto* e = reinterpret_cast<mig_reply_error_t*>(reply);
                                      e->NDR = NDR_record;
                                      e->RetCode = KERN_FAILURE;
                                  },
                                  36};
    }
    void TearDown() override {
        resetForTests();
        DeviceTest::TearDown();
    }

    void sendRequest(mach_msg_id_t id, int32_t value, mach_port_t carried = MACH_PORT_NULL) {
        // MAKE_SEND_ONCE creates a fresh reply right from reply_'s receive right for each request,
        // so requests can be queued together and each is answered separately.
        MessageWriter w(MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE), service_, reply_, id);
        // A carried port puts a descriptor count and a descriptor between the header and the NDR
        // record, so they must be written before the arguments.
        if (carried) w.body().port(carried, MACH_MSG_TYPE_MAKE_SEND);
        w.ndr().int32(value);
        std::vector<uint8_t> m = w.finish();
        ASSERT_EQ(mach_msg(reinterpret_cast<mach_msg_header_t*>(m.data()), MACH_SEND_MSG, mach_msg_size_t(m.size()), 0,
                           MACH_PORT_NULL, 0, MACH_PORT_NULL),
                  MACH_MSG_SUCCESS);
    }
    void serveOne(void* context = nullptr) {
        Buffer b;
        ASSERT_EQ(mach_msg(b.header(), MACH_RCV_MSG | MACH_RCV_TIMEOUT | kServerReceiveOptions, 0, sizeof b.bytes,
                           service_, 0, MACH_PORT_NULL),
                  MACH_MSG_SUCCESS);
        migServeRequest(subsystem_, b.header(), context);
    }
    // The timeout is zero: an empty queue gives MACH_RCV_TIMED_OUT at once, so call this only
    // after the request has been served.
    mach_msg_return_t takeReply(Buffer& b) {
        return mach_msg(b.header(), MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof b.bytes, reply_, 0, MACH_PORT_NULL);
    }

    mach_port_t service_ = MACH_PORT_NULL;
    mach_port_t reply_ = MACH_PORT_NULL;
    MigSubsystem subsystem_;
    void* seenContext_ = nullptr;
};

TEST_F(ServerTest, RoutineRunsWithItsContextAndRepliesWithIdPlus100) {
    int context = 0;
    sendRequest(kBase, 21);
    serveOne(&context);
    Buffer b;
    ASSERT_EQ(takeReply(b), MACH_MSG_SUCCESS);
    EXPECT_EQ(b.header()->msgh_id, kBase + 100);
    EXPECT_EQ(b.header()->msgh_size, 40u);
    int32_t doubled = 0;
    std::memcpy(&doubled, b.bytes + 36, 4);
    EXPECT_EQ(doubled, 42);
    EXPECT_EQ(seenContext_, &context);
    EXPECT_EQ(migServerContext(), nullptr) << "only while the routine runs";
}

TEST_F(ServerTest, UnknownIdsGetA36ByteBadIdReply) {
    // The ids lie just below the range, on the empty entry, on the exclusive end and far above it.
    // Each reply is taken before the next request, so a wrong answer cannot be mistaken for a
    // later one.
    for (mach_msg_id_t id : {kBase - 1, kBase + 1 /* no stub */, kBase + 4, kBase + 1000}) {
        sendRequest(id, 0);
        serveOne();
        Buffer b;
        ASSERT_EQ(takeReply(b), MACH_MSG_SUCCESS) << id;
        EXPECT_EQ(b.header()->msgh_id, id + 100);
        EXPECT_EQ(b.header()->msgh_size, 36u);
        EXPECT_EQ(migErrorReplyCode(b.header()), MIG_BAD_ID) << id;
        // The last four bytes are MIG_BAD_ID, -303 or 0xfffffed1, in little-endian order; the
        // eight before them are the NDR record.
        EXPECT_EQ(toHex({b.bytes + 24, 12}), "0000000001000000d1feffff");
    }
}

TEST_F(ServerTest, ReplyIdsWrapForIdsAtTheTopOfTheRange) {
    // A peer may send any id; its reply id wraps as a 32-bit word instead of overflowing.
    for (mach_msg_id_t id : {INT32_MAX, INT32_MAX - 99, -1}) {
        sendRequest(id, 0);
        serveOne();
        Buffer b;
        ASSERT_EQ(takeReply(b), MACH_MSG_SUCCESS) << id;
        EXPECT_EQ(uint32_t(b.header()->msgh_id), uint32_t(id) + 100u) << id;
        EXPECT_EQ(migErrorReplyCode(b.header()), MIG_BAD_ID) << id;
    }
}

TEST_F(ServerTest, NoReplyCodeSendsNothingAndKeepsTheReplyRight) {
    sendRequest(kBase + 2, 0);
    serveOne();
    Buffer b;
    // The empty queue shows two things. No reply was sent, and the send-once right was not
    // destroyed either, because destroying it would have queued a send-once notification on
    // reply_.
    EXPECT_EQ(takeReply(b), MACH_RCV_TIMED_OUT);
}

TEST_F(ServerTest, FailedComplexRequestHasItsRightsReleasedButIsStillAnswered) {
    mach_port_t other = MACH_PORT_NULL;
    ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &other), KERN_SUCCESS);
    sendRequest(kBase + 3, 0, other);
    Buffer req;
    ASSERT_EQ(mach_msg(req.header(), MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof req.bytes, service_, 0, MACH_PORT_NULL),
              MACH_MSG_SUCCESS);
    mach_msg_port_descriptor_t d;
    // The descriptor starts at 28, after the 24-byte header and the 4-byte descriptor count.
    std::memcpy(&d, req.bytes + 28, sizeof d);
    mach_port_type_t t = 0;
    // The name must be valid before serving; otherwise the KERN_INVALID_NAME check below would
    // pass without any right having been released.
    ASSERT_EQ(mach_port_type(mach_task_self(), d.name, &t), KERN_SUCCESS);
    migServeRequest(subsystem_, req.header());
    EXPECT_EQ(mach_port_type(mach_task_self(), d.name, &t), KERN_INVALID_NAME);
    Buffer b;
    ASSERT_EQ(takeReply(b), MACH_MSG_SUCCESS);
    EXPECT_EQ(migErrorReplyCode(b.header()), KERN_FAILURE);
}

TEST_F(ServerTest, ReplyToADeadReplyPortIsDroppedSilently) {
    sendRequest(kBase, 1);
    // The port dies while the request is still queued, so the server receives a reply right that
    // can no longer be sent to.
    ASSERT_EQ(mach_port_mod_refs(mach_task_self(), reply_, MACH_PORT_RIGHT_RECEIVE, -1), KERN_SUCCESS);
    Buffer b;
    ASSERT_EQ(mach_msg(b.header(), MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof b.bytes, service_, 0, MACH_PORT_NULL),
              MACH_MSG_SUCCESS);
    // On receipt the remote port field names the sender's reply right. It is saved now because
    // serving uses up that right.
    mach_port_t once = b.header()->msgh_remote_port;
    migServeRequest(subsystem_, b.header());
    EXPECT_FALSE(logs().contains("send error"));
    mach_port_type_t t;
    EXPECT_EQ(mach_port_type(mach_task_self(), once, &t), KERN_INVALID_NAME) << "no dead name left behind";
}

TEST_F(ServerTest, OtherSendErrorsOfAReplyAreReported) {
    // A range of one id with its own stub, so the damaged reply header stays out of the shared
    // subsystem_.
    MigSubsystem broken{kBase, kBase + 1,
                        {{[](mach_msg_header_t*, mach_msg_header_t* reply) {
                              reply->msgh_bits = 0x1f;  // no valid disposition
                              reinterpret_cast<mig_reply_error_t*>(reply)->RetCode = 0;
                          },
                          36}}};
    sendRequest(kBase, 0);
    Buffer b;
    ASSERT_EQ(mach_msg(b.header(), MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof b.bytes, service_, 0, MACH_PORT_NULL),
              MACH_MSG_SUCCESS);
    ::testing::internal::CaptureStderr();
    // Capture began after the receive, so the exact comparison below covers only what serving
    // prints, including the server name passed here.
    migServeRequest(broken, b.header(), nullptr, "<test server>");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string("<test server> mach_msg send error in reply: ") +
                       mach_error_string(MACH_SEND_INVALID_HEADER) + "\n");
}

TEST_F(ServerTest, RunLoopSourceServesRequestsOnTheLoopThread) {
    auto source = createMigServerRunLoopSource(&subsystem_, service_, 0);
    ASSERT_TRUE(source);
    EXPECT_NE(source->description().find("{port = " + std::to_string(service_) + ", subsystem = "), std::string::npos);
    EXPECT_NE(source->description().find("context = 0"), std::string::npos);
    // Equality and hash follow the subsystem, port and context, not the identity of the source
    // object.
    auto twin = createMigServerRunLoopSource(&subsystem_, service_, 0);
    EXPECT_TRUE(source->equals(*twin));
    EXPECT_EQ(source->hash(), twin->hash());

    auto loop = runloop::RunLoop::current();
    loop->addSource(source, runloop::kCommonModes);
    sendRequest(kBase, 5);
    sendRequest(kBase + 9, 0);
    // Both requests are already queued, and each pass is expected to return after handling one
    // source, so two passes serve them in order.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(loop->runInMode(runloop::kDefaultMode, 1.0, true), runloop::RunResult::HandledSource);
    Buffer b;
    ASSERT_EQ(takeReply(b), MACH_MSG_SUCCESS);
    EXPECT_EQ(b.header()->msgh_id, kBase + 100);
    ASSERT_EQ(takeReply(b), MACH_MSG_SUCCESS);
    EXPECT_EQ(migErrorReplyCode(b.header()), MIG_BAD_ID);

    // The port going away ends the source instead of leaving it on a dead descriptor.
    ASSERT_EQ(mach_port_mod_refs(mach_task_self(), service_, MACH_PORT_RIGHT_RECEIVE, -1), KERN_SUCCESS);
    loop->runInMode(runloop::kDefaultMode, 0.0, true);
    EXPECT_FALSE(source->isValid());
}

TEST_F(ServerTest, MachPortObjectTellsItsOwnerOnceWhenThePortDies) {
    auto queue = dispatch::Queue::createSerial("test.port");
    int dummy = 0;
    auto port = MachPort::create(service_, nullptr, &dummy, queue);
    ASSERT_TRUE(port);
    int calls = 0;
    void* seenInfo = nullptr;
    port->setInvalidationCallback([&](MachPort&, void* info) {
        ++calls;
        seenInfo = info;
    });
    // Our own send right lives as long as the receive right; a looked-up one dies with it.
    mach_port_t named = MACH_PORT_NULL;
    ASSERT_EQ(bootstrap_register(bootstrap_port, "test.session", &named), KERN_SUCCESS);
    mach_port_t session = MACH_PORT_NULL;
    ASSERT_EQ(bootstrap_look_up(bootstrap_port, "test.session", &session), KERN_SUCCESS);
    auto sessionPort = MachPort::create(session, nullptr, &dummy, queue);
    int sessionCalls = 0;
    sessionPort->setInvalidationCallback([&](MachPort&, void*) { ++sessionCalls; });
    // Draining first shows that a live port causes no early callback, so the count of 1 after the
    // next drain comes from the port's death.
    drain();
    EXPECT_EQ(sessionCalls, 0);
    EXPECT_TRUE(sessionPort->isValid());

    ASSERT_EQ(mach_port_mod_refs(mach_task_self(), named, MACH_PORT_RIGHT_RECEIVE, -1), KERN_SUCCESS);
    drain();
    EXPECT_EQ(sessionCalls, 1);
    EXPECT_FALSE(sessionPort->isValid());
    sessionPort->invalidate();
    EXPECT_EQ(sessionCalls, 1) << "at most once";

    // There is no drain before the check, so the callback has to run before invalidate() returns;
    // the second call must not run it again.
    port->invalidate();
    port->invalidate();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seenInfo, &dummy);
    EXPECT_EQ(MachPort::create(reply_, nullptr, nullptr, queue), nullptr) << "a receive right alone";
}

}  // namespace
}  // namespace kestros::mach
