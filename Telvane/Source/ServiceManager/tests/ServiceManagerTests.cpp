#include "Telvane/Source/ServiceManager/ServiceManager.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Telvane/Source/Logging/FNKLogServer.h"
#include "Telvane/Source/Logging/tests/LoggingTestSupport.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::dispatch::Group;
using kestros::dispatch::Queue;
using std::chrono::seconds;
using Tokens = ServiceManager::GroupTokens;

// What happened, in order, with the clock (whole seconds since the test began).
struct Journal {
    std::vector<std::string> entries;
    std::function<int64_t()> now;
    void add(const std::string& what) { entries.push_back(what + "@" + std::to_string(now())); }
};

// A service that holds its bootstrap token and its notify and perform tokens for given times, on
// a queue of its own.
class ScriptedService : public ServiceManager::Service {
public:
    ScriptedService(std::string name, std::vector<ShutdownStage> stages, Journal& journal)
        : name_(std::move(name)), stages_(std::move(stages)), journal_(journal),
          queue_(Queue::createSerial(name_)) {}

    kestros::dispatch::Duration bootHold{0}, notifyHold{0}, performHold{0};

    std::string getName() const override { return name_; }
    std::vector<ShutdownStage> getShutdownStages() const override { return stages_; }
    void bootstrap(Group g) override {
        journal_.add(name_ + ".bootstrap");
        if (bootHold.count()) queue_->after(bootHold, [t = g.token()] {});
    }
    void start() override { journal_.add(name_ + ".start"); }
    void shutdown(ShutdownStage stage, const Tokens& tokens) override {
        const std::string tag = name_ + "." + getShutdownStageName(stage);
        journal_.add(tag + ".notify");
        if (notifyHold.count()) queue_->after(notifyHold, [t = tokens.notify] {});
        auto hold = performHold;
        auto q = queue_;
        Journal* j = &journal_;
        ServiceManager::scheduleOnGateWithToken(tokens, queue_, [tag, hold, q, j](Group::Token t) {
            j->add(tag + ".perform");
            if (hold.count()) q->after(hold, [t] {});
        });
    }

private:
    std::string name_;
    std::vector<ShutdownStage> stages_;
    Journal& journal_;
    kestros::dispatch::QueuePtr queue_;
};

class ServiceManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        writer = std::make_shared<RecordingWriter>();
        FNKLogServer::instance()->addWriter(writer);
        start = clock().monotonicNanoseconds();
        journal.now = [this] { return (clock().monotonicNanoseconds() - start) / 1000000000; };
        manager = ServiceManager::instance();
    }
    ScriptedService* add(std::string name, std::vector<ShutdownStage> stages) {
        auto s = std::make_unique<ScriptedService>(std::move(name), std::move(stages), journal);
        ScriptedService* raw = s.get();
        manager->addService(std::move(s));
        return raw;
    }
    // Runs the returned group to completion on the manual clock.
    void finish(Group g) {
        ASSERT_TRUE(g.wait(seconds(600)));
        drain();
    }
    std::vector<std::string> svcLines() {
        drain();
        std::vector<std::string> out;
        for (auto& l : writer->lines())
            if (l.name == "svcmgr") out.push_back(l.text);
        return out;
    }

    std::shared_ptr<RecordingWriter> writer;
    std::shared_ptr<ServiceManager> manager;
    Journal journal;
    int64_t start = 0;
};

TEST_F(ServiceManagerTest, WithoutServicesBootstrapAndShutdownOnlyLog) {
    finish(manager->bootstrap());
    finish(manager->shutdown());
    EXPECT_EQ(svcLines(), (std::vector<std::string>{"Bootstrap in progress", "All services ready; Starting!",
                                                    "Shutdown in progress"}));
}

TEST_F(ServiceManagerTest, SlowBootstrapTimesOutAtTwelveSecondsAndEveryServiceStillStarts) {
    add("slow", {})->bootHold = seconds(30);
    add("quick", {});
    finish(manager->bootstrap());
    EXPECT_TRUE(writer->has(fku::level::kWarning, "Bootstrap: TIME-OUT! proceeding anyway"));
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"slow.bootstrap@0", "quick.bootstrap@0", "slow.start@12",
                                                         "quick.start@12"}));
}

TEST_F(ServiceManagerTest, BootstrapWaitsForTokensHeldBelowTheLimit) {
    add("a", {})->bootHold = seconds(5);
    finish(manager->bootstrap());
    EXPECT_FALSE(writer->mentions("TIME-OUT"));
    EXPECT_EQ(journal.entries.back(), "a.start@5");
}

TEST_F(ServiceManagerTest, StagesRunInOrderEachNotifyBeforePerform) {
    add("late", {kLoggingSystem, kShutdownBegin});
    add("qpc", {kQpcServices});
    add("all", {kShutdownEnd, kBaseband, kQmiServices, kQpcServices, kShutdownBegin});
    finish(manager->shutdown());
    EXPECT_EQ(journal.entries, (std::vector<std::string>{
                                   "late.kShutdownBegin.notify@0", "all.kShutdownBegin.notify@0",
                                   "late.kShutdownBegin.perform@0", "all.kShutdownBegin.perform@0",
                                   "qpc.kQpcServices.notify@0", "all.kQpcServices.notify@0",
                                   "qpc.kQpcServices.perform@0", "all.kQpcServices.perform@0",
                                   "all.kQmiServices.notify@0", "all.kQmiServices.perform@0",
                                   "all.kBaseband.notify@0", "all.kBaseband.perform@0",
                                   "all.kShutdownEnd.notify@0", "all.kShutdownEnd.perform@0",
                                   "late.kLoggingSystem.notify@0", "late.kLoggingSystem.perform@0"}));
    auto lines = svcLines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], "---- Shutdown stage kShutdownBegin: Notify :: 2 interested parties");
    EXPECT_EQ(lines[2], "  -- Shutdown stage kShutdownBegin: Perform :: ");
    EXPECT_EQ(lines[3], "  -- Shutdown stage kShutdownBegin: Done.");
}

TEST_F(ServiceManagerTest, StageNamedTwiceIsCalledTwice) {
    add("twice", {kBaseband, kBaseband});
    finish(manager->shutdown());
    EXPECT_EQ(journal.entries.size(), 4u);
    EXPECT_TRUE(writer->mentions("---- Shutdown stage kBaseband: Notify :: 2 interested parties"));
}

TEST_F(ServiceManagerTest, EachPhaseIsBoundedByTwelveSecondsThenTheNextBegins) {
    struct Case {
        const char* what;
        bool holdNotify;
        const char* timeout;
        const char* nextStage;
    };
    const Case cases[] = {
        {"notify held", true, "   - Shutdown stage kQpcServices: Notify :: TIME-OUT! proceeding anyway",
         "next.kQmiServices.notify@12"},
        {"perform held", false, "   - Shutdown stage kQpcServices: Perform :: TIME-OUT! proceeding anyway",
         "next.kQmiServices.notify@12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        journal.entries.clear();
        start = clock().monotonicNanoseconds();
        ScriptedService* s = add(std::string("hold") + (c.holdNotify ? "N" : "P"), {kQpcServices});
        (c.holdNotify ? s->notifyHold : s->performHold) = seconds(20);
        add("next", {kQmiServices});
        finish(manager->shutdown());
        EXPECT_TRUE(writer->has(fku::level::kWarning, c.timeout));
        EXPECT_NE(std::find(journal.entries.begin(), journal.entries.end(), c.nextStage), journal.entries.end());
        // Start the next case with a fresh manager.
        ServiceManager::resetInstanceForTests();
        manager = ServiceManager::instance();
        drain();
    }
}

TEST_F(ServiceManagerTest, BasebandFunctorRunsAfterQpcServicesFinishedOffTheManagerQueue) {
    add("qpc", {kQpcServices})->performHold = seconds(3);
    bool offManagerQueue = false;
    manager->addShutdownFunctor("StopTelephony", kBaseband, [&] {
        journal.add("StopTelephony");
        offManagerQueue = Queue::current() == Queue::global();
    });
    finish(manager->shutdown());
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"qpc.kQpcServices.notify@0", "qpc.kQpcServices.perform@0",
                                                         "StopTelephony@3"}));
    EXPECT_TRUE(offManagerQueue);
    EXPECT_TRUE(writer->mentions("---- Shutdown stage kBaseband: Notify :: 1 interested parties"));
}

// Components in the three shapes the adapters accept.
struct StagedComponent {
    std::vector<std::string>* calls;
    std::vector<ShutdownStage> getShutdownStages() const { return {kQpcServices}; }
    void shutdown(ShutdownStage stage, const Tokens&) { calls->push_back(std::string("staged ") + getShutdownStageName(stage)); }
};
struct TokensComponent {
    std::vector<std::string>* calls;
    void shutdown(const Tokens&) { calls->push_back("tokens"); }
};
struct PerformComponent {
    std::vector<std::string>* calls;
    std::optional<Group::Token> booting;
    void bootstrap(Group::Token t) { booting = t; }
    void shutdown(Group::Token) { calls->push_back("perform"); }
};

TEST_F(ServiceManagerTest, AdaptersReportTheClassNameAndPassTheTokensOn) {
    std::vector<std::string> calls;
    auto staged = std::make_shared<StagedComponent>(StagedComponent{&calls});
    auto tokens = std::make_shared<TokensComponent>(TokensComponent{&calls});
    auto perform = std::make_shared<PerformComponent>(PerformComponent{&calls, {}});
    auto a = std::make_unique<ServiceManager::ShutdownService<StagedComponent>>(staged);
    EXPECT_EQ(a->getName(), "(anonymous namespace)::StagedComponent");
    EXPECT_EQ(a->getShutdownStages(), std::vector<ShutdownStage>{kQpcServices});
    manager->addService(std::move(a));
    manager->addService(
        std::make_unique<ServiceManager::ShutdownService<TokensComponent>>(tokens, std::vector{kBaseband}, "Tokens"));
    manager->addService(std::make_unique<ServiceManager::FullService<PerformComponent>>(
        perform, std::vector{kLoggingSystem}, "FNKLogServer"));

    finish(manager->bootstrap());
    // The component still holds its bootstrap token: the wait ran into its bound.
    EXPECT_TRUE(perform->booting.has_value());
    EXPECT_TRUE(writer->mentions("Bootstrap: TIME-OUT!"));
    perform->booting.reset();

    finish(manager->shutdown());
    EXPECT_EQ(calls, (std::vector<std::string>{"staged kQpcServices", "tokens", "perform"}));
}

TEST(ShutdownStageNames, NameEveryStageAndMarkOthers) {
    const std::pair<unsigned, const char*> cases[] = {{0, "kShutdownBegin"}, {1, "kQpcServices"}, {2, "kQmiServices"},
                                                      {3, "kBaseband"},      {4, "kShutdownEnd"}, {5, "kLoggingSystem"},
                                                      {6, "???"},            {255, "???"}};
    for (auto [value, name] : cases) EXPECT_STREQ(getShutdownStageName(value), name) << value;
}

}  // namespace
