// Ports over sockets: rights, request/reply, dead names, out-of-line data, time-outs, bootstrap,
// and the cross-process cases (trailer pid and start time, a reused pid, a server that dies
// holding a reply right).

#include <fcntl.h>
#include <linux/sched.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "kestros/dispatch/Queue.h"
#include "kestros/launch/CheckIn.h"
#include "kestros/mach/Port.h"
#include "kestros/mach/Server.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace kestros::mach {
namespace {

// Asks for a trailer that includes the audit token. It follows the message in the receive buffer
// and takes 52 bytes there, which the buffer must have to spare.
constexpr mach_msg_option_t kAudit =
    MACH_RCV_TRAILER_TYPE(MACH_MSG_TRAILER_FORMAT_0) | MACH_RCV_TRAILER_ELEMENTS(MACH_RCV_TRAILER_AUDIT);

// Aligned so that the bytes can be viewed as a message header. The contents are not initialised,
// so they mean something only after a receive has filled them.
struct Buffer {
    alignas(8) uint8_t bytes[8192];
    mach_msg_header_t* header() { return reinterpret_cast<mach_msg_header_t*>(bytes); }
};

// Wraps the bootstrap and port calls the tests share. The helpers check with EXPECT, so a failure
// is reported but the test goes on with whatever name it got, null if the call stored nothing.
class PortTest : public testing::DeviceTest {
protected:
    void TearDown() override {
        // Ports are reset while the base fixture is still up, and no port or registered name is
        // left for the next test.
        resetForTests();
        DeviceTest::TearDown();
    }

    mach_port_t registerService(const char* name) {
        mach_port_t port = MACH_PORT_NULL;
        EXPECT_EQ(bootstrap_register(bootstrap_port, name, &port), KERN_SUCCESS);
        return port;
    }
    mach_port_t lookUp(const char* name) {
        mach_port_t port = MACH_PORT_NULL;
        EXPECT_EQ(bootstrap_look_up(bootstrap_port, name, &port), KERN_SUCCESS);
        return port;
    }
    // Yields the receive right only. A test that sends to such a port with copy-send must first
    // insert a send right; a send-once right for a reply can be made from the receive right
    // directly.
    mach_port_t newPort() {
        mach_port_t port = MACH_PORT_NULL;
        EXPECT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &port), KERN_SUCCESS);
        return port;
    }
    // Expects the name to exist. Tests for a name that must be gone call mach_port_type themselves
    // and look for KERN_INVALID_NAME.
    mach_port_type_t typeOf(mach_port_t name) {
        mach_port_type_t t = 0;
        EXPECT_EQ(mach_port_type(mach_task_self(), name, &t), KERN_SUCCESS);
        return t;
    }
    // A simple message: header, NDR, one int32.
    static std::vector<uint8_t> simple(mach_port_t dest, mach_msg_type_name_t destDisp, mach_port_t reply,
                                       mach_msg_id_t id, int32_t value) {
        // A reply port is passed as make-send-once, so the receiver gets a right for one answer.
        // With no reply port the local disposition must be 0 as well. The whole message is 36
        // bytes: 24 header, 8 NDR, 4 value.
        MessageWriter w(MACH_MSGH_BITS(destDisp, reply ? MACH_MSG_TYPE_MAKE_SEND_ONCE : 0), dest, reply, id);
        w.ndr().int32(value);
        return w.finish();
    }
    // Takes its own copy, because mach_msg wants a writable header. The time-out of 0 counts only
    // when the caller adds MACH_SEND_TIMEOUT; otherwise the send may wait.
    static mach_msg_return_t send(std::vector<uint8_t> m, mach_msg_option_t extra = 0) {
        return mach_msg(reinterpret_cast<mach_msg_header_t*>(m.data()), MACH_SEND_MSG | extra,
                        mach_msg_size_t(m.size()), 0, MACH_PORT_NULL, 0, MACH_PORT_NULL);
    }
    // Returns at once. MACH_RCV_TIMED_OUT therefore means that nothing is queued, which many tests
    // use as proof that no message came.
    static mach_msg_return_t receiveNow(mach_port_t port, Buffer& b, mach_msg_option_t extra = 0) {
        return mach_msg(b.header(), MACH_RCV_MSG | MACH_RCV_TIMEOUT | extra, 0, sizeof b.bytes, port, 0,
                        MACH_PORT_NULL);
    }
};

TEST_F(PortTest, LookUpOfUnknownNameIsUnknownService) {
    // Starts as a non-null value to show that a failed look-up overwrites it with MACH_PORT_NULL.
    mach_port_t port = 7;
    EXPECT_EQ(bootstrap_look_up(bootstrap_port, "test.nobody", &port), BOOTSTRAP_UNKNOWN_SERVICE);
    EXPECT_EQ(port, MACH_PORT_NULL);
}

TEST_F(PortTest, SecondRegistrationOfANameIsRefused) {
    registerService("test.once");
    mach_port_t again = MACH_PORT_NULL;
    // The name was taken through bootstrap_register and is refused to bootstrap_check_in, so both
    // calls guard the same set of names.
    EXPECT_EQ(bootstrap_check_in(bootstrap_port, "test.once", &again), BOOTSTRAP_SERVICE_ACTIVE);
}

TEST_F(PortTest, CheckInUsesTheSocketTheLauncherHandedOver) {
    // What the launcher does: bind the name, listen, and name the descriptor in the environment.
    std::string address = launch::serviceAddress(launch::ServiceKind::Mach, "test.handed");
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, address.data(), address.size());
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    // The address length is given exactly, as the offset of the path plus the size of the name, so
    // no terminating NUL or trailing zeros become part of the bound name.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), socklen_t(offsetof(sockaddr_un, sun_path) + address.size())), 0);
    ASSERT_EQ(::listen(fd, 16), 0);
    // Nobody has checked in yet, but the socket is listening, so the connection and the message
    // can wait in it.
    mach_port_t early = lookUp("test.handed");  // a client that came before the job checked in
    ASSERT_EQ(send(simple(early, MACH_MSG_TYPE_COPY_SEND, 0, 1776, 0)), MACH_MSG_SUCCESS);
    // Each entry has the form kind:name=descriptor, here mach:test.handed= and the number of the
    // listening socket.
    std::string env = "mach:test.handed=" + std::to_string(fd);
    ::setenv("KESTROS_LISTEN_FDS", env.c_str(), 1);
    // Reset after setting the variable and again after removing it, so that neither this check-in
    // nor a later test works with remembered descriptors.
    launch::resetForTests();
    mach_port_t service = MACH_PORT_NULL;
    EXPECT_EQ(bootstrap_check_in(bootstrap_port, "test.handed", &service), KERN_SUCCESS);
    ::unsetenv("KESTROS_LISTEN_FDS");
    launch::resetForTests();
    Buffer b;
    // The message was sent before the check-in. Its arrival proves that the service took over the
    // handed socket and did not bind a new one.
    ASSERT_EQ(receiveNow(service, b), MACH_MSG_SUCCESS);
    EXPECT_EQ(b.header()->msgh_id, 1776);
}

TEST_F(PortTest, RequestAndReplyBetweenTwoThreadsCarryTheSenderPid) {
    mach_port_t service = registerService("test.echo");
    // Written on the server thread and read here, after the join.
    std::atomic<uint32_t> seenPid{0};
    std::thread server([&] {
        Buffer b;
        ASSERT_EQ(mach_msg(b.header(), MACH_RCV_MSG | kAudit, 0, sizeof b.bytes, service, 0, MACH_PORT_NULL),
                  MACH_MSG_SUCCESS);
        seenPid = audit_token_to_pid(auditTokenFromTrailer(b.header(), sizeof b.bytes));
        const mach_msg_header_t& h = *b.header();
        // Port fields change sides on the way: what the client named as its local reply port
        // arrives as the remote port with a send-once right, and the local port is the service
        // itself.
        EXPECT_EQ(MACH_MSGH_BITS_REMOTE(h.msgh_bits), MACH_MSG_TYPE_PORT_SEND_ONCE);
        EXPECT_EQ(h.msgh_local_port, service);
        MessageReader r(b.bytes, sizeof b.bytes);
        int32_t v = 0;
        ASSERT_TRUE(r.ndr() && r.int32(v));
        // The received disposition is used again for the answer. The value for a received
        // send-once right is the same as for moving one, so this hands the right back and uses it
        // up.
        MessageWriter w(MACH_MSGH_BITS_REMOTE(h.msgh_bits), h.msgh_remote_port, 0, h.msgh_id + 100);
        w.ndr().int32(0).int32(v * 2);
        auto reply = w.finish();
        EXPECT_EQ(send(reply), MACH_MSG_SUCCESS);
    });
    mach_port_t session = lookUp("test.echo");
    // No reply port is given, since migCall puts in its own and sets the local disposition.
    auto request = simple(session, MACH_MSG_TYPE_COPY_SEND, 0, 500, 21);
    Buffer reply;
    ASSERT_EQ(migCall(reinterpret_cast<mach_msg_header_t*>(request.data()), mach_msg_size_t(request.size()),
                      reply.header(), sizeof reply.bytes),
              KERN_SUCCESS);
    server.join();
    EXPECT_EQ(reply.header()->msgh_id, 600);
    // 24 header, 8 NDR and two integers: the return code first, then the doubled value, 42 for 21.
    EXPECT_EQ(reply.header()->msgh_size, 40u);
    MessageReader r(reply.bytes, sizeof reply.bytes);
    int32_t code = -1, value = 0;
    ASSERT_TRUE(r.ndr() && r.int32(code) && r.int32(value));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(value, 42);
    // Both threads belong to this process, so the trailer must show its own pid.
    EXPECT_EQ(seenPid.load(), uint32_t(getpid()));
}

TEST_F(PortTest, ReceiverGoneTurnsTheSendRightIntoADeadNameAndFiresTheWatch) {
    mach_port_t service = registerService("test.dying");
    mach_port_t session = lookUp("test.dying");
    EXPECT_EQ(typeOf(session), MACH_PORT_TYPE_SEND);
    int fired = 0;
    auto queue = dispatch::Queue::createSerial("test.watch");
    // The watch is made while the receiver is alive, so draining at this point must not call the
    // handler.
    auto watch = DeadNameSource::create(session, queue, [&] { ++fired; });
    ASSERT_TRUE(watch);
    drain();
    EXPECT_EQ(fired, 0);

    // Taking away the only receive reference destroys the port while the client still holds its
    // send right.
    ASSERT_EQ(mach_port_mod_refs(mach_task_self(), service, MACH_PORT_RIGHT_RECEIVE, -1), KERN_SUCCESS);
    drain();
    EXPECT_EQ(fired, 1);
    // The name does not vanish from the holder's table but changes its type, so a number still in
    // use is not given to another port before its holder lets go.
    EXPECT_EQ(typeOf(session), MACH_PORT_TYPE_DEAD_NAME);
    EXPECT_EQ(send(simple(session, MACH_MSG_TYPE_COPY_SEND, 0, 1, 0)), MACH_SEND_INVALID_DEST);
    drain();
    EXPECT_EQ(fired, 1) << "fires once";
    // A dead name still needs its release; only after that is the name unknown.
    EXPECT_EQ(mach_port_deallocate(mach_task_self(), session), KERN_SUCCESS);
    mach_port_type_t t;
    EXPECT_EQ(mach_port_type(mach_task_self(), session, &t), KERN_INVALID_NAME);
}

TEST_F(PortTest, SendOnceRightDroppedUnusedSendsNotification71) {
    mach_port_t service = registerService("test.drop");
    mach_port_t session = lookUp("test.drop");
    mach_port_t replyPort = newPort();
    // The reply port travels along, and the service receives a send-once right to it.
    ASSERT_EQ(send(simple(session, MACH_MSG_TYPE_COPY_SEND, replyPort, 7, 0)), MACH_MSG_SUCCESS);
    Buffer req;
    ASSERT_EQ(receiveNow(service, req), MACH_MSG_SUCCESS);
    mach_port_t once = req.header()->msgh_remote_port;
    EXPECT_EQ(typeOf(once), MACH_PORT_TYPE_SEND_ONCE);

    Buffer reply;
    // As long as the right is merely held, the client sees nothing. This rules out a notification
    // that was sent too early.
    EXPECT_EQ(receiveNow(replyPort, reply), MACH_RCV_TIMED_OUT);
    // Released without having been used. Whoever waits on the reply port would otherwise wait for
    // ever, so a notification takes the place of the reply.
    ASSERT_EQ(mach_port_deallocate(mach_task_self(), once), KERN_SUCCESS);
    ASSERT_EQ(receiveNow(replyPort, reply), MACH_MSG_SUCCESS);
    EXPECT_EQ(reply.header()->msgh_id, MACH_NOTIFY_SEND_ONCE);
    // The local port says which reply port lost its right. migCall recognises this message by its
    // id and reports MIG_SERVER_DIED.
    EXPECT_EQ(reply.header()->msgh_local_port, replyPort);
}

TEST_F(PortTest, WatchOnASendOnceRightFiresWhenTheReplyPortGoesAway) {
    mach_port_t service = registerService("test.watch.once");
    mach_port_t session = lookUp("test.watch.once");
    mach_port_t replyPort = newPort();
    ASSERT_EQ(send(simple(session, MACH_MSG_TYPE_COPY_SEND, replyPort, 7, 0)), MACH_MSG_SUCCESS);
    Buffer req;
    ASSERT_EQ(receiveNow(service, req), MACH_MSG_SUCCESS);
    mach_port_t once = req.header()->msgh_remote_port;
    int fired = 0;
    // The opposite view of the previous case: here the server holds the reply right and wants to
    // learn that the client has stopped waiting.
    auto watch = DeadNameSource::create(once, dispatch::Queue::createSerial("test.watch"), [&] { ++fired; });
    ASSERT_TRUE(watch);
    drain();
    EXPECT_EQ(fired, 0);
    // The client gives up its reply port before any answer was sent.
    ASSERT_EQ(mach_port_mod_refs(mach_task_self(), replyPort, MACH_PORT_RIGHT_RECEIVE, -1), KERN_SUCCESS);
    drain();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(typeOf(once), MACH_PORT_TYPE_DEAD_NAME);
}

TEST_F(PortTest, UsedSendOnceRightDoesNotNotify) {
    mach_port_t port = newPort();
    mach_port_t replyPort = newPort();
    // Name and right are the same number: the send right joins the receive right under one name,
    // so the test can send to itself.
    ASSERT_EQ(mach_port_insert_right(mach_task_self(), port, port, MACH_MSG_TYPE_MAKE_SEND), KERN_SUCCESS);
    ASSERT_EQ(send(simple(port, MACH_MSG_TYPE_COPY_SEND, replyPort, 7, 0)), MACH_MSG_SUCCESS);
    Buffer req;
    ASSERT_EQ(receiveNow(port, req), MACH_MSG_SUCCESS);
    // Moving the right uses it up with this one message, which is why the name is unknown straight
    // afterwards.
    ASSERT_EQ(send(simple(req.header()->msgh_remote_port, MACH_MSG_TYPE_MOVE_SEND_ONCE, 0, 107, 1)), MACH_MSG_SUCCESS);
    mach_port_type_t t;
    EXPECT_EQ(mach_port_type(mach_task_self(), req.header()->msgh_remote_port, &t), KERN_INVALID_NAME)
        << "a moved send-once right leaves the table";
    Buffer reply;
    ASSERT_EQ(receiveNow(replyPort, reply), MACH_MSG_SUCCESS);
    EXPECT_EQ(reply.header()->msgh_id, 107);
    // After the real reply nothing more may follow. A notification here could be taken for the
    // answer to the next call on this port.
    EXPECT_EQ(receiveNow(replyPort, reply), MACH_RCV_TIMED_OUT);
}

TEST_F(PortTest, OutOfLineDataRoundTripsIntoARegionOwnedUntilDeallocated) {
    mach_port_t port = newPort();
    ASSERT_EQ(mach_port_insert_right(mach_task_self(), port, port, MACH_MSG_TYPE_MAKE_SEND), KERN_SUCCESS);
    // Nothing, a few bytes, an amount the receive buffer could hold, and one far above its 8192
    // bytes. The last can arrive only because the data does not pass through that buffer.
    for (size_t size : {size_t(0), size_t(5), size_t(3000), size_t(200000)}) {
        std::vector<uint8_t> data(size);
        // The pattern wraps at 256 and repeats only after 256 bytes, so shifted or swapped data
        // would show: index 36 gives 253 and index 37 gives 4.
        for (size_t i = 0; i < size; ++i) data[i] = uint8_t(i * 7 + 1);
        vm_address_t src = vmAllocateCopy(data.data(), size);
        MessageWriter w(MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0), port, 0, 8625299);
        w.body().ool(src, mach_msg_size_t(size), /*deallocate=*/true).ndr().int32(int32_t(size));
        ASSERT_EQ(send(w.finish()), MACH_MSG_SUCCESS) << size;
        EXPECT_EQ(vmPointer(src), nullptr) << "sent with deallocate";
        Buffer b;
        ASSERT_EQ(receiveNow(port, b), MACH_MSG_SUCCESS) << size;
        // The same for each size: 24 header, 4 count, 12 descriptor, 8 NDR and 4 for the integer.
        // Only the descriptor tells how much data came.
        EXPECT_EQ(b.header()->msgh_size, 52u);
        MessageReader r(b.bytes, sizeof b.bytes);
        uint32_t count = 0;
        mach_msg_ool_descriptor_t d{};
        int32_t n = -1;
        ASSERT_TRUE(r.body(count) && r.ool(d) && r.ndr() && r.int32(n));
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(d.size, size);
        EXPECT_EQ(size_t(n), size);
        // With no bytes there is no region to compare or to free.
        if (size == 0) continue;
        ASSERT_NE(vmPointer(d.address), nullptr);
        EXPECT_EQ(std::vector<uint8_t>(vmPointer(d.address), vmPointer(d.address) + d.size), data) << size;
        // The received region belongs to the receiver, and it stays until released here. The
        // sender's own region went with the send, so the two are freed independently.
        EXPECT_EQ(vm_deallocate(mach_task_self(), d.address, d.size), KERN_SUCCESS);
        EXPECT_EQ(vmPointer(d.address), nullptr);
    }
}

TEST_F(PortTest, SendRightInAPortDescriptorReachesTheOriginalPort) {
    mach_port_t service = registerService("test.checkin");
    mach_port_t session = lookUp("test.checkin");
    mach_port_t client = newPort();
    // Copy-send needs an existing send right to copy, and a new port has only its receive right.
    ASSERT_EQ(mach_port_insert_right(mach_task_self(), client, client, MACH_MSG_TYPE_MAKE_SEND), KERN_SUCCESS);
    MessageWriter w(MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0), session, 0, 4792174);
    w.body().port(client, MACH_MSG_TYPE_COPY_SEND);
    ASSERT_EQ(send(w.finish()), MACH_MSG_SUCCESS);
    Buffer b;
    ASSERT_EQ(receiveNow(service, b), MACH_MSG_SUCCESS);
    EXPECT_EQ(b.header()->msgh_size, 40u);
    MessageReader r(b.bytes, sizeof b.bytes);
    uint32_t count = 0;
    mach_msg_port_descriptor_t d{};
    ASSERT_TRUE(r.body(count) && r.port(d));
    // The sender's copy-send is an instruction; the receiver sees the right that came of it, a
    // plain send right.
    EXPECT_EQ(d.disposition(), MACH_MSG_TYPE_PORT_SEND);
    EXPECT_EQ(typeOf(d.name), MACH_PORT_TYPE_SEND);
    // Using the received name is the real test: the message must turn up at the client's port,
    // which shows that the right leads to the original port and not to a new one.
    ASSERT_EQ(send(simple(d.name, MACH_MSG_TYPE_COPY_SEND, 0, 33, 9)), MACH_MSG_SUCCESS);
    Buffer got;
    ASSERT_EQ(receiveNow(client, got), MACH_MSG_SUCCESS);
    EXPECT_EQ(got.header()->msgh_id, 33);
}

TEST_F(PortTest, FullQueueTimesOutASendWithTimeOutZero) {
    mach_port_t port = newPort();
    // The smallest limit, so that the queue fills after few messages.
    mach_port_limits_t limits{1};
    ASSERT_EQ(mach_port_set_attributes(mach_task_self(), port, MACH_PORT_LIMITS_INFO,
                                       reinterpret_cast<mach_port_info_t>(&limits), MACH_PORT_LIMITS_INFO_COUNT),
              KERN_SUCCESS);
    ASSERT_EQ(mach_port_insert_right(mach_task_self(), port, port, MACH_MSG_TYPE_MAKE_SEND), KERN_SUCCESS);
    int sent = 0;
    mach_msg_return_t r = MACH_MSG_SUCCESS;
    // The cap of 256 ends the loop even if the queue never fills. Each message holds its own
    // number, which the receiving loop below compares.
    while (sent < 256 && (r = send(simple(port, MACH_MSG_TYPE_COPY_SEND, 0, 1, sent), MACH_SEND_TIMEOUT)) ==
                             MACH_MSG_SUCCESS)
        ++sent;
    EXPECT_EQ(r, MACH_SEND_TIMED_OUT);
    EXPECT_GE(sent, 1);
    // A loose bound on purpose: the limit need not be met exactly, but far fewer messages than the
    // cap must fit.
    EXPECT_LT(sent, 64) << "the queue is bounded near its limit";
    // A send with a time-out under the manual clock does not wait either.
    EXPECT_EQ(send(simple(port, MACH_MSG_TYPE_COPY_SEND, 0, 1, 0), MACH_SEND_TIMEOUT), MACH_SEND_TIMED_OUT);
    Buffer b;
    // Reads back just as many as were accepted. The numbers 0 to sent - 1 in sequence show that
    // nothing was lost or overtaken.
    for (int i = 0; i < sent; ++i) {
        ASSERT_EQ(receiveNow(port, b), MACH_MSG_SUCCESS);
        MessageReader rd(b.bytes, sizeof b.bytes);
        int32_t v = -1;
        ASSERT_TRUE(rd.ndr() && rd.int32(v));
        EXPECT_EQ(v, i) << "in order";
    }
    // With the queue emptied, the same send that was refused above goes through.
    EXPECT_EQ(send(simple(port, MACH_MSG_TYPE_COPY_SEND, 0, 1, 0), MACH_SEND_TIMEOUT), MACH_MSG_SUCCESS);
}

TEST_F(PortTest, ReceiveWithTimeOutOnTheManualClockDoesNotWait) {
    mach_port_t port = newPort();
    Buffer b;
    auto before = clock().monotonicNanoseconds();
    // A wait of 5000 ms is asked for, yet the call returns at once and the clock has not moved. A
    // receive that really slept would hang a test whose time advances only by hand.
    EXPECT_EQ(mach_msg(b.header(), MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof b.bytes, port, 5000, MACH_PORT_NULL),
              MACH_RCV_TIMED_OUT);
    EXPECT_EQ(clock().monotonicNanoseconds(), before);
    // No time-out is given, so an unknown name must fail by itself and not turn into an endless
    // wait.
    EXPECT_EQ(mach_msg(b.header(), MACH_RCV_MSG, 0, sizeof b.bytes, 0x7777, 0, MACH_PORT_NULL), MACH_RCV_INVALID_NAME);
}

TEST_F(PortTest, TooSmallBufferKeepsTheMessageWithReceiveLarge) {
    mach_port_t port = newPort();
    ASSERT_EQ(mach_port_insert_right(mach_task_self(), port, port, MACH_MSG_TYPE_MAKE_SEND), KERN_SUCCESS);
    ASSERT_EQ(send(simple(port, MACH_MSG_TYPE_COPY_SEND, 0, 5, 1)), MACH_MSG_SUCCESS);
    Buffer b;
    // 40 bytes would hold the 36-byte message but not its trailer. With MACH_RCV_LARGE nothing is
    // taken from the queue and msgh_size reports the need: 88 bytes.
    EXPECT_EQ(mach_msg(b.header(), MACH_RCV_MSG | MACH_RCV_TIMEOUT | MACH_RCV_LARGE | kAudit, 0, 40, port, 0,
                       MACH_PORT_NULL),
              MACH_RCV_TOO_LARGE);
    EXPECT_EQ(b.header()->msgh_size, 36u + 52u) << "message and trailer";
    // The message is still there for a second try with a larger buffer. The port sources in
    // Server.cpp rely on this when they grow theirs.
    ASSERT_EQ(receiveNow(port, b, kAudit), MACH_MSG_SUCCESS);
    EXPECT_EQ(b.header()->msgh_id, 5);
    // Without MACH_RCV_LARGE the message is lost.
    ASSERT_EQ(send(simple(port, MACH_MSG_TYPE_COPY_SEND, 0, 6, 1)), MACH_MSG_SUCCESS);
    EXPECT_EQ(mach_msg(b.header(), MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, 24, port, 0, MACH_PORT_NULL), MACH_RCV_TOO_LARGE);
    EXPECT_EQ(receiveNow(port, b), MACH_RCV_TIMED_OUT);
}

TEST_F(PortTest, MalformedDatagramsAreDroppedAndLoggedOnce) {
    mach_port_t service = registerService("test.garbage");
    std::string address = launch::serviceAddress(launch::ServiceKind::Mach, "test.garbage");
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, address.data(), address.size());
    // A raw socket, because mach_msg would not send such datagrams. The packet type keeps
    // boundaries, so each vector below arrives as one unit.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), socklen_t(offsetof(sockaddr_un, sun_path) + address.size())), 0);
    // In order: shorter than the prefix, wrong magic, a size that does not fit, and a descriptor
    // count that does not fit. The prefix is six words; the second is the message size and the
    // third the descriptor count.
    const std::vector<std::vector<uint8_t>> bad = {
        {1, 2, 3},
        std::vector<uint8_t>(64, 0xff),
        [] {  // good magic, message size beyond the datagram
            std::vector<uint8_t> d(24 + 24, 0);
            uint32_t words[6] = {0x31434d4b, 4096, 0, 0, 0, 0};
            std::memcpy(d.data(), words, sizeof words);
            return d;
        }(),
        [] {  // good magic, claims a descriptor that did not come
            std::vector<uint8_t> d(24 + 24, 0);
            uint32_t words[6] = {0x31434d4b, 24, 1, 0, 0, 0};
            std::memcpy(d.data(), words, sizeof words);
            return d;
        }(),
    };
    for (const auto& d : bad) ASSERT_EQ(::send(fd, d.data(), d.size(), 0), ssize_t(d.size()));
    ::close(fd);
    Buffer b;
    // One receive passes over all four and still reports an empty queue, not an error the service
    // would have to handle.
    EXPECT_EQ(receiveNow(service, b), MACH_RCV_TIMED_OUT);
    // Four bad datagrams, one log entry: a misbehaving client cannot flood the log.
    EXPECT_EQ(logs().count("malformed"), 1u);
    // The port has to survive the garbage: a proper client that connects afterwards is served as
    // usual.
    mach_port_t session = lookUp("test.garbage");
    ASSERT_EQ(send(simple(session, MACH_MSG_TYPE_COPY_SEND, 0, 9, 0)), MACH_MSG_SUCCESS);
    ASSERT_EQ(receiveNow(service, b), MACH_MSG_SUCCESS);
    EXPECT_EQ(b.header()->msgh_id, 9);
}

// ---- across processes ----------------------------------------------------------------------

// Waits (bounded) for one byte on a pipe.
bool waitByte(int fd) {
    pollfd p{fd, POLLIN, 0};
    // Up to 20 seconds, so a stuck child fails the test and does not hang it.
    if (::poll(&p, 1, 20000) != 1) return false;
    char c;
    // When the other end closes without writing, poll also returns and read gives 0. That counts
    // as failure, so a child that died early is not taken for a ready one.
    return ::read(fd, &c, 1) == 1;
}

TEST_F(PortTest, TrailerCarriesThePidOfAChildProcessSender) {
    mach_port_t service = registerService("test.fork.client");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it does not run the test framework's or the fixture's
    // clean-up. Its exit code tells which step failed: 1 for the look-up, 2 for the send.
    if (child == 0) {
        mach_port_t session = MACH_PORT_NULL;
        int rc = bootstrap_look_up(bootstrap_port, "test.fork.client", &session) != KERN_SUCCESS ? 1 : 0;
        if (!rc) rc = send(simple(session, MACH_MSG_TYPE_COPY_SEND, 0, 77, 1)) ? 2 : 0;
        ::_exit(rc);
    }
    int status = 0;
    // The sender has ended and been reaped before the message is read, so message and pid must
    // come from what was queued and not from a live process.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    Buffer b;
    ASSERT_EQ(receiveNow(service, b, kAudit), MACH_MSG_SUCCESS);
    EXPECT_EQ(b.header()->msgh_id, 77);
    audit_token_t token = auditTokenFromTrailer(b.header(), sizeof b.bytes);
    EXPECT_EQ(audit_token_to_pid(token), uint32_t(child));
    // Word 1 is the effective user id, which the child shares with this process.
    EXPECT_EQ(token.val[1], uint32_t(geteuid()));
}

// The trailer names the sender by pid and the start time it has while it runs, which a server
// hands on to identify it (against a reused pid).
TEST_F(PortTest, TrailerCarriesTheStartTimeOfTheSender) {
    mach_port_t service = registerService("test.start.time");
    ASSERT_EQ(send(simple(lookUp("test.start.time"), MACH_MSG_TYPE_COPY_SEND, 0, 78, 1)), MACH_MSG_SUCCESS);
    Buffer b;
    ASSERT_EQ(receiveNow(service, b, kAudit), MACH_MSG_SUCCESS);
    const audit_token_t token = auditTokenFromTrailer(b.header(), sizeof b.bytes);
    EXPECT_EQ(audit_token_to_pid(token), uint32_t(::getpid()));
    const uint64_t started = testing::processStartTime(::getpid());
    // Zero stands for an unidentified sender, so the comparison below would prove little if the
    // real start time were 0.
    ASSERT_NE(started, 0u);
    EXPECT_EQ(audit_token_to_start_time(token), started);
    EXPECT_EQ(token.val[6], uint32_t(started >> 32));
    EXPECT_EQ(token.val[7], uint32_t(started));
}

// A datagram as a sender puts it on the wire: the prefix (stating `startTime` when `states`),
// then a simple message.
std::vector<uint8_t> datagramStating(bool states, uint64_t startTime, mach_msg_id_t id) {
    MessageWriter w(MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0), MACH_PORT_NULL, MACH_PORT_NULL, id);
    w.ndr().int32(1);
    std::vector<uint8_t> message = w.finish();
    // The value 2 marks a start time as stated, and the upper 16 bits take the low half of its
    // high word. For 0x123456789A the flags become 0x00120002 and the last word 0x3456789A.
    const uint32_t flags = states ? 2u | uint32_t(startTime >> 32) << 16 : 0u;
    const uint32_t words[6] = {0x31434d4b, uint32_t(message.size()), 0, 0, flags, states ? uint32_t(startTime) : 0u};
    std::vector<uint8_t> d(sizeof words);
    std::memcpy(d.data(), words, sizeof words);
    d.insert(d.end(), message.begin(), message.end());
    return d;
}

// A sender stating a start time that is not its pid's live one, or stating none (a sender of an
// older build), gets 0 in the trailer: a start time that names no process, so a server refuses
// it as a sender it cannot identify. The same datagram stating the true time carries it.
TEST_F(PortTest, TrailerOfASenderStatingAnotherStartTimeNamesNobody) {
    mach_port_t service = registerService("test.stated.start");
    const std::string address = launch::serviceAddress(launch::ServiceKind::Mach, "test.stated.start");
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, address.data(), address.size());
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), socklen_t(offsetof(sockaddr_un, sun_path) + address.size())), 0);
    // The raw datagrams come from this process, so its own start time is the only true statement.
    const uint64_t started = testing::processStartTime(::getpid());
    ASSERT_NE(started, 0u);
    struct Case {
        const char* what;
        bool states;
        uint64_t startTime;
        uint64_t expected;
    };
    const Case cases[] = {
        {"a later start time", true, started + 1, 0},
        {"an earlier start time", true, started - 1, 0},
        {"another high word", true, started + (uint64_t(1) << 32), 0},
        {"zero", true, 0, 0},
        {"none (an older build)", false, 0, 0},
        {"its own start time", true, started, started},
    };
    mach_msg_id_t id = 90;
    for (const Case& c : cases) {
        const auto d = datagramStating(c.states, c.startTime, id);
        ASSERT_EQ(::send(fd, d.data(), d.size(), 0), ssize_t(d.size())) << c.what;
        Buffer b;
        ASSERT_EQ(receiveNow(service, b, kAudit), MACH_MSG_SUCCESS) << c.what;
        // Each case has its own id, so a result cannot come from an earlier datagram. The id moves
        // on here, after the send has used it.
        EXPECT_EQ(b.header()->msgh_id, id++) << c.what;
        const audit_token_t token = auditTokenFromTrailer(b.header(), sizeof b.bytes);
        // The pid stays right in each case; only the start time is withheld. The prefix has no
        // field for a pid, so a sender cannot misstate it there.
        EXPECT_EQ(audit_token_to_pid(token), uint32_t(::getpid())) << c.what;
        EXPECT_EQ(token.val[6], uint32_t(c.expected >> 32)) << c.what;
        EXPECT_EQ(token.val[7], uint32_t(c.expected)) << c.what;
    }
    ::close(fd);
}

// The race itself: a sender's message waits in the queue while the sender exits and its pid goes
// to a new process. The trailer must not name the newcomer (reading the pid's start time at
// receive time would); it names nobody.
TEST_F(PortTest, TrailerOfASenderWhosePidWasReusedNamesNobody) {
    // Choosing the pid of a new process needs privileges, so without root the situation cannot be
    // set up.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a freed pid to a new process needs root";
    mach_port_t service = registerService("test.reused.pid");
    pid_t sender = ::fork();
    ASSERT_GE(sender, 0);
    if (sender == 0) {
        mach_port_t session = MACH_PORT_NULL;
        int rc = bootstrap_look_up(bootstrap_port, "test.reused.pid", &session) != KERN_SUCCESS ? 1 : 0;
        if (!rc) rc = send(simple(session, MACH_MSG_TYPE_COPY_SEND, 0, 79, 1)) ? 2 : 0;
        ::_exit(rc);
    }
    // Start times count clock ticks of the boot-time clock: the sender started at this tick or
    // before, and the newcomer starts after it (a pid taken again within one tick is the same
    // pid and start time, which no one can tell apart).
    const int64_t tickNs = 1'000'000'000 / ::sysconf(_SC_CLK_TCK);
    auto tickNow = [tickNs] {
        timespec ts{};
        ::clock_gettime(CLOCK_BOOTTIME, &ts);
        return (int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec) / tickNs;
    };
    // Read after the fork, so it is never earlier than the tick in which the sender started.
    const int64_t senderTick = tickNow();
    int status = 0;
    // Reaping is what frees the pid. Until then the ended child still occupies it and clone3 could
    // not assign it.
    ASSERT_EQ(::waitpid(sender, &status, 0), sender);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The newcomer takes the very pid (clone3 with set_tid; needs the root this test runs as) and
    // waits on a pipe until the message was read.
    while (tickNow() <= senderTick) ::usleep(1000);  // at most one tick
    int hold[2];
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    clone_args args{};
    // Makes the newcomer an ordinary child that the plain waitpid below can collect.
    args.exit_signal = SIGCHLD;
    pid_t wanted = sender;
    // A list of requested pids, one for each pid namespace level; one entry sets the pid in the
    // current namespace.
    args.set_tid = reinterpret_cast<uint64_t>(&wanted);
    args.set_tid_size = 1;
    const long newcomer = ::syscall(SYS_clone3, &args, sizeof args);
    if (newcomer == 0) {
        // Only raw system calls here: the child of a bare clone3 runs no fork handlers.
        ::syscall(SYS_close, hold[1]);
        char c;
        ::syscall(SYS_read, hold[0], &c, 1);
        ::syscall(SYS_exit_group, 0);
    }
    ASSERT_EQ(newcomer, long(sender)) << "the freed pid could not be taken: " << std::strerror(errno);
    ::close(hold[0]);
    // Shows that a live process stands behind the pid at the moment the message is read, which is
    // the condition this test is about.
    const uint64_t newcomerStarted = testing::processStartTime(int(newcomer));
    EXPECT_NE(newcomerStarted, 0u);
    Buffer b;
    // Not fatal, so that the newcomer is still released and reaped when the receive fails.
    EXPECT_EQ(receiveNow(service, b, kAudit), MACH_MSG_SUCCESS);
    ::close(hold[1]);
    EXPECT_EQ(::waitpid(pid_t(newcomer), &status, 0), pid_t(newcomer));
    EXPECT_EQ(b.header()->msgh_id, 79);
    const audit_token_t token = auditTokenFromTrailer(b.header(), sizeof b.bytes);
    EXPECT_EQ(audit_token_to_pid(token), uint32_t(sender));
    // The pid is still the sender's number, but a start time of 0 keeps it from being matched to
    // the process that has it now.
    EXPECT_EQ(token.val[6], 0u);
    EXPECT_EQ(token.val[7], 0u);
}

// A forked sender states its own start time, not its parent's, and while it runs the trailer
// carries it.
TEST_F(PortTest, TrailerCarriesTheStartTimeOfALiveChildSender) {
    mach_port_t service = registerService("test.child.start");
    // The parent sends first, so that its own start time is what a child inherits.
    ASSERT_EQ(send(simple(lookUp("test.child.start"), MACH_MSG_TYPE_COPY_SEND, 0, 81, 1)), MACH_MSG_SUCCESS);
    Buffer b;
    // Takes the parent's message out of the queue, so that the next receive can only return the
    // child's.
    ASSERT_EQ(receiveNow(service, b, kAudit), MACH_MSG_SUCCESS);
    // Two pipes for two directions: through the first the child reports that it has sent, through
    // the second the parent keeps it alive until the message is read.
    int sent[2], hold[2];
    ASSERT_EQ(::pipe2(sent, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(sent[0]);
        ::close(hold[1]);
        mach_port_t session = MACH_PORT_NULL;
        int rc = bootstrap_look_up(bootstrap_port, "test.child.start", &session) != KERN_SUCCESS ? 1 : 0;
        if (!rc) rc = send(simple(session, MACH_MSG_TYPE_COPY_SEND, 0, 82, 1)) ? 2 : 0;
        // Sent (queued on the port's socket), then alive until the message was read.
        (void)::write(sent[1], "s", 1);
        // Returns when the parent closes its end. If the child exited sooner, its start time could
        // not be confirmed as that of a live process.
        char c;
        (void)::read(hold[0], &c, 1);
        ::_exit(rc);
    }
    ::close(sent[1]);
    ::close(hold[0]);
    // Asked for while the child is held, since the value is gone once the process has been reaped.
    const uint64_t childStarted = testing::processStartTime(child);
    EXPECT_TRUE(waitByte(sent[0]));
    // The result is only stored here and checked after the child has been released and collected;
    // a fatal check at this point would leave it behind.
    const mach_msg_return_t r = receiveNow(service, b, kAudit);
    ::close(hold[1]);
    ::close(sent[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(r, MACH_MSG_SUCCESS);
    EXPECT_EQ(b.header()->msgh_id, 82);
    const audit_token_t token = auditTokenFromTrailer(b.header(), sizeof b.bytes);
    EXPECT_EQ(audit_token_to_pid(token), uint32_t(child));
    ASSERT_NE(childStarted, 0u);
    // Were the start time remembered across the fork, the parent's value would be stated for the
    // child's pid and the trailer would show 0.
    EXPECT_EQ(audit_token_to_start_time(token), childStarted);
}

TEST_F(PortTest, ServerProcessDyingWithoutReplyingGivesServerDied) {
    // The byte on this pipe says that the name is registered. Without it the parent might look the
    // name up too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        mach_port_t port = MACH_PORT_NULL;
        if (bootstrap_register(bootstrap_port, "test.fork.server", &port) != KERN_SUCCESS) ::_exit(1);
        (void)!::write(ready[1], "r", 1);
        // The request has to be received, not just queued, so that the child really holds the
        // reply right when it exits.
        Buffer b;
        // Take the request (and its reply right) and go away without answering.
        mach_msg_return_t r = mach_msg(b.header(), MACH_RCV_MSG, 0, sizeof b.bytes, port, 0, MACH_PORT_NULL);
        ::_exit(r == MACH_MSG_SUCCESS ? 0 : 2);
    }
    ::close(ready[1]);
    // The parent has closed its write end, so a child that fails to register ends this wait at
    // once through the closed pipe.
    ASSERT_TRUE(waitByte(ready[0]));
    ::close(ready[0]);
    mach_port_t session = lookUp("test.fork.server");
    auto request = simple(session, MACH_MSG_TYPE_COPY_SEND, 0, 5781572, 0);
    Buffer reply;
    // The exiting child drops the reply right unused. The notification this causes ends the wait
    // in migCall, which would otherwise have no time-out.
    EXPECT_EQ(migCall(reinterpret_cast<mach_msg_header_t*>(request.data()), mach_msg_size_t(request.size()),
                      reply.header(), sizeof reply.bytes),
              MIG_SERVER_DIED);
    // migCall leaves the notification in the caller's buffer, where the cause can still be seen.
    EXPECT_EQ(reply.header()->msgh_id, MACH_NOTIFY_SEND_ONCE);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child held the only receive right, so its end also kills the service port: the session
    // is a dead name, and later sends fail at once instead of waiting for an answer.
    EXPECT_EQ(typeOf(session), MACH_PORT_TYPE_DEAD_NAME);
    EXPECT_EQ(send(simple(session, MACH_MSG_TYPE_COPY_SEND, 0, 1, 0)), MACH_SEND_INVALID_DEST);
}

}  // namespace
}  // namespace kestros::mach
