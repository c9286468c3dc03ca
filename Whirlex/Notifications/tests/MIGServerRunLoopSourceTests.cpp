// The shell's routine-port source: how it answers each kind of request on the loop it serves,
// the context its routines see, and its identity.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "Whirlex/Notifications/WLXMIGServerRunLoopSource.h"
#include "kestros/mach/Message.h"
#include "kestros/mach/Port.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

using namespace kestros::mach;
namespace runloop = kestros::runloop;

// Hand-built Mach messages go to a service port, a run loop lets the source receive and dispatch
// them through a small routine table, and the answers are taken from a second port. SetUp makes
// both ports and the table; routine 0 leaves the context and thread it saw in seen_ and ranOn_ for
// the tests to read. A message may be sent before the source is on a loop, since it waits in the
// port, but a reply can be taken only after the loop has handled the request. The table covers
// identifiers 3100 to 3103.
constexpr mach_msg_id_t kFirst = 3100;

// The bytes are read as a message header, hence the alignment. A received message also carries a
// trailer added by the kernel, so the buffer must be larger than the reply itself.
struct Buffer {
    alignas(8) uint8_t bytes[1024];
    mach_msg_header_t* header() { return reinterpret_cast<mach_msg_header_t*>(bytes); }
};

class MIGServerRunLoopSourceTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &service_), KERN_SUCCESS);
        // A receive right alone cannot be sent to. This adds a send right under the same name,
        // which send() then copies into each message.
        ASSERT_EQ(mach_port_insert_right(mach_task_self(), service_, service_, MACH_MSG_TYPE_MAKE_SEND), KERN_SUCCESS);
        ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &reply_), KERN_SUCCESS);
        // 0 records the context it sees and answers 0; 1 has no stub; 2 answers no-reply; 3 fails with 5.
        subsystem_.start = kFirst;
        // The end is exclusive and has to agree with the four table entries: 3104 is already
        // outside.
        subsystem_.end = kFirst + 4;
        // Entry 1 is never assigned afterwards and so stays without a stub.
        subsystem_.routines.resize(4);
        subsystem_.routines[0] = {[this](mach_msg_header_t*, mach_msg_header_t* reply) {
                                      seen_ = WLXMIGServerContext();
                                      ranOn_ = std::this_thread::get_id();
                                      auto* e = reinterpret_cast<mig_reply_error_t*>(reply);
                                      e->NDR = NDR_record;
                                      e->RetCode = KERN_SUCCESS;
                                  },
                                  36};
        // Only the return code is written; it tells the source to send nothing back.
        subsystem_.routines[2] = {[](mach_msg_header_t*, mach_msg_header_t* reply) {
                                      reinterpret_cast<mig_reply_error_t*>(reply)->RetCode = MIG_NO_REPLY;
                                  },
                                  36};
        // A failure code that the caller must receive unchanged in the reply.
        subsystem_.routines[3] = {[](mach_msg_header_t*, mach_msg_header_t* reply) {
                                      auto* e = reinterpret_cast<mig_reply_error_t*>(reply);
                                      e->NDR = NDR_record;
                                      e->RetCode = 5;
                                  },
                                  36};
    }
    void TearDown() override {
        resetForTests();
        DeviceTest::TearDown();
    }
    // The reply disposition and the reply port are switched together, because a message without a
    // reply port must carry neither. Each request makes a fresh send-once right from reply_, so
    // one right allows one answer. An ASSERT failing here leaves only this helper, not the calling
    // test.
    void send(mach_msg_id_t id, bool withReplyPort = true) {
        MessageWriter w(MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, withReplyPort ? MACH_MSG_TYPE_MAKE_SEND_ONCE : 0),
                        service_, withReplyPort ? reply_ : MACH_PORT_NULL, id);
        w.ndr().int32(1);
        std::vector<uint8_t> m = w.finish();
        ASSERT_EQ(mach_msg(reinterpret_cast<mach_msg_header_t*>(m.data()), MACH_SEND_MSG, mach_msg_size_t(m.size()), 0,
                           MACH_PORT_NULL, 0, MACH_PORT_NULL),
                  MACH_MSG_SUCCESS);
    }
    // The timeout is 0, so this polls: an empty port gives MACH_RCV_TIMED_OUT at once. That proves
    // "no answer" only because the loop has already handled the request by then.
    mach_msg_return_t takeReply(Buffer& b) {
        return mach_msg(b.header(), MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof b.bytes, reply_, 0, MACH_PORT_NULL);
    }

    mach_port_t service_ = MACH_PORT_NULL;
    mach_port_t reply_ = MACH_PORT_NULL;
    MigSubsystem subsystem_;
    void* seen_ = nullptr;
    // The default value means that no routine has run yet; the waiting loops in the context test
    // rely on it.
    std::thread::id ranOn_;
};

// Requests are sent and served on the same thread, one at a time, so a reply found in the port
// belongs to the case being checked.
TEST_F(MIGServerRunLoopSourceTest, EachKindOfRequestGetsTheAnswerOfTheRoutineConventions) {
    int context = 0;
    auto source = WLXCreateMIGServerRunLoopSourceWithContext(&subsystem_, service_, 0, &context);
    ASSERT_TRUE(source);
    auto loop = runloop::RunLoop::current();
    loop->addSource(source, runloop::kCommonModes);

    struct Case {
        const char* what;
        mach_msg_id_t id;
        bool replyPort;
        bool answered;
        kern_return_t code;
    };
    // 3099 and 3104 lie just outside the table and 3101 lies inside it without a stub, yet all
    // three get the same bad-identifier answer. For the unanswered cases the code is a filler that
    // is never compared.
    const Case cases[] = {
        {"a routine that succeeds", kFirst, true, true, KERN_SUCCESS},
        {"an entry without a stub", kFirst + 1, true, true, MIG_BAD_ID},
        {"an identifier below the table", kFirst - 1, true, true, MIG_BAD_ID},
        {"the identifier one past the table", kFirst + 4, true, true, MIG_BAD_ID},
        {"a routine that answers no-reply", kFirst + 2, true, false, 0},
        {"a routine that fails on a simple request", kFirst + 3, true, true, 5},
        {"a request without a reply port", kFirst, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Work an earlier test left on this thread's loop runs first, so the source the loop
        // handles below is the request's.
        for (int i = 0; i < 100 && loop->runInMode(runloop::kDefaultMode, 0, true) == runloop::RunResult::HandledSource; ++i) {
        }
        ::testing::internal::CaptureStderr();
        send(c.id, c.replyPort);
        // The true argument makes the loop return after one handled source, so each pass serves
        // one request; 1.0 is the longest wait in seconds. The source was added to the common
        // modes, which include the default mode run here.
        EXPECT_EQ(loop->runInMode(runloop::kDefaultMode, 1.0, true), runloop::RunResult::HandledSource);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        Buffer b;
        if (!c.answered) {
            EXPECT_EQ(takeReply(b), MACH_RCV_TIMED_OUT);
            continue;
        }
        ASSERT_EQ(takeReply(b), MACH_MSG_SUCCESS);
        // By the MIG convention a reply's identifier is the request's plus 100, also for
        // identifiers the table does not know: 3099 is answered as 3199.
        EXPECT_EQ(b.header()->msgh_id, c.id + 100);
        // 24 bytes of header, 8 of NDR record and 4 of return code.
        EXPECT_EQ(b.header()->msgh_size, 36u);
        EXPECT_EQ(b.header()->msgh_bits & MACH_MSGH_BITS_COMPLEX, 0u);
        EXPECT_EQ(migErrorReplyCode(b.header()), c.code);
    }
    // The thread's loop outlives the test, while the source refers to the fixture's table and to a
    // local variable.
    loop->removeSource(source, runloop::kCommonModes);
}

TEST_F(MIGServerRunLoopSourceTest, TheContextIsSeenOnlyByARoutineOnTheServingThreadWhileItRuns) {
    int context = 0;
    auto source = WLXCreateMIGServerRunLoopSourceWithContext(&subsystem_, service_, 0, &context);
    ASSERT_TRUE(source);
    std::thread::id servingThread;
    // Both results start as a non-null pointer, so finding nullptr later shows that the lookup
    // really ran and returned nothing.
    void* outsideOnServer = &context;
    void* onOtherThread = &context;
    // The current loop belongs to the calling thread, so the source has to be added, run and
    // removed inside this one.
    std::thread server([&] {
        servingThread = std::this_thread::get_id();
        auto loop = runloop::RunLoop::current();
        loop->addSource(source, runloop::kCommonModes);
        // Until the request was served, within a bounded real time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ranOn_ == std::thread::id() && std::chrono::steady_clock::now() < deadline)
            loop->runInMode(runloop::kDefaultMode, 0.05, true);
        // Asked on the serving thread after the routine has returned: the context must be gone
        // even though the source is still on the loop.
        outsideOnServer = WLXMIGServerContext();
        loop->removeSource(source, runloop::kCommonModes);
    });
    send(kFirst);
    // The join orders the server's writes to the plain fields before the reads below.
    server.join();
    std::thread other([&] { onOtherThread = WLXMIGServerContext(); });
    other.join();
    EXPECT_EQ(seen_, &context);
    EXPECT_EQ(ranOn_, servingThread);
    EXPECT_EQ(outsideOnServer, nullptr);
    EXPECT_EQ(onOtherThread, nullptr);

    // Without a context a routine sees none.
    auto plain = WLXCreateMIGServerRunLoopSource(&subsystem_, service_, 0);
    auto loop = runloop::RunLoop::current();
    loop->addSource(plain, runloop::kCommonModes);
    // Both fields are set back first: a leftover thread identifier would end the wait at once, and
    // a leftover null could not be told from a fresh one.
    ranOn_ = std::thread::id();
    seen_ = &context;
    send(kFirst);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ranOn_ == std::thread::id() && std::chrono::steady_clock::now() < deadline)
        loop->runInMode(runloop::kDefaultMode, 0.05, true);
    EXPECT_EQ(ranOn_, std::this_thread::get_id());
    EXPECT_EQ(seen_, nullptr);
    loop->removeSource(plain, runloop::kCommonModes);
}

TEST_F(MIGServerRunLoopSourceTest, SourcesAreNamedByTheirPortAndEqualForTheSamePort) {
    // The twin gets another identifier range and another third argument, so the equality below can
    // rest only on the port.
    MigSubsystem other{kFirst + 50, kFirst + 51, {}};
    auto source = WLXCreateMIGServerRunLoopSource(&subsystem_, service_, 0);
    auto twin = WLXCreateMIGServerRunLoopSource(&other, service_, 7);
    ASSERT_TRUE(source && twin);
    // The table's address varies from run to run, so only the text before it and the text after it
    // are compared.
    const std::string prefix =
        "<CFRunLoopSource MIG Server> {port = " + std::to_string(service_) + ", subsystem = 0x";
    EXPECT_EQ(source->description().rfind(prefix, 0), 0u) << source->description();
    EXPECT_TRUE(source->description().ends_with(", context = 0x0}")) << source->description();
    EXPECT_TRUE(source->equals(*twin));
    // Equal sources must hash alike for hashed containers to find them; using the port name for
    // both gives that.
    EXPECT_EQ(source->hash(), size_t(service_));
    EXPECT_EQ(twin->hash(), size_t(service_));

    // Both receive rights are held at the same time, so this one has a different name from
    // service_.
    mach_port_t elsewhere = MACH_PORT_NULL;
    ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &elsewhere), KERN_SUCCESS);
    auto third = WLXCreateMIGServerRunLoopSource(&subsystem_, elsewhere, 0);
    ASSERT_TRUE(third);
    EXPECT_FALSE(source->equals(*third));
    // Without a table no source is made at all.
    EXPECT_EQ(WLXCreateMIGServerRunLoopSource(nullptr, service_, 0), nullptr);
}

}  // namespace
}  // namespace whirlex
