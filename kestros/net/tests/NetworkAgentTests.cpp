/*
 * Checks how network agents are registered, published and started, how paths and policy sessions
 * react, and which process a start request is tied to. An agent object is handed to an
 * AgentRegistration, which publishes a copy of its state under a domain and type; starts and paths
 * then find it by that pair. Registrations and interfaces are shared by the whole process, so the
 * fixture resets them after each test. Path observers hear of later changes through a queue, which
 * drain() runs.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kestros/net/NetworkAgent.h"
#include "kestros/net/PathEvaluator.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace kestros::net {
namespace {

// An agent whose answers a test can change after registering it. Flags are read from the field at
// each call, so a difference from the published ones shows that those are a copy.
struct TestAgent : NetworkAgent {
    AgentFlags flags;
    UUID uuid = UUID::random();
    int starts = 0;
    bool allow = true;
    std::string agentDomain() const override { return "Test"; }
    std::string agentType() const override { return "Kind"; }
    std::string agentDescription() const override { return "test agent"; }
    UUID agentUUID() const override { return uuid; }
    std::vector<uint8_t> copyAgentData() const override { return {1, 0, 0, 0}; }
    AgentFlags agentFlags() const override { return flags; }
    bool allowStartAgentForOptions(const AgentStartOptions&) override { return allow; }
    // Counts the start and reports success in one go: the first call makes starts 1, which is
    // above 0.
    bool startAgentWithOptions(const AgentStartOptions&) override { return ++starts > 0; }
};

class NetworkAgentTest : public testing::DeviceTest {
protected:
    // Clears the shared registrations and path state before the base class takes the device down,
    // so that the next test starts with neither.
    void TearDown() override {
        AgentRegistration::resetForTests();
        PathEvaluator::resetForTests();
        testing::DeviceTest::TearDown();
    }
};

TEST_F(NetworkAgentTest, TheStackSeesTheFlagsOfTheLastRegisterOrUpdate) {
    auto agent = std::make_shared<TestAgent>();
    auto reg = AgentRegistration::create("Test", "Kind");
    EXPECT_FALSE(AgentRegistration::published("Test", "Kind"));
    ASSERT_TRUE(reg->registerAgent(agent));
    EXPECT_FALSE(reg->registerAgent(agent));
    // Changing the agent isn't enough: the published copy keeps the flags it took at registration
    // until updateAgent() reads them again.
    agent->flags.active = true;
    EXPECT_FALSE(AgentRegistration::published("Test", "Kind")->flags.active);
    ASSERT_TRUE(reg->updateAgent());
    auto p = AgentRegistration::published("Test", "Kind");
    EXPECT_TRUE(p->flags.active);
    // Registering is the first update and updateAgent() the second; the refused second
    // registration adds none.
    EXPECT_EQ(p->updates, 2u);
    EXPECT_EQ(p->uuid, agent->uuid);
    ASSERT_TRUE(reg->addToInterface("pdp_ip0"));
    EXPECT_EQ(AgentRegistration::published("Test", "Kind")->interfaces, std::vector<std::string>{"pdp_ip0"});
    ASSERT_TRUE(reg->unregisterAgent());
    EXPECT_FALSE(reg->isRegistered());
    EXPECT_TRUE(AgentRegistration::published().empty());
}

TEST_F(NetworkAgentTest, InjectedFailuresHitTheirOperationOnly) {
    auto agent = std::make_shared<TestAgent>();
    auto reg = AgentRegistration::create("Test", "Kind");
    // The failure is set up for updates before the agent is registered. Registering neither fails
    // nor uses it up, the first update takes it, and the second goes through.
    AgentRegistration::failNext(AgentRegistration::Operation::kUpdate);
    ASSERT_TRUE(reg->registerAgent(agent));
    EXPECT_FALSE(reg->updateAgent());
    EXPECT_TRUE(reg->updateAgent());
}

TEST_F(NetworkAgentTest, StartsReachOnlyRegisteredAgentsThatAllowThem) {
    auto agent = std::make_shared<TestAgent>();
    auto reg = AgentRegistration::create("Test", "Kind");
    AgentStartOptions options;
    EXPECT_FALSE(AgentRegistration::startAgent("Test", "Kind", options));
    ASSERT_TRUE(reg->registerAgent(agent));
    EXPECT_TRUE(AgentRegistration::startAgent("Test", "Kind", options));
    // The agent is asked for permission before it is started: the refused request returns false
    // and starts stays at 1.
    agent->allow = false;
    EXPECT_FALSE(AgentRegistration::startAgent("Test", "Kind", options));
    EXPECT_EQ(agent->starts, 1);
    reg.reset();  // a registration that goes takes its agent off the stack
    // Permission is given back so that the last refusal can come only from the missing
    // registration.
    agent->allow = true;
    EXPECT_FALSE(AgentRegistration::startAgent("Test", "Kind", options));
}

TEST_F(NetworkAgentTest, StartOptionsOfALiveProcessCarryItsToken) {
    const auto pid = static_cast<int32_t>(::getpid());
    const uint64_t started = testing::processStartTime(pid);
    ASSERT_NE(started, 0u);
    auto self = AgentStartOptions::forProcess(pid, started);
    ASSERT_TRUE(self);
    // The audit token is an array of 32-bit words: 1 holds the effective user, 5 the pid, 6 and 7
    // the high and low half of the start time.
    EXPECT_EQ(self->auditToken[5], static_cast<uint32_t>(pid));
    EXPECT_EQ(self->auditToken[7], static_cast<uint32_t>(started));
    EXPECT_EQ(self->auditToken[6], static_cast<uint32_t>(started >> 32)) << "the start time's high half";
    // Joins the halves again: a start time of 2^32 + 5 would travel as 1 in word 6 and 5 in word
    // 7. Both are needed to get back a value that forProcess() accepts.
    const uint64_t carried = (uint64_t(self->auditToken[6]) << 32) | self->auditToken[7];
    EXPECT_EQ(carried, started);
    EXPECT_TRUE(AgentStartOptions::forProcess(pid, carried)) << "the token's start time names the process again";
    EXPECT_EQ(self->auditToken[1], static_cast<uint32_t>(::geteuid()));
    EXPECT_FALSE(self->entitlement("com.quillon.none"));
    // A negative pid names no single process and is refused, even with a start time that is valid
    // for this one.
    EXPECT_FALSE(AgentStartOptions::forProcess(-4, started));
}

// The process is the one that asked only when its start time is the one taken then: without it,
// or with another, the pid may name a process that came later, and nobody is identified.
TEST_F(NetworkAgentTest, StartOptionsNeedTheStartTimeOfTheProcessThatAsked) {
    const auto pid = static_cast<int32_t>(::getpid());
    const uint64_t started = testing::processStartTime(pid);
    ASSERT_NE(started, 0u);
    EXPECT_FALSE(AgentStartOptions::forProcess(pid, 0)) << "no start time";
    EXPECT_FALSE(AgentStartOptions::forProcess(pid, started + 1)) << "a process that came later under the pid";
    // A token that carried only the low half would name this process for one started 2^32 ticks
    // later under the same pid.
    EXPECT_FALSE(AgentStartOptions::forProcess(pid, started + (uint64_t(1) << 32))) << "another start time, same low half";
    // The same pid with its true start time still works, so the refusals above come from the start
    // time alone.
    EXPECT_TRUE(AgentStartOptions::forProcess(pid, started));
}

TEST_F(NetworkAgentTest, PathsNeedTheInterfaceAndTheAgentOnIt) {
    PathEvaluator::setInterface("pdp_ip0", InterfaceType::kCellular, true);
    // The two optional values are the domain and type of an agent the path asks for. Without them
    // the interface being up is enough.
    auto plain = PathEvaluator::create({"pdp_ip0", std::nullopt, std::nullopt});
    auto viaAgent = PathEvaluator::create({"pdp_ip0", std::string("Test"), std::string("Kind")});
    std::vector<Path> seen;
    // The observer is called with the current path while observe() runs, and later changes wait
    // for drain(). The entries in seen therefore count reports.
    viaAgent->observe([&](const Path& p) { seen.push_back(p); });
    ASSERT_EQ(seen.size(), 1u);  // at once
    EXPECT_TRUE(plain->path().satisfied());
    EXPECT_FALSE(seen[0].usesAgent("Test", "Kind"));

    auto agent = std::make_shared<TestAgent>();
    auto reg = AgentRegistration::create("Test", "Kind");
    ASSERT_TRUE(reg->registerAgent(agent));
    // Registering the agent and putting it on the interface bring one new report between them, so
    // seen goes from 1 to 2.
    ASSERT_TRUE(reg->addToInterface("pdp_ip0"));
    drain();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[1].satisfied());
    EXPECT_TRUE(seen[1].usesAgent("Test", "Kind"));

    PathEvaluator::setInterface("pdp_ip0", InterfaceType::kCellular, false);
    drain();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[2].satisfied());
    // The interface comes up again after this, a change that would alter the path, yet seen must
    // stay at 3.
    viaAgent->cancel();
    PathEvaluator::setInterface("pdp_ip0", InterfaceType::kCellular, true);
    drain();
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(NetworkAgentTest, TheDefaultPathFollowsTheDefaultInterface) {
    PathEvaluator::setInterface("en0", InterfaceType::kWifi, true);
    // Without an interface name the path follows the default one. That en0 is up doesn't satisfy
    // it until en0 is made the default; path() shows the change without a drain().
    auto path = PathEvaluator::create({});
    EXPECT_FALSE(path->path().satisfied());
    PathEvaluator::setDefaultInterface("en0");
    EXPECT_TRUE(path->path().satisfied());
    EXPECT_EQ(path->path().interfaceType, InterfaceType::kWifi);
}

TEST_F(NetworkAgentTest, PoliciesStandWhileTheirSessionLives) {
    auto session = PolicySession::create("Session");
    EXPECT_TRUE(PolicySession::exists("Session"));
    // A policy has to be a dictionary. The refused one leaves nothing behind, as the count of 1
    // after apply() shows.
    EXPECT_FALSE(session->addPolicy(0, {}, plist::Value("not a dictionary")));
    ASSERT_TRUE(session->addPolicy(0, {}, plist::Value::dictionary({{"Result", plist::Value("X")}})));
    // Adding a policy only prepares it; it takes effect with apply().
    EXPECT_TRUE(PolicySession::applied("Session").empty());
    ASSERT_TRUE(session->apply());
    ASSERT_EQ(PolicySession::applied("Session").size(), 1u);
    session->deleteAllPolicies();
    session->apply();
    EXPECT_TRUE(PolicySession::applied("Session").empty());
    // The session's name lasts as long as the object: dropping the last reference ends it.
    session.reset();
    EXPECT_FALSE(PolicySession::exists("Session"));
}

// The table entry of a program counts only for its installed file: once the root holds another file
// at this test program's place, this process (run from the build) is no longer entitled.
TEST_F(NetworkAgentTest, StartOptionsCarryEntitlementsOnlyOfTheInstalledProgram) {
    namespace fs = std::filesystem;
    const std::string self = fs::read_symlink("/proc/self/exe").filename().string();
    const fs::path table = kestros::root::path("/System/Library/Kestros/Entitlements");
    fs::create_directories(table);
    // The table file is named after the running executable, so a test binary called "t" is looked
    // up as "t.plist". It must be in place before forProcess() is asked.
    ASSERT_TRUE(kestros::plist::writeFile(table / (self + ".plist"),
                                          kestros::plist::Value::dictionary({{"com.kestros.test.granted", true}}),
                                          kestros::plist::Format::Xml));
    const auto pid = static_cast<int32_t>(::getpid());
    // Pid and start time stay the same for both requests, so only the file in the root can make
    // the second one differ.
    const uint64_t started = testing::processStartTime(pid);
    auto before = AgentStartOptions::forProcess(pid, started);
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->entitlement("com.kestros.test.granted").has_value()) << "the installed program";
    // The test root holds this program as a link to its build file: another file takes its place
    // (the link goes first, so the build file itself is left alone).
    const fs::path other = kestros::root::path("/usr/libexec/" + self);
    fs::remove(other);
    fs::create_directories(other.parent_path());
    // The stream is a temporary and closes at the end of this statement, so the new content is in
    // the file before the next check.
    std::ofstream(other) << "another program";
    // The whole request comes back empty; it isn't just an answer without the entitlement.
    EXPECT_FALSE(AgentStartOptions::forProcess(pid, started)) << "the root's program of that name is another file: nobody";
}

}  // namespace
}  // namespace kestros::net
