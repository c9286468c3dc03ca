#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/fku/LogServer.h"
#include "kestros/fku/SharedSynchronizable.h"
#include "kestros/fku/Singleton.h"
#include "kestros/fku/TerminationHandler.h"
#include "kestros/testing/DeviceTest.h"

namespace fku = kestros::fku;
namespace dispatch = kestros::dispatch;

namespace {

struct Probe {
    bool destroyed = false;
    bool destroyedOnOwnQueue = false;
};

class Component : public fku::SharedLoggable<Component> {
public:
    Component(Probe* probe, std::shared_ptr<fku::LogServer> server)
        : SharedLoggable("Component", fku::StaticLogger("comp", std::move(server))), probe_(probe) {}
    ~Component() override {
        probe_->destroyed = true;
        probe_->destroyedOnOwnQueue = getQueue()->isCurrent();
    }
    int value_sync() const {
        assertOnQueue();
        return 42;
    }

private:
    Probe* probe_;
};

class SharedTest : public kestros::testing::DeviceTest {};

TEST_F(SharedTest, LastReleaseDestroysOnTheObjectsQueue) {
    Probe probe;
    auto c = fku::make_shared_ptr<Component>(&probe, nullptr);
    c.reset();
    EXPECT_FALSE(probe.destroyed);  // queued, not run on the releasing thread
    drain();
    EXPECT_TRUE(probe.destroyed);
    EXPECT_TRUE(probe.destroyedOnOwnQueue);
}

TEST_F(SharedTest, WeakSelfIsSetAndWeakBlocksStopOnceTheObjectIsGone) {
    Probe probe;
    auto c = fku::make_shared_ptr<Component>(&probe, nullptr);
    EXPECT_EQ(c->getStrongSelf(), c);
    int runs = 0;
    c->execute_weak([&](const std::shared_ptr<Component>&) { ++runs; });
    drain();
    EXPECT_EQ(runs, 1);
    c->execute_weak([&](const std::shared_ptr<Component>&) { ++runs; });
    c.reset();
    drain();
    EXPECT_EQ(runs, 1);
}

TEST_F(SharedTest, ExecuteSyncReturnsTheValueFromTheQueue) {
    Probe probe;
    auto c = fku::make_shared_ptr<Component>(&probe, nullptr);
    EXPECT_EQ(c->execute_sync([&] { return c->value_sync(); }), 42);
    // Nested: already on the queue, it runs in place instead of deadlocking.
    std::optional<int> nested;
    c->execute_async([&] { nested = c->execute_sync([&] { return c->value_sync(); }); });
    drain();
    EXPECT_EQ(nested, 42);
    EXPECT_THROW(c->value_sync(), kestros::AssertionFailure);
    c.reset();
    drain();
}

TEST_F(SharedTest, MakeSharedPtrRegistersTheLoggerWithItsServer) {
    auto server = fku::make_shared_ptr<fku::LogServer>("qrm", nullptr);
    Probe probe;
    auto c = fku::make_shared_ptr<Component>(&probe, server);
    auto tracked = server->getConfig()->getOfType("kTrackedLoggers", kestros::qpc::Type::Array);
    ASSERT_TRUE(tracked);
    ASSERT_EQ(tracked->count(), 1u);
    EXPECT_EQ(tracked->at(0)->getString("kDomain"), "comp");
    c.reset();
    server.reset();
    drain();
}

class Counter : public fku::Singleton<Counter> {
public:
    static std::shared_ptr<Counter> create() {
        ++created;
        return std::make_shared<Counter>();
    }
    static inline std::atomic<int> created{0};
};

TEST(SingletonTest, ConcurrentFirstCallsCreateOneInstance) {
    Counter::resetInstanceForTests();
    Counter::created = 0;
    EXPECT_EQ(Counter::currentInstance(), nullptr);
    std::vector<std::shared_ptr<Counter>> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = Counter::instance(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(Counter::created, 1);
    for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
    Counter::resetInstanceForTests();
    EXPECT_EQ(Counter::currentInstance(), nullptr);
}

TEST(TerminationHandlerTest, DescribesTheExceptionInFlight) {
    EXPECT_EQ(fku::describeCurrentException(), "Terminating without an active exception");
    try {
        throw std::runtime_error("boom");
    } catch (...) {
        EXPECT_EQ(fku::describeCurrentException(),
                  "Terminating with uncaught exception of type std::runtime_error: boom");
    }
    try {
        throw 7;
    } catch (...) {
        EXPECT_EQ(fku::describeCurrentException(), "Terminating with uncaught exception of type int");
    }
}

TEST(TerminationHandlerDeathTest, LogsTheExceptionTextAndAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            fku::install_termination_handler();
            // An exception leaving a thread's body ends in std::terminate.
            std::thread([] { throw std::logic_error("unexpected state"); }).join();
        },
        "uncaught exception of type std::logic_error: unexpected state");
}

}  // namespace
