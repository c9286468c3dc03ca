// The accessibility runtime between real processes: kestrosctl posts touches, buttons and
// notifications as the wearer and the applications would; the system-wide server, the event tap,
// the observers and the IPC server run in this test process (or kestros-axserver in a child, for
// its death). What crosses processes is shown crossing them.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXEventRecord.h"
#include "kestros/accessibility/AXEventServer.h"
#include "kestros/accessibility/AXEventTap.h"
#include "kestros/accessibility/AXIPCServer.h"
#include "kestros/accessibility/AXObserver.h"
#include "kestros/accessibility/AXSystemServer.h"
#include "kestros/accessibility/AXUIServerClient.h"
#include "kestros/accessibility/AXZoomService.h"
#include "kestros/device/LastUserInput.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/ChildProcess.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

#ifndef KESTROSCTL_PATH
#error "KESTROSCTL_PATH names the kestrosctl binary"
#endif
#ifndef AXSERVER_PATH
#error "AXSERVER_PATH names the kestros-axserver binary"
#endif

namespace kestros::accessibility {
namespace {

using testing::ChildProcess;

class AXRuntimeProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        // This test program takes records before applications and reads what applications get.
        ASSERT_TRUE(kestros::testing::entitleSelf(plist::Value::dictionary(
            {{kAXEventTapEntitlement, plist::Value(true)}, {kAXAPIEntitlement, plist::Value(true)}})));
    }
    void TearDown() override {
        server_.reset();
        ThreadedDeviceTest::TearDown();
    }
    void startServer() {
        server_ = std::make_unique<AXSystemServer>();
        ASSERT_TRUE(server_->start(kAXSystemServerService).ok());
    }

    // kestrosctl run to its end. The main run loop is left alone: idle under the manual clock it
    // moves the clock to the next timer, which would time out the event server's wait for a tap.
    std::pair<int, std::string> ctl(const std::string& args) { return ctlRunning(args, false); }
    // The same while this thread runs the main run loop (observers deliver there).
    std::pair<int, std::string> ctlOnMainLoop(const std::string& args) { return ctlRunning(args, true); }
    std::pair<int, std::string> ctlRunning(const std::string& args, bool mainLoop) {
        std::string command = "timeout 60 " + std::string(KESTROSCTL_PATH) + " --root '" + root().string() + "' " +
                              args + " 2>&1";
        std::pair<int, std::string> result{-1, ""};
        std::atomic<bool> done{false};
        std::thread tool([&] {
            if (FILE* p = ::popen(command.c_str(), "r")) {
                char buf[4096];
                while (size_t n = std::fread(buf, 1, sizeof buf, p)) result.second.append(buf, n);
                int status = ::pclose(p);
                result.first = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            done = true;
        });
        if (mainLoop) runMainUntil([&] { return done.load(); });
        tool.join();
        return result;
    }

    // Runs the main run loop until condition holds (bounded real time: the other side is another
    // process); a helper thread wakes the loop so that the condition is looked at.
    bool runMainUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::atomic<bool> stop{false};
        std::thread waker([&] {
            while (!stop) {
                dispatch::Queue::main()->async([] {});
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + limit;
        auto loop = runloop::RunLoop::main();
        bool held = condition();
        while (!held && std::chrono::steady_clock::now() < deadline) {
            loop->runInMode(runloop::kDefaultMode, runloop::kForever, true);
            held = condition();
        }
        stop = true;
        waker.join();
        return held;
    }

    plist::Value serverEvents() { return server_->copyEvents(); }

    std::unique_ptr<AXSystemServer> server_;
};

struct Seen {
    std::mutex m;
    std::vector<AXEventRecord> records;
    size_t size() {
        std::lock_guard l(m);
        return records.size();
    }
    std::vector<AXEventRecord> copy() {
        std::lock_guard l(m);
        return records;
    }
};

TEST_F(AXRuntimeProcessTest, APostedLayoutChangeReachesTheObserverOnItsRunLoop) {
    startServer();
    struct Delivery {
        AXNotification kind;
        AXElementRef element;
        plist::Value data;
        bool onMainLoop;
        void* context;
    };
    std::vector<Delivery> deliveries;  // the main thread only
    int context = 0;
    auto observer = AXObserver::create(getpid(), [&](AXObserver&, const AXElementRef& element, AXNotification kind,
                                                     const plist::Value& data, void* ctx) {
        deliveries.push_back({kind, element, data, runloop::RunLoop::current() == runloop::RunLoop::main(), ctx});
    });
    ASSERT_TRUE(observer.ok()) << observer.error().description();
    ASSERT_TRUE((*observer)->addNotification(kAXLayoutChangedNotification, systemWideElement(), &context).ok());
    runloop::RunLoop::main()->addSource((*observer)->runLoopSource(), runloop::kDefaultMode);

    // An application (kestrosctl here) posts 1001 with an element reference and 1000, which
    // nobody observes.
    auto [status, out] = ctlOnMainLoop("ax notify 1000");
    EXPECT_EQ(status, 0) << out;
    std::tie(status, out) = ctlOnMainLoop(R"(ax notify 1001 '{"AXElementToken": true, "AXElementPid": 77, "AXElementID": 5}')");
    EXPECT_EQ(status, 0) << out;
    ASSERT_TRUE(runMainUntil([&] { return !deliveries.empty(); }));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].kind, kAXLayoutChangedNotification);
    EXPECT_TRUE(deliveries[0].onMainLoop);
    EXPECT_EQ(deliveries[0].context, &context);
    EXPECT_NE(deliveries[0].element.pid, getpid()) << "the element is the posting application's";
    auto element = AXElementRef::fromValue(deliveries[0].data);
    ASSERT_TRUE(element);
    EXPECT_EQ(*element, (AXElementRef{77, 5}));

    // Arrays, numbers and strings cross as they are.
    std::tie(status, out) = ctlOnMainLoop(R"(ax notify 1001 '[1, "two", {"three": 3.5}]')");
    EXPECT_EQ(status, 0) << out;
    ASSERT_TRUE(runMainUntil([&] { return deliveries.size() == 2; }));
    EXPECT_EQ(deliveries[1].data, plist::Value::array({plist::Value(1), plist::Value("two"),
                                                       plist::Value::dictionary({{"three", plist::Value(3.5)}})}));

    // Removed: no more deliveries of it.
    ASSERT_TRUE((*observer)->removeNotification(kAXLayoutChangedNotification, systemWideElement()).ok());
    std::tie(status, out) = ctlOnMainLoop("ax notify 1001");
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(server_->copyNotifications().size(), 4u);
    runMainUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(deliveries.size(), 2u);
}

TEST_F(AXRuntimeProcessTest, EventRecordNotificationsComeOnlyFromTheEventServer) {
    startServer();
    std::vector<AXEventRecord> buttons;  // the main thread only
    auto observer = AXObserver::create(getpid(), [&](AXObserver&, const AXElementRef&, AXNotification kind,
                                                     const plist::Value& data, void*) {
        ASSERT_EQ(kind, kAXEventRecordNotification);
        auto bytes = data.getData(kAXEventRecordDataKey);
        ASSERT_TRUE(bytes);
        auto record = AXEventRecord::rebuild(*bytes);
        ASSERT_TRUE(record.ok());
        buttons.push_back(*record);
    });
    ASSERT_TRUE(observer.ok());
    ASSERT_TRUE((*observer)->addNotification(kAXEventRecordNotification, systemWideElement(), nullptr).ok());
    runloop::RunLoop::main()->addSource((*observer)->runLoopSource(), runloop::kDefaultMode);

    auto [status, out] = ctlOnMainLoop("ax notify 1028 '{}'");
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("only from the event server"), std::string::npos) << out;

    std::tie(status, out) = ctlOnMainLoop("ax button home");
    EXPECT_EQ(status, 0) << out;
    ASSERT_TRUE(runMainUntil([&] { return buttons.size() == 2; }));
    EXPECT_EQ(buttons[0].type, kAXEventTypeHomeButtonDown);
    EXPECT_EQ(buttons[1].type, kAXEventTypeHomeButtonUp);
    EXPECT_TRUE(buttons[1].isSystemEvent);
    EXPECT_EQ(buttons[1].senderID >> 56, kAXProcessSenderIDTag >> 56);
}

TEST_F(AXRuntimeProcessTest, AConsumedTapRecordNeverReachesTheApplication) {
    startServer();
    Seen filtered;
    std::thread::id filterThread;
    std::mutex threadMutex;
    auto tap = AXEventTap::create("SpokelTouch", 3, std::nullopt, 3);
    tap->setIgnoresAllSystemEvents(true);
    tap->setFilterMask(kAXEventTapMaskHand | kAXEventTapMaskCrown);
    tap->setFilter([&](const AXEventRecord& r) {
        {
            std::lock_guard l(threadMutex);
            filterThread = std::this_thread::get_id();
        }
        std::lock_guard l(filtered.m);
        filtered.records.push_back(r);
        // The left half of the screen is the screen reader's.
        return r.handInfo && !r.handInfo->paths.empty() && r.handInfo->paths[0].location.x < 100;
    });
    ASSERT_TRUE(tap->beginHandlingHIDEventsForReason("Spokel wants them").ok());
    EXPECT_TRUE(tap->isHandling());

    // An application, in its own process, prints every record it gets (which needs, on this
    // device, the accessibility API entitlement).
    ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH,
                                          plist::Value::dictionary({{kAXAPIEntitlement, plist::Value(true)}})));
    auto app = ChildProcess::spawn(KESTROSCTL_PATH, {"--root", root().string(), "ax", "app-events", "--count", "2",
                                                     "--timeout", "60"});
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->lineContaining("subscribed"));

    auto [status, out] = ctl("ax touch down:50,50 up:50,50@0.01");
    EXPECT_EQ(status, 0) << out;
    std::tie(status, out) = ctl("ax touch down:150,50 up:150,50@0.01");
    EXPECT_EQ(status, 0) << out;

    auto first = app->nextLine();
    auto second = app->nextLine();
    ASSERT_TRUE(first && second) << app->output();
    EXPECT_NE(first->find("\"x\":150.0"), std::string::npos) << *first;
    EXPECT_NE(second->find("\"x\":150.0"), std::string::npos) << *second;
    EXPECT_EQ(app->output().find("\"x\":50.0"), std::string::npos) << app->output();
    EXPECT_EQ(app->waitForExit(), 0);

    EXPECT_EQ(filtered.size(), 4u);
    {
        std::lock_guard l(threadMutex);
        EXPECT_NE(filterThread, std::this_thread::get_id()) << "the filter runs on the tap's own thread";
    }
    auto events = serverEvents();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].getBool("consumed"), std::optional<bool>(true));
    EXPECT_EQ(events[0].getString("consumedBy"), std::optional<std::string>("SpokelTouch"));
    EXPECT_EQ(events[2].getBool("consumed"), std::optional<bool>(false));

    // A crown turn reaches the tap too; a button (a system event) does not, as it ignores them.
    std::tie(status, out) = ctl("ax crown 30");
    EXPECT_EQ(status, 0) << out;
    std::tie(status, out) = ctl("ax button lock");
    EXPECT_EQ(status, 0) << out;
    ASSERT_TRUE(testing::pollUntil([&] { return serverEvents().size() == 7; }));
    auto seen = filtered.copy();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[4].type, kAXEventTypeCrown);
    EXPECT_EQ(seen[4].scrollAmount, 30);

    // Ended: records go on to applications unasked.
    tap->endHandlingHIDEventsForReason("Spokel wants them");
    EXPECT_FALSE(tap->isHandling());
    std::tie(status, out) = ctl("ax touch down:10,10");
    EXPECT_EQ(status, 0) << out;
    ASSERT_TRUE(testing::pollUntil([&] { return serverEvents().size() == 8; }));
    EXPECT_EQ(serverEvents()[7].getBool("consumed"), std::optional<bool>(false));
    EXPECT_EQ(filtered.size(), 5u);
}

TEST_F(AXRuntimeProcessTest, TapsAreAskedHighestPriorityFirstAndAConsumerEndsTheRound) {
    startServer();
    std::mutex m;
    std::vector<std::string> asked;
    auto makeTap = [&](const std::string& name, int32_t priority, bool consume, bool ignoreSystem) {
        auto tap = AXEventTap::create(name, priority, std::nullopt, priority);
        tap->setIgnoresAllSystemEvents(ignoreSystem);
        tap->setFilterMask(kAXEventTapMaskHand | kAXEventTapMaskButton);
        tap->setFilter([&, name, consume](const AXEventRecord& r) {
            std::lock_guard l(m);
            asked.push_back(name + ":" + std::to_string(r.type));
            return consume && r.type == kAXEventTypeHand;
        });
        return tap;
    };
    // Registered lowest first: the order of asking is the priority's, not the registration's.
    auto low = makeTap("low", 1, false, false);
    auto high = makeTap("high", 9, true, true);
    ASSERT_TRUE(low->beginHandlingHIDEventsForReason("test").ok());
    ASSERT_TRUE(high->beginHandlingHIDEventsForReason("test").ok());

    auto [status, out] = ctl("ax touch down:10,10");
    EXPECT_EQ(status, 0) << out;
    ASSERT_TRUE(testing::pollUntil([&] { return serverEvents().size() == 1; }));
    {
        std::lock_guard l(m);
        EXPECT_EQ(asked, (std::vector<std::string>{"high:3001"})) << "the consumer ends the round";
    }
    // A system event skips the tap that ignores them and goes to the other.
    std::tie(status, out) = ctl("ax button 1011");
    EXPECT_EQ(status, 0) << out;
    ASSERT_TRUE(testing::pollUntil([&] { return serverEvents().size() == 2; }));
    std::lock_guard l(m);
    EXPECT_EQ(asked, (std::vector<std::string>{"high:3001", "low:1011"}));
}

TEST_F(AXRuntimeProcessTest, ATapThatDoesNotAnswerInTimeLetsTheRecordGoOn) {
    startServer();
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> asked{0};
    auto tap = AXEventTap::create("SpokelTouch", 3, std::nullopt, 3);
    tap->setFilterMask(kAXEventTapMaskHand);
    tap->setFilter([&](const AXEventRecord&) {
        if (++asked == 1) {
            std::unique_lock l(m);
            cv.wait(l, [&] { return release; });
        }
        return true;
    });
    // However the test ends, the filter's thread is let go before the tap goes.
    auto letGo = [&] {
        {
            std::lock_guard l(m);
            release = true;
        }
        cv.notify_all();
    };
    struct Guard {
        std::function<void()> f;
        ~Guard() { f(); }
    } guard{letGo};
    ASSERT_TRUE(tap->beginHandlingHIDEventsForReason("test").ok());
    auto [status, out] = ctl("ax touch down:10,10");
    EXPECT_EQ(status, 0) << out;
    ASSERT_TRUE(testing::pollUntil([&] { return asked.load() == 1; }));
    EXPECT_EQ(serverEvents().size(), 0u) << "the server waits for the tap";
    advance(std::chrono::milliseconds(1500));
    ASSERT_TRUE(testing::pollUntil([&] { return serverEvents().size() == 1; }));
    EXPECT_EQ(serverEvents()[0].getBool("consumed"), std::optional<bool>(false));
    EXPECT_TRUE(logs().contains("did not answer in time"));
    letGo();
    // The late answer changes nothing; the next record is asked about and consumed.
    std::tie(status, out) = ctl("ax touch down:20,10");
    EXPECT_EQ(status, 0) << out;
    ASSERT_TRUE(testing::pollUntil([&] { return serverEvents().size() == 2; }));
    EXPECT_EQ(serverEvents()[0].getBool("consumed"), std::optional<bool>(false));
    EXPECT_EQ(serverEvents()[1].getBool("consumed"), std::optional<bool>(true));
}

TEST_F(AXRuntimeProcessTest, TheSenderIdentifierIsTheServersStampNotThePostersClaim) {
    startServer();
    Seen filtered;
    auto tap = AXEventTap::create("SpokelTouch", 3, std::nullopt, 3);
    tap->setFilterMask(kAXEventTapMaskHand);
    tap->setFilter([&](const AXEventRecord& r) {
        std::lock_guard l(filtered.m);
        filtered.records.push_back(r);
        return false;
    });
    ASSERT_TRUE(tap->beginHandlingHIDEventsForReason("test").ok());
    const uint64_t own = tap->ownSenderID();
    EXPECT_EQ(own >> 56, kAXProcessSenderIDTag >> 56);
    EXPECT_EQ(own & 0xFFFFFFFF, uint64_t(getpid()));

    // kestrosctl claims the screen reader's identifier, then this test process's own.
    char claim[64];
    std::snprintf(claim, sizeof claim, "0x%llx", static_cast<unsigned long long>(kAXScreenReaderSenderID));
    auto [status, out] = ctl(std::string("ax touch down:10,10 --sender ") + claim);
    EXPECT_EQ(status, 0) << out;
    std::snprintf(claim, sizeof claim, "0x%llx", static_cast<unsigned long long>(own));
    std::tie(status, out) = ctl(std::string("ax touch down:20,10 --sender ") + claim);
    EXPECT_EQ(status, 0) << out;
    ASSERT_TRUE(testing::pollUntil([&] { return filtered.size() == 2; }));
    auto seen = filtered.copy();
    auto events = serverEvents();
    ASSERT_EQ(events.size(), 2u);
    for (size_t i = 0; i < seen.size(); ++i) {
        // Each run of kestrosctl is its own process: its stamp names its pid.
        const auto posterPid = events[i].getInt("pid");
        ASSERT_TRUE(posterPid);
        EXPECT_NE(*posterPid, getpid());
        EXPECT_EQ(seen[i].senderID & 0xFFFFFFFF, uint64_t(*posterPid)) << "the stamp is the poster's, whatever it claimed";
        EXPECT_EQ(seen[i].senderID >> 56, kAXProcessSenderIDTag >> 56);
        EXPECT_NE(seen[i].senderID, kAXScreenReaderSenderID);
        EXPECT_NE(seen[i].senderID, own);
    }
    EXPECT_EQ(events[0].getUInt("claimedSenderID"), std::optional<uint64_t>(kAXScreenReaderSenderID));
    EXPECT_EQ(events[1].getUInt("claimedSenderID"), std::optional<uint64_t>(own));
    // What a process is stamped with, it can ask.
    std::tie(status, out) = ctl("ax sender");
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(std::stoull(out, nullptr, 16) >> 56, kAXProcessSenderIDTag >> 56);

    // The tap owner's own records pass its tap unprocessed.
    AXEventServer::shared().postEvent(AXEventRecord::hand(kAXHandEventFingerDown, {AXHandPath{}}));
    ASSERT_TRUE(testing::pollUntil([&] { return serverEvents().size() == 3; }));
    EXPECT_EQ(filtered.size(), 2u);
    EXPECT_EQ(serverEvents()[2]["record"].getUInt("senderID"), std::optional<uint64_t>(own));

    // A process entitled to the screen reader's identifier gets it stamped.
    ASSERT_TRUE(kestros::testing::entitle(
        KESTROSCTL_PATH, plist::Value::dictionary({{kAXSenderIDEntitlement, plist::Value(kAXScreenReaderSenderID)}})));
    std::tie(status, out) = ctl("ax touch down:30,10");
    EXPECT_EQ(status, 0) << out;
    ASSERT_TRUE(testing::pollUntil([&] { return filtered.size() == 3; }));
    EXPECT_EQ(filtered.copy()[2].senderID, kAXScreenReaderSenderID);
}

TEST_F(AXRuntimeProcessTest, TheServersDeathFiresItsCallbackOnce) {
    std::atomic<int> deaths{0};
    std::atomic<bool> onMain{true};
    registerSystemWideServerDeathCallback([&] {
        if (runloop::RunLoop::current() != runloop::RunLoop::main()) onMain = false;
        ++deaths;
    });
    // A server never reached cannot die.
    EXPECT_FALSE(postNotificationAndWait(kAXScreenChangedNotification).ok());
    postNotification(kAXScreenChangedNotification);
    EXPECT_EQ(systemWideServerPid(), 0);
    runMainUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(deaths.load(), 0);

    auto server = ChildProcess::spawn(AXSERVER_PATH, {}, {.environment = {{"KESTROS_ROOT", root().string()}}});
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->lineContaining("serving"));
    const int32_t serverPid = systemWideServerPid();
    EXPECT_EQ(serverPid, server->pid());
    // Observers and posts share the one connection whose end is the death.
    auto observer = AXObserver::create(serverPid, [](AXObserver&, const AXElementRef&, AXNotification,
                                                     const plist::Value&, void*) {});
    ASSERT_TRUE(observer.ok());
    ASSERT_TRUE((*observer)->addNotification(kAXScreenChangedNotification, systemWideElement(), nullptr).ok());
    EXPECT_TRUE(postNotificationAndWait(kAXScreenChangedNotification).ok());

    server->kill();
    ASSERT_TRUE(runMainUntil([&] { return deaths.load() == 1; }));
    // Later sends find nobody; they are not another death.
    EXPECT_FALSE(postNotificationAndWait(kAXScreenChangedNotification).ok());
    postNotification(kAXScreenChangedNotification);
    runMainUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(deaths.load(), 1);
    EXPECT_TRUE(onMain.load());

    // A new server, a new life: its death is told again, once.
    auto again = ChildProcess::spawn(AXSERVER_PATH, {}, {.environment = {{"KESTROS_ROOT", root().string()}}});
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->lineContaining("serving"));
    EXPECT_TRUE(postNotificationAndWait(kAXScreenChangedNotification).ok());
    again->kill();
    ASSERT_TRUE(runMainUntil([&] { return deaths.load() == 2; }));
    runMainUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(deaths.load(), 2);
}

TEST_F(AXRuntimeProcessTest, AnObserverOfAnApplicationHearsThatApplicationOnly) {
    auto server = ChildProcess::spawn(AXSERVER_PATH, {}, {.environment = {{"KESTROS_ROOT", root().string()}}});
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->lineContaining("serving"));
    std::map<std::string, std::vector<int32_t>> heard;  // the main thread only
    auto observerOf = [&](const std::string& name, int32_t pid) {
        auto o = AXObserver::create(pid, [&heard, name](AXObserver&, const AXElementRef& element, AXNotification,
                                                        const plist::Value&, void*) { heard[name].push_back(element.pid); });
        EXPECT_TRUE(o.ok());
        EXPECT_TRUE((*o)->addNotification(kAXAnnouncementNotification, systemWideElement(), nullptr).ok());
        runloop::RunLoop::main()->addSource((*o)->runLoopSource(), runloop::kDefaultMode);
        return *o;
    };
    auto systemWide = observerOf("system-wide", systemWideServerPid());
    auto self = observerOf("this process", getpid());
    auto other = observerOf("another application", server->pid() + 100000);
    // This process posts as an application; then kestrosctl, another application.
    ASSERT_TRUE(postNotificationAndWait(kAXAnnouncementNotification,
                                        plist::Value::dictionary({{kAXAnnouncementStringKey, plist::Value("Hi")}}))
                    .ok());
    auto [status, out] = ctlOnMainLoop("ax notify 1008");
    EXPECT_EQ(status, 0) << out;
    ASSERT_TRUE(runMainUntil([&] { return heard["system-wide"].size() == 2 && heard["this process"].size() == 1; }));
    runMainUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(heard["system-wide"][0], getpid());
    EXPECT_NE(heard["system-wide"][1], getpid());
    EXPECT_EQ(heard["this process"], (std::vector<int32_t>{getpid()}));
    EXPECT_TRUE(heard["another application"].empty());
}

TEST_F(AXRuntimeProcessTest, ATapIsRegisteredAgainWithTheNextServer) {
    const ChildProcess::Options onDevice{.environment = {{"KESTROS_ROOT", root().string()}}};
    auto server = ChildProcess::spawn(AXSERVER_PATH, {}, onDevice);
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->lineContaining("serving"));
    std::atomic<int> filtered{0};
    auto tap = AXEventTap::create("SpokelTouch", 3, std::nullopt, 3);
    tap->setFilterMask(kAXEventTapMaskHand);
    tap->setFilter([&](const AXEventRecord&) {
        ++filtered;
        return true;
    });
    ASSERT_TRUE(tap->beginHandlingHIDEventsForReason("test").ok());
    auto [status, out] = ctl("ax touch down:10,10");
    EXPECT_EQ(status, 0) << out;
    ASSERT_TRUE(testing::pollUntil([&] { return filtered.load() == 1; }));

    server->kill();
    ASSERT_TRUE(testing::pollUntil([&] { return logs().contains("the event server went away"); }));
    auto next = ChildProcess::spawn(AXSERVER_PATH, {}, onDevice);
    ASSERT_TRUE(next);
    ASSERT_TRUE(next->lineContaining("serving"));
    // The first try found nobody; the next, a second later, finds the new server.
    ASSERT_TRUE(testing::pollUntil([&] {
        advance(std::chrono::seconds(1));
        return logs().contains("registered again");
    }));
    std::tie(status, out) = ctl("ax touch down:10,10");
    EXPECT_EQ(status, 0) << out;
    ASSERT_TRUE(testing::pollUntil([&] { return filtered.load() == 2; }));
}

TEST_F(AXRuntimeProcessTest, UnderTheLauncherTheServerStartsOnDemandAndAgainAfterItsDeath) {
    testing::ProcessHarness launcher;
    ASSERT_TRUE(launcher.installTemplates({{"kestros/jobs/com.quillon.accessibility.AXServer.plist", AXSERVER_PATH}}).ok());
    ASSERT_TRUE(launcher.start().ok());
    const std::string label = "com.quillon.accessibility.AXServer";
    EXPECT_EQ(launcher.pid(label), 0) << "started only when asked for";

    std::atomic<int> deaths{0};
    registerSystemWideServerDeathCallback([&] { ++deaths; });
    std::vector<AXNotification> kinds;  // the main thread only
    auto observe = [&] {
        auto observer = AXObserver::create(systemWideServerPid(), [&](AXObserver&, const AXElementRef&, AXNotification kind,
                                                                      const plist::Value&, void*) { kinds.push_back(kind); });
        EXPECT_TRUE(observer.ok());
        if (!observer.ok()) return std::shared_ptr<AXObserver>();
        EXPECT_TRUE((*observer)->addNotification(kAXScreenChangedNotification, systemWideElement(), nullptr).ok());
        runloop::RunLoop::main()->addSource((*observer)->runLoopSource(), runloop::kDefaultMode);
        return *observer;
    };
    auto observer = observe();
    ASSERT_TRUE(observer);
    EXPECT_NE(launcher.pid(label), 0);
    auto [status, out] = ctlOnMainLoop("ax notify 1000");
    EXPECT_EQ(status, 0) << out;
    ASSERT_TRUE(runMainUntil([&] { return kinds.size() == 1; }));

    EXPECT_EQ(launcher.stop(label), 128 + SIGTERM);
    ASSERT_TRUE(runMainUntil([&] { return deaths.load() == 1; }));
    // What the screen reader does on that death: observe again, which starts a new server.
    observer = observe();
    ASSERT_TRUE(observer);
    std::tie(status, out) = ctlOnMainLoop("ax notify 1000");
    EXPECT_EQ(status, 0) << out;
    ASSERT_TRUE(runMainUntil([&] { return kinds.size() == 2; }));
    EXPECT_EQ(deaths.load(), 1);
}

TEST_F(AXRuntimeProcessTest, AnUnentitledPeerIsRefusedByTheIPCServer) {
    AXIPCServer server(kAXScreenReaderInspectionService);
    std::atomic<int> handled{0};
    server.setHandler(7002, {kAXAPIEntitlement}, [&](const AXIPCMessage& request) {
        ++handled;
        AXIPCMessage reply;
        reply.key = 7002;
        reply.payload = plist::Value::dictionary({{"result", plist::Value::array({plist::Value("hello")})}});
        return reply;
    });
    server.setHandler(7000, {"com.quillon.private.allow-explicit-graphics-priority", kAXAPIEntitlement,
                             kAXUIServerEntitlement},
                      [&](const AXIPCMessage& request) {
                          ++handled;
                          AXIPCMessage reply;
                          reply.key = 7000;
                          reply.payload = plist::Value::dictionary(
                              {{"result", plist::Value(request.payload.getInt("command") == std::optional<int64_t>(3))}});
                          return reply;
                      });
    ASSERT_TRUE(server.startServer().ok());

    auto [status, out] = ctl("ax inspect 7002");
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("not entitled"), std::string::npos) << out;
    EXPECT_EQ(handled.load(), 0);
    EXPECT_EQ(server.refusedCount(), 1u);
    EXPECT_TRUE(logs().contains("refusing request 7002"));

    // The user-interface server's entitlement lets a peer trigger commands, not read speech.
    ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH,
                                          plist::Value::dictionary({{kAXUIServerEntitlement, plist::Value(true)}})));
    std::tie(status, out) = ctl(R"(ax inspect 7000 '{"command": 3}')");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("\"result\": true"), std::string::npos) << out;
    std::tie(status, out) = ctl("ax inspect 7002");
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(handled.load(), 1);

    ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH,
                                          plist::Value::dictionary({{kAXAPIEntitlement, plist::Value(true)}})));
    std::tie(status, out) = ctl("ax inspect 7002");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("\"key\": 7002"), std::string::npos) << out;
    EXPECT_NE(out.find("\"hello\""), std::string::npos) << out;
    EXPECT_EQ(handled.load(), 2);

    std::tie(status, out) = ctl("ax inspect 7999");
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("unknown key"), std::string::npos) << out;
}

TEST_F(AXRuntimeProcessTest, EveryPostIsAUserInputOfTheDevice) {
    startServer();
    device::setLastUserInputNanoseconds(0);
    advance(std::chrono::seconds(5));
    auto [status, out] = ctl("ax crown 10");
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(device::lastUserInputSeconds(), device::monotonicSeconds());
    EXPECT_TRUE(device::isUserActive());
    // The system went idle; a wake (what the screen reader posts on a user event) ends that.
    device::setUserActive(false);
    advance(std::chrono::seconds(5));
    AXEventServer::shared().wake();
    EXPECT_TRUE(testing::pollUntil([] { return device::isUserActive(); }));
    EXPECT_EQ(device::lastUserInputSeconds(), device::monotonicSeconds());
}

TEST_F(AXRuntimeProcessTest, TheMagnifierIsTheServersAndEveryProcessFollowsIt) {
    startServer();
    auto& zoom = AXZoomService::shared();
    EXPECT_FALSE(zoom.isTouchZoomEnabled());
    std::atomic<int> toggled{0};
    auto token = notify::NotificationCenter::defaultCenter().addObserver(kAXZoomTouchEnabledChangedNotification, nullptr,
                                                                         [&](const notify::Notification&) { ++toggled; });
    // Changing the magnifier needs the accessibility API entitlement.
    auto [status, out] = ctl("ax zoom touch on");
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("not entitled"), std::string::npos) << out;
    ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH,
                                          plist::Value::dictionary({{kAXAPIEntitlement, plist::Value(true)}})));
    std::tie(status, out) = ctl("ax zoom touch on");
    EXPECT_EQ(status, 0) << out;
    ASSERT_TRUE(testing::pollUntil([&] { return zoom.isTouchZoomEnabled(); }));
    EXPECT_EQ(toggled.load(), 1);

    std::mutex m;
    std::vector<std::pair<double, AXRect>> heard;
    auto handle = zoom.addZoomLevelListener([&](double level, AXRect frame) {
        std::lock_guard l(m);
        heard.emplace_back(level, frame);
    });
    ASSERT_TRUE(handle);
    std::tie(status, out) = ctl("ax zoom level 2 10 20 198 242");
    EXPECT_EQ(status, 0) << out;
    ASSERT_TRUE(testing::pollUntil([&] {
        std::lock_guard l(m);
        return heard.size() == 1;
    }));
    EXPECT_EQ(heard[0].first, 2.0);
    EXPECT_EQ(heard[0].second, (AXRect{10, 20, 198, 242}));
    EXPECT_EQ(zoom.zoomLevel(), 2.0);
    for (const char* bad : {"ax zoom level 0.5", "ax zoom level 2 1 2 3", "ax zoom touch maybe", "ax zoom level 99"}) {
        std::tie(status, out) = ctl(bad);
        EXPECT_EQ(status, 1) << bad << ": " << out;
    }
    EXPECT_EQ(zoom.zoomLevel(), 2.0);
    notify::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(AXRuntimeProcessTest, KestrosctlRefusesBadScriptsWithAClearError) {
    startServer();
    for (const char* bad : {"ax", "ax touch", "ax touch sideways:1,2", "ax touch down:1", "ax touch down:1,2@-1",
                            "ax touch down:1,2@0.5 up:1,2@0.1", "ax touch down:1e9,2", "ax crown", "ax crown abc",
                            "ax crown 1@0.5 2@0.1", "ax button elbow", "ax button 2000", "ax notify", "ax notify x",
                            "ax notify 1001 '{not json'", "ax notify 999", "ax inspect", "ax inspect 7002 '[1]'",
                            "ax touch down:1,2 --sender banana", "ax frobnicate"}) {
        auto [status, out] = ctl(bad);
        EXPECT_EQ(status, 1) << bad;
        EXPECT_NE(out.find("kestrosctl"), std::string::npos) << bad << ": " << out;
    }
    EXPECT_EQ(server_->copyEvents().size(), 0u);
    EXPECT_EQ(server_->copyNotifications().size(), 0u);
}

TEST_F(AXRuntimeProcessTest, UserInterfaceMessagesAndZoomFocusAreRecordedForOtherProcesses) {
    startServer();
    AXUIServerClient client("SPTAXUIClientIdentifier", "Spokel");
    client.sendAsynchronousMessage(plist::Value::dictionary({{"frame", plist::Value("{{0, 0}, {10, 10}}")}}), 1);
    client.sendAsynchronousMessage(plist::Value::dictionary({{"text", plist::Value("Hello")}}), 8);
    ASSERT_EQ(client.sentMessages().size(), 2u);
    AXZoomService::shared().zoomFocusChanged(2, AXRect{1, 2, 3, 4}, 9);
    ASSERT_TRUE(testing::pollUntil([&] { return server_->copyZoomFocusChanges().size() == 1; }));

    auto [status, out] = ctl("ax ui-messages");
    ASSERT_EQ(status, 0) << out;
    auto messages = plist::decodeJson(out);
    ASSERT_TRUE(messages.ok()) << out;
    ASSERT_EQ(messages->size(), 2u);
    EXPECT_EQ((*messages)[0].getString("client"), std::optional<std::string>("SPTAXUIClientIdentifier"));
    EXPECT_EQ((*messages)[1].getInt("id"), std::optional<int64_t>(8));
    EXPECT_EQ((*messages)[1]["payload"].getString("text"), std::optional<std::string>("Hello"));
    std::tie(status, out) = ctl("ax zoom");
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("\"context\": 9"), std::string::npos) << out;
}

}  // namespace
}  // namespace kestros::accessibility
