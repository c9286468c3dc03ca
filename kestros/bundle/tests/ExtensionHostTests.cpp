#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestros/bundle/PlugIn.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::bundle {
namespace {

class ExtensionHostTest : public testing::DeviceTest {};

// The extension's side: records what the host said and answers each message at once.
class RecordingContext : public ExtensionHostContext {
public:
    void hostWillEnterForeground(const std::optional<std::string>& c, Completion done) override { note("fg", c, done); }
    void hostDidBecomeActive(const std::optional<std::string>& c, Completion done) override { note("active", c, done); }
    void hostWillResignActive(const std::optional<std::string>& c, Completion done) override { note("resign", c, done); }
    void hostDidEnterBackground(const std::optional<std::string>& c, Completion done) override { note("bg", c, done); }
    std::vector<std::string> seen;

private:
    void note(const char* what, const std::optional<std::string>& c, const Completion& done) {
        seen.push_back(std::string(what) + (c ? ":" + *c : ""));
        if (done) done();
    }
};

TEST_F(ExtensionHostTest, MessagesReachTheRunningExtensionInOrderAcrossTheConnection) {
    auto plugIn = PlugIn::create("com.example.wrist.ext");
    auto extension = Extension::create(plugIn);
    EXPECT_EQ(extension->bareExtensionServiceConnection(), nullptr);  // not running
    EXPECT_FALSE(plugIn->isActive());
    EXPECT_EQ(plugIn->pid(), 0);

    auto context = std::make_shared<RecordingContext>();
    auto principal = std::make_shared<Object>();
    plugIn->simulateLaunch(4321, context, principal);
    EXPECT_TRUE(plugIn->isActive());
    EXPECT_TRUE(plugIn->hasConnection());
    EXPECT_EQ(plugIn->principalObject(), principal);

    auto connection = extension->bareExtensionServiceConnection();
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->remoteObjectProxy(), nullptr);  // not resumed yet
    connection->resume();
    auto proxy = connection->remoteObjectProxy();
    ASSERT_NE(proxy, nullptr);
    int done = 0;
    proxy->hostWillEnterForeground(std::nullopt, [&] { ++done; });
    proxy->hostDidBecomeActive("ctx-1", [&] { ++done; });
    proxy->hostWillResignActive(std::nullopt, nullptr);
    proxy->hostDidEnterBackground(std::nullopt, [&] { ++done; });
    EXPECT_TRUE(context->seen.empty());  // delivered on the connection's queue
    drain();
    EXPECT_EQ(context->seen, (std::vector<std::string>{"fg", "active:ctx-1", "resign", "bg"}));
    EXPECT_EQ(done, 3);
}

TEST_F(ExtensionHostTest, AnExitInterruptsOpenConnectionsAndDropsWhatTheyHadNotDelivered) {
    auto plugIn = PlugIn::create("com.example.wrist.ext");
    auto context = std::make_shared<RecordingContext>();
    plugIn->simulateLaunch(4321, context);
    auto connection = Extension::create(plugIn)->bareExtensionServiceConnection();
    int interrupted = 0, invalidated = 0;
    connection->setInterruptionHandler([&] { ++interrupted; });
    connection->setInvalidationHandler([&] { ++invalidated; });
    connection->resume();
    connection->remoteObjectProxy()->hostWillEnterForeground(std::nullopt, nullptr);
    plugIn->simulateExit();
    drain();
    EXPECT_TRUE(context->seen.empty());
    EXPECT_EQ(interrupted, 1);
    EXPECT_EQ(invalidated, 0);
    EXPECT_FALSE(connection->isValid());
    EXPECT_EQ(connection->remoteObjectProxy(), nullptr);
    EXPECT_FALSE(plugIn->isActive());
    EXPECT_EQ(plugIn->principalObject(), nullptr);
    connection->invalidate();  // already ended: no second handler
    drain();
    EXPECT_EQ(invalidated, 0);
}

TEST_F(ExtensionHostTest, InvalidatingRunsTheInvalidationHandlerOnceAndEachVersionHasItsOwnIdentifier) {
    auto plugIn = PlugIn::create("com.example.wrist.ext");
    plugIn->simulateLaunch(7, std::make_shared<RecordingContext>());
    auto connection = Extension::create(plugIn)->bareExtensionServiceConnection();
    int invalidated = 0;
    connection->setInvalidationHandler([&] { ++invalidated; });
    connection->resume();
    connection->invalidate();
    connection->invalidate();
    drain();
    EXPECT_EQ(invalidated, 1);
    EXPECT_NE(PlugIn::create("com.example.wrist.ext")->uuid(), plugIn->uuid());
}

}  // namespace
}  // namespace kestros::bundle
