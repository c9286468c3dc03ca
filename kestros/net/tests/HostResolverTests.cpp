/*
 * Drives host name resolution through a fixed table, the device's hosts file, numeric names and
 * the system resolver, and checks what reaches the client. A resolver is created for a name, given
 * a client and a queue, then started; the client runs later on that queue, and the addresses are
 * read from the resolver. One fixture steps time and queues by hand, the other waits for a real
 * thread.
 */
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "kestros/net/HostResolver.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros;
using namespace kestros::net;
using namespace std::chrono_literals;

namespace {

class HostResolverTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        // The table is shared by all resolvers, so entries left in it would answer the next test's
        // lookups.
        HostResolver::clearTable();
        DeviceTest::TearDown();
    }
    // The -1 defaults keep a client that never ran apart from one that reported 0.
    struct Report {
        int calls = 0;
        int32_t domain = -1;
        int32_t code = -1;
    };
    // The client holds a reference to the report, which must therefore outlive the resolution.
    // Client and queue are set before start, so no result can come without a receiver.
    std::shared_ptr<HostResolver> resolve(const std::string& name, Report& report) {
        auto host = HostResolver::create(name);
        host->setClient([&report](HostResolver&, int32_t kind, int32_t domain, int32_t code) {
            EXPECT_EQ(kind, 0);
            ++report.calls;
            report.domain = domain;
            report.code = code;
        });
        host->schedule(queue_);
        EXPECT_TRUE(host->start("en0").ok());
        return host;
    }
    dispatch::QueuePtr queue_ = dispatch::Queue::createSerial("resolver.test");
};

TEST_F(HostResolverTest, TableAnswersAfterItsDelayOnTheScheduledQueue) {
    HostResolver::setTable({{"epdg.example", {{"2001:db8::1", "192.0.2.7"}, 500ms, 0}}});
    Report r;
    auto host = resolve("epdg.example", r);
    // Runs what is ready without moving the clock, so the 500ms answer is still pending.
    drain();
    EXPECT_EQ(r.calls, 0);
    advance(500ms);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.domain, kHostErrorDomainNone);
    EXPECT_TRUE(host->hasResolved());
    EXPECT_EQ(host->addresses(), (std::vector<std::string>{"2001:db8::1", "192.0.2.7"}));
    EXPECT_EQ(host->boundInterface(), "en0");
    EXPECT_FALSE(host->start("en0").ok()) << "one resolution per object";
}

TEST_F(HostResolverTest, ErrorsUnknownNamesAndCancelledResolutions) {
    HostResolver::setTable({{"broken.example", {{}, 0ms, 3}}});
    Report broken, unknown, cancelled;
    auto a = resolve("broken.example", broken);
    auto b = resolve("nowhere.example", unknown);
    auto c = resolve("broken.example", cancelled);
    // Cancelled after start but before the queue has run: even an answer with no delay must not
    // reach the client.
    c->cancel();
    drain();
    EXPECT_EQ(broken.domain, kHostErrorDomainResolver);
    EXPECT_EQ(broken.code, 3);
    EXPECT_FALSE(a->hasResolved());
    // A name found nowhere still gets its one report, so a caller is not left waiting.
    EXPECT_EQ(unknown.calls, 1);
    EXPECT_FALSE(b->hasResolved());
    EXPECT_EQ(cancelled.calls, 0);
}

TEST_F(HostResolverTest, DeviceHostsFileAndNumericNames) {
    ASSERT_TRUE(root::createDirectories(root::path("/etc")));
    ASSERT_TRUE(root::writeFileAtomically(root::path("/etc/hosts"), "# ePDG\n198.51.100.4 epdg.test alias\n"));
    Report fromFile, numeric;
    auto a = resolve("epdg.test", fromFile);
    auto b = resolve("203.0.113.9", numeric);
    drain();
    EXPECT_EQ(a->addresses(), std::vector<std::string>{"198.51.100.4"});
    EXPECT_EQ(b->addresses(), std::vector<std::string>{"203.0.113.9"});
    EXPECT_EQ(HostResolver::create(""), nullptr);
}

}  // namespace

namespace {

class HostResolverThreadedTest : public kestros::testing::ThreadedDeviceTest {};

// The system resolver runs on a worker thread and reports on the scheduled queue.
TEST_F(HostResolverThreadedTest, SystemLookupReportsOnTheScheduledQueue) {
    auto queue = kestros::dispatch::Queue::createSerial("resolver.threaded");
    auto host = kestros::net::HostResolver::create("localhost");
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool onQueue = false;
    host->setClient([&](kestros::net::HostResolver&, int32_t, int32_t, int32_t) {
        std::lock_guard lock(m);
        onQueue = queue->isCurrent();
        done = true;
        cv.notify_all();
    });
    host->schedule(queue);
    ASSERT_TRUE(host->start("en0").ok());
    std::unique_lock lock(m);
    // The wait releases the mutex so that the client can take it, and the done flag covers a
    // report that arrived before the wait began.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return done; }));
    EXPECT_TRUE(onQueue);
    EXPECT_TRUE(host->hasResolved());
    EXPECT_FALSE(host->addresses().empty());
}

}  // namespace
