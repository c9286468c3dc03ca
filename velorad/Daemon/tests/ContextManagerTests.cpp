// The context manager against scripted platform services: application, alert and background
// context, the message domain objects and their acknowledgement.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <unistd.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/activity/ActivityClientProtocol.h"
#include "kestros/af/AFDevice.h"
#include "kestros/audio/NowPlaying.h"
#include "kestros/contacts/ContactStore.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/messages/MessagesService.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Daemon/VLDContextManager.h"
#include "velorad/Daemon/VLDContextPlatform.h"
#include "velorad/Domains/VLDMessageLookups.h"

namespace {

using namespace kestros;
using namespace kestros::vco;
using plist::Value;

// A platform whose answers are read from its public fields, so a test scripts it by setting them
// before it asks. The two activity questions reply before they return, while the three media
// questions reply in a block on the caller's queue. Such a block reads its field when it runs, not
// when the question is put. The blocks hold a bare this, so the platform has to outlive the queued
// work; the fixture keeps it in a shared_ptr and drains before it goes away.
class ScriptedPlatform : public VLDContextPlatform {
public:
    // Keyed by the server name that af::AFContextManagerServerNameForBundleIdentifier gives, not
    // by the bundle identifier. A name without an entry stands for an application that serves no
    // contexts.
    std::map<std::string, Value> servers;  // server name -> reply
    // One "name@pid" entry for each call, added before the lookup, so a server without a scripted
    // reply is counted too.
    std::vector<std::string> collated;
    bool noActivities = false;
    std::optional<std::string> uuid;
    std::optional<std::string> activityBundle;
    std::optional<Error> uuidError;
    std::optional<UserActivity> activity;
    bool navigating = false;
    Value nowPlaying = Value::dictionary({});
    int64_t playbackState = 0;
    std::optional<std::string> nowPlayingApp;
    bool interrupted = false;
    // Counts the info question alone. A gathering that asks the three media questions therefore
    // adds one, which is how the cache test sees that nothing was asked again.
    int mediaRequests = 0;
    // Each question to the media service and each answer, in order.
    std::vector<std::string> mediaLog;
    int navReads = 0;

    std::optional<Value> collateContexts(const std::string& name, int64_t pid, double timeout) override {
        collated.push_back(name + "@" + std::to_string(pid));
        EXPECT_GT(timeout, 0.0);
        auto it = servers.find(name);
        if (it == servers.end()) return std::nullopt;
        return it->second;
    }
    bool deviceHasNoUserActivities() override { return noActivities; }
    // The scripted error is handed over together with whatever uuid and bundle are set, so a test
    // of a failed fetch leaves those two empty.
    bool fetchCurrentUserActivityUUID(ActivityUUIDReply reply) override {
        reply(uuid, activityBundle, uuidError);
        return true;
    }
    // The uuid asked for is ignored and the scripted activity comes back in any case. Tests that
    // care which uuid is fetched use ActivityDaemon, which records it.
    void fetchUserActivityWithUUID(const std::string&, ActivityReply reply) override { reply(activity, std::nullopt); }
    bool mapsNavigationStatusIsActive() override {
        ++navReads;
        return navigating;
    }
    // The "ask" line is written at the call and the "answer" line when the block runs on q. The
    // order of the two kinds in mediaLog thus shows whether a caller put its next question before
    // it had the last answer.
    void getNowPlayingInfo(const dispatch::QueuePtr& q, std::function<void(Value)> reply) override {
        ++mediaRequests;
        mediaLog.push_back("ask info");
        q->async([this, reply] {
            mediaLog.push_back("answer info");
            reply(nowPlaying);
        });
    }
    void getNowPlayingApplicationPlaybackState(const dispatch::QueuePtr& q, std::function<void(int64_t)> reply) override {
        mediaLog.push_back("ask state");
        q->async([this, reply] {
            mediaLog.push_back("answer state");
            reply(playbackState);
        });
    }
    void getNowPlayingApplicationDisplayID(const dispatch::QueuePtr& q,
                                           std::function<void(std::optional<std::string>)> reply) override {
        mediaLog.push_back("ask app");
        q->async([this, reply] {
            mediaLog.push_back("answer app");
            reply(nowPlayingApp);
        });
    }
    bool nowPlayingAppIsInterrupted() override { return interrupted; }
};

class Delegate : public VLDContextManagerDelegate {
public:
    std::vector<std::shared_ptr<VCOSetBackgroundContext>> received;
    void contextManagerDidReceiveNewBackgroundContext(VLDContextManager&,
                                                      const std::shared_ptr<VCOSetBackgroundContext>& c) override {
        received.push_back(c);
    }
};

messages::Handle handle(std::string address, std::string name, std::optional<std::string> contact = std::nullopt) {
    return {.address = std::move(address), .displayName = std::move(name), .cnContactID = std::move(contact)};
}

// The helpers below start one gathering, drain the queues and return what the completion was
// given. Their completions capture locals by reference, so they suit gatherings that finish within
// that one drain; a gathering that has to wait for the clock is started on the manager directly.
class ContextManagerTest : public kestros::testing::DeviceTest {
protected:
    std::shared_ptr<ScriptedPlatform> platform = std::make_shared<ScriptedPlatform>();
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::shared_ptr<VLDContextManager> manager;

    // The message and contact stores are shared between tests, so they are emptied before the
    // manager is made; a message left by an earlier test would otherwise show up as unread in an
    // alert context.
    void SetUp() override {
        DeviceTest::SetUp();
        messages::MessagesStore::shared().reset();
        contacts::ContactStore::open()->removeAllContacts();
        manager = VLDContextManager::initWithDelegate(delegate, platform);
    }
    // The manager goes first and the drain follows, so that work its end leaves on the queues
    // still runs while the device set up by DeviceTest is there.
    void TearDown() override {
        manager.reset();
        drain();
        DeviceTest::TearDown();
    }
    // Searches for a substring in what has been logged since the log was last cleared. A test that
    // expects a line to be absent, or expects the same line a second time, has to call
    // logs().clear() in between.
    bool logged(const std::string& text) {
        for (const auto& m : logs().messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
    std::shared_ptr<VCOSetApplicationContext> appContext(bool locked, std::vector<af::AFApplicationInfo> infos) {
        std::shared_ptr<VCOSetApplicationContext> out;
        // Kept apart from the pointer so that a completion that brought a null context is not
        // mistaken for one that never ran.
        bool called = false;
        manager->getAppContextForLockedDevice(locked, std::move(infos), [&](auto c) {
            out = c;
            called = true;
        });
        drain();
        EXPECT_TRUE(called);
        return out;
    }
    std::shared_ptr<VCOSetAlertContext> alertContext(VLDContextManager::BulletinFetcher fetcher) {
        std::shared_ptr<VCOSetAlertContext> out;
        manager->getAlertContextWithBulletinFetcher(std::move(fetcher), [&](auto c) { out = c; });
        drain();
        EXPECT_TRUE(out);
        return out;
    }
    std::shared_ptr<VCOSetBackgroundContext> backgroundContext() {
        std::shared_ptr<VCOSetBackgroundContext> out;
        manager->getBackgroundContext([&](auto c) { out = c; });
        drain();
        EXPECT_TRUE(out);
        return out;
    }
    static std::vector<std::string> classes(const std::vector<AceObjectPtr>& objects) {
        std::vector<std::string> out;
        for (const auto& o : objects) out.push_back(o->encodedClassName());
        return out;
    }
    // The application identifiers of an ordered context, with the class of each further element.
    static std::vector<std::vector<std::string>> shape(const std::optional<Value>& ordered) {
        std::vector<std::vector<std::string>> out;
        if (!ordered) return out;
        for (const auto& list : ordered->elements()) {
            std::vector<std::string> row;
            for (const auto& element : list.elements()) {
                // The elements are plain dictionaries and are decoded one by one. "?" marks one
                // that decodes to no object and "-" an application info without an identifier, so
                // a bad element shows in the comparison instead of shortening the row.
                auto object = AceObject::newAceObjectWithDictionary(element);
                if (!object) {
                    row.push_back("?");
                    continue;
                }
                if (auto info = VCOCast<VCOAppInfo>(*object))
                    row.push_back(info->appId().value_or("-"));
                else
                    row.push_back((*object)->encodedClassName());
            }
            out.push_back(row);
        }
        return out;
    }
};

// ---- application context ------------------------------------------------------------------------------

TEST_F(ContextManagerTest, ApplicationsReportTheirInfoTheirServersContextsAndTheActivityGoesToItsOwner) {
    auto trailmark = VCOTrailmark::create();
    auto named = VCOAppInfo::create();
    named->setDisplayName("inner");
    // The reply is a list of lists. The first inner list holds one object, which ends up behind
    // the mail application's own info; the second is empty and adds neither an element nor a row.
    platform->servers[af::AFContextManagerServerNameForBundleIdentifier("com.example.mail")] = Value::dictionary(
        {{"contexts", Value::array({Value::array({VCOUISayIt::create()->dictionary()}), Value::array({})})}});
    // The activity names its owner by bundle identifier. The notes application has no scripted
    // server, yet it is listed, and the activity is appended to its row and not to the mail
    // application's.
    platform->uuid = "ACT-1";
    platform->activityBundle = "com.example.notes";
    platform->activity = VLDContextPlatform::UserActivity{.eligibleForReminders = true};

    // Four applications go in and two come out: the one with an empty identifier and the one with
    // process 0 are dropped, while the order of the others is kept.
    auto context = appContext(false, {{"com.example.mail", 10}, {"", 11}, {"com.example.gone", 0}, {"com.example.notes", 12}});
    ASSERT_TRUE(context);
    EXPECT_EQ(shape(context->orderedContext()),
              (std::vector<std::vector<std::string>>{{"com.example.mail", "UISayIt"}, {"com.example.notes", "Trailmark"}}));
    // Left-out applications are not even asked.
    EXPECT_EQ(platform->collated.size(), 2u);
    EXPECT_TRUE(logged("Got activity for app context"));
    // Row 1 is the notes application; its element 0 is the application info and element 1 the
    // activity. The uuid travels as internalGUID.
    auto activity = VCOTrailmark::initWithDictionary(context->orderedContext()->elements()[1].elements()[1]);
    ASSERT_TRUE(activity);
    EXPECT_EQ((*activity)->internalGUID(), "ACT-1");
    EXPECT_TRUE((*activity)->isEligibleForReminders());
}

TEST_F(ContextManagerTest, ALockedDeviceReportsOnlyAnActivityOfAListedApplication) {
    struct Case {
        const char* name;
        std::optional<std::string> activityBundle;
        bool noActivities;
        std::vector<std::vector<std::string>> expected;
    };
    for (const auto& c : std::vector<Case>{
             {"no activity", std::nullopt, false, {}},
             {"activity of an unlisted app", "com.example.other", false, {}},
             // Locked: the infos are ignored, so no application is listed and the activity finds no owner.
             {"activity of a listed app", "com.example.mail", false, {}},
             {"device without activities", "com.example.mail", true, {}},
         }) {
        SCOPED_TRACE(c.name);
        // The uuid is set only where the case has an owning bundle, so the first case is a device
        // that answers but has no current activity.
        platform->uuid = c.activityBundle ? std::optional<std::string>("ACT") : std::nullopt;
        platform->activityBundle = c.activityBundle;
        platform->activity = VLDContextPlatform::UserActivity{};
        platform->noActivities = c.noActivities;
        auto context = appContext(true, {{"com.example.mail", 10}, {"com.example.notes", 12}});
        // The completion still brings a context object when the device is locked; what is missing
        // is the ordered context inside it.
        ASSERT_TRUE(context);
        EXPECT_FALSE(context->orderedContext());
    }
    // Checked after the loop, so it covers the four locked rounds together: none of them asked an
    // application's server, although both applications have a usable identifier and process.
    EXPECT_TRUE(platform->collated.empty());

    // Unlocked, the same activity reaches its application's list.
    platform->noActivities = false;
    platform->uuid = "ACT";
    platform->activityBundle = "com.example.mail";
    EXPECT_EQ(shape(appContext(false, {{"com.example.mail", 10}})->orderedContext()),
              (std::vector<std::vector<std::string>>{{"com.example.mail", "Trailmark"}}));
}

TEST_F(ContextManagerTest, AFailedActivityFetchIsLoggedAndGivesNoActivity) {
    // The failure costs the activity and nothing else: the application is still listed, with its
    // info alone in the row.
    platform->uuidError = Error("UserActivityErrorDomain", 4);
    auto context = appContext(false, {{"com.example.mail", 10}});
    EXPECT_EQ(shape(context->orderedContext()), (std::vector<std::vector<std::string>>{{"com.example.mail"}}));
    EXPECT_TRUE(logged("Error getting current user activity uuid"));
}

// The hand-over daemon's activity-client service as the platform's user-activity service: it
// answers the two questions the context side asks, as scripted.
class ActivityDaemon : public activity::ActivityClientProtocol, public qpc::ListenerDelegate {
public:
    std::optional<std::string> currentUUID;
    std::optional<std::string> currentBundle;
    std::optional<Error> currentError;
    std::optional<Error> fetchError;
    // With silent or silentFetch set the question is still recorded in asked, but its reply is
    // dropped without being called. A test can then see that the question arrived and that the
    // asker had to end the wait by itself.
    bool silent = false;
    bool silentFetch = false;
    bool remindersEligible = false;
    std::vector<std::string> asked;
    // Kept so that a test can end the connections from the daemon's side; invalidating the
    // listener alone is not relied on for that.
    std::vector<qpc::ObjectConnection::Ptr> clients;
    // Weak, since a shared pointer to itself would keep the daemon alive for good. It must be set
    // right after make_shared and before a client connects: with an empty self the pointer
    // exported below would still point at the daemon but own nothing.
    std::weak_ptr<ActivityDaemon> self;

    bool shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& c) override {
        // The interface and the object are in place before resume(), so the first message finds
        // something to go to. The shared_ptr is an aliasing one: it shares ownership with self and
        // points at the protocol base.
        c->setExportedInterface(activity::activityClientInterface());
        c->setExportedObject<activity::ActivityClientProtocol>(std::shared_ptr<activity::ActivityClientProtocol>(self.lock(), this));
        c->resume();
        clients.push_back(c);
        return true;
    }
    void doGetCurrentTrailmarkInfo(
        std::function<void(std::optional<std::string>, std::optional<std::string>, std::optional<Error>)> reply) override {
        asked.push_back("current");
        if (!silent) reply(currentUUID, currentBundle, currentError);
    }
    void doFetchTrailmarkInfoWithUUID(
        std::string uuid, std::function<void(std::optional<activity::KRTrailmarkInfoPtr>, std::optional<Error>)> reply) override {
        asked.push_back("fetch " + uuid);
        if (silentFetch) return;
        // A scripted error wins over a matching uuid. A uuid that is not the current one gets
        // neither a record nor, unless fetchError is set, an error.
        if (fetchError || uuid != currentUUID) return reply(std::nullopt, fetchError);
        auto record = std::make_shared<activity::KRTrailmarkInfo>();
        record->uuid = UUID::parse(uuid);
        record->typeIdentifier = "com.example.notes.editing";
        record->eligibleForReminders = remindersEligible;
        reply(record, std::nullopt);
    }
    // From here on the methods do nothing, and those that take a reply never call it. A test that
    // came to depend on one of them would get no answer until its connection ended or it gave up.
    void doInitializeWithClientVersion(int64_t, std::optional<Value>,
                                       std::function<void(int64_t, std::optional<Value>, std::optional<Error>)>) override {}
    void doRegisterTrailmarkInfo(activity::KRTrailmarkInfoPtr, ErrorReply) override {}
    void doUpdateTrailmarkInfo(activity::KRTrailmarkInfoPtr, bool, ErrorReply) override {}
    void doUpdateTrailmarkWithUUID(std::optional<std::string>, bool) override {}
    void doDeleteTrailmarkWithUUID(std::string) override {}
    void doAddDynamicTrailmark(std::string, std::string) override {}
    void doRemoveDynamicTrailmark(std::optional<std::string>, std::string) override {}
    void doMarkTrailmarkAsDirty(std::string, bool, std::optional<std::string>) override {}
    void doPinTrailmarkInfo(activity::KRTrailmarkInfoPtr,
                            std::function<void(std::optional<std::string>, std::optional<Error>)>) override {}
    void doGetCurrentDebugInfo() override {}
};

// The platform's own activity questions; no application serves contexts.
class ActivityPlatform : public VLDContextPlatform {
public:
    // The two activity questions are not overridden, so they run the base class's own code against
    // whatever serves the activity name in the test. With no contexts served, a row can hold only
    // the application info and the activity.
    std::optional<Value> collateContexts(const std::string&, int64_t, double) override { return std::nullopt; }
    bool deviceHasNoUserActivities() override { return false; }
};

TEST_F(ContextManagerTest, TheCurrentActivityComesFromTheHandOverDaemon) {
    // The transport is switched before the manager and the listener are made, so both ends of the
    // activity service meet inside the test process.
    qpc::testing::useInProcessTransport(true);
    auto daemon = std::make_shared<ActivityDaemon>();
    daemon->self = daemon;
    manager = VLDContextManager::initWithDelegate(delegate, std::make_shared<ActivityPlatform>());
    const std::vector<af::AFApplicationInfo> onScreen{{"com.example.notes", 12}};

    // No daemon serves the name: the gathering goes on without an activity.
    auto context = appContext(false, onScreen);
    ASSERT_TRUE(context);
    EXPECT_EQ(shape(context->orderedContext()), (std::vector<std::vector<std::string>>{{"com.example.notes"}}));
    EXPECT_TRUE(logged("Error getting current user activity uuid"));

    // The service appears after a first gathering has already failed to find it. The next
    // gathering succeeds with the same manager, which shows that one failure does not stop later
    // questions.
    auto listener = qpc::ObjectListener::forService(activity::kActivityClientServiceName);
    ASSERT_TRUE(listener);
    listener->setDelegate(daemon);
    listener->resume();
    // A well-formed uuid is needed here, unlike the "ACT" of the scripted platform, because the
    // daemon parses it into the record it returns.
    const std::string uuid = UUID::random().string();
    daemon->currentUUID = uuid;
    daemon->currentBundle = "com.example.notes";
    // The gathering without a daemon logged the very line that must be absent further down, so the
    // log starts afresh.
    logs().clear();
    context = appContext(false, onScreen);
    ASSERT_TRUE(context);
    // The two questions come in this order because the second depends on the first: the uuid that
    // "current" returns is the one that is fetched.
    EXPECT_EQ(daemon->asked, (std::vector<std::string>{"current", "fetch " + uuid}));
    EXPECT_EQ(shape(context->orderedContext()),
              (std::vector<std::vector<std::string>>{{"com.example.notes", "Trailmark"}}));
    auto trailmark = VCOTrailmark::initWithDictionary(context->orderedContext()->elements()[0].elements()[1]);
    ASSERT_TRUE(trailmark);
    EXPECT_EQ((*trailmark)->internalGUID(), uuid);
    EXPECT_FALSE((*trailmark)->isEligibleForReminders());
    EXPECT_FALSE(logged("Error getting current user activity"));

    // The activity's own reminder eligibility is what the context reports.
    daemon->remindersEligible = true;
    context = appContext(false, onScreen);
    ASSERT_TRUE(context);
    trailmark = VCOTrailmark::initWithDictionary(context->orderedContext()->elements()[0].elements()[1]);
    ASSERT_TRUE(trailmark);
    EXPECT_TRUE((*trailmark)->isEligibleForReminders());
    daemon->remindersEligible = false;

    struct Case {
        const char* name;
        std::optional<Error> currentError;
        std::optional<Error> fetchError;
        const char* line;
    };
    // The two cases differ in which question fails. In "refused" the first brings an error and no
    // uuid, giving the line about the uuid; in "gone before the fetch" the first succeeds and the
    // second fails, giving the line about getting the activity from the uuid. Either way the
    // application stays listed without an activity.
    for (const auto& c : std::vector<Case>{
             {"refused", Error("KRActivityContinuationErrorDomain", -112), std::nullopt,
              "Error getting current user activity uuid"},
             {"gone before the fetch", std::nullopt, Error("KRActivityContinuationErrorDomain", -108),
              "Error getting current user activity from uuid"},
         }) {
        SCOPED_TRACE(c.name);
        daemon->currentError = c.currentError;
        daemon->fetchError = c.fetchError;
        if (c.currentError) daemon->currentUUID.reset();
        logs().clear();
        context = appContext(false, onScreen);
        ASSERT_TRUE(context);
        EXPECT_EQ(shape(context->orderedContext()), (std::vector<std::vector<std::string>>{{"com.example.notes"}}));
        EXPECT_TRUE(logged(c.line));
        // Put back for the next case, since the "refused" case cleared it and the fetch case needs
        // a uuid that matches.
        daemon->currentUUID = uuid;
    }

    // The daemon goes away without answering: the connection's error ends the wait.
    daemon->currentError.reset();
    daemon->fetchError.reset();
    daemon->silent = true;
    bool answered = false;
    std::optional<Error> error;
    // Asked of the platform directly, because the manager would show a failure only as a missing
    // activity. The return value says the question was taken; the answer comes through the reply,
    // which must run once, with an error and without a uuid.
    ASSERT_TRUE(VLDContextPlatform::defaultPlatform()->fetchCurrentUserActivityUUID(
        [&](std::optional<std::string> u, std::optional<std::string>, std::optional<Error> e) {
            EXPECT_FALSE(answered) << "one answer";
            answered = true;
            EXPECT_FALSE(u);
            error = e;
        }));
    drain();
    EXPECT_FALSE(answered);
    // Both ends have to go: the listener, so that no new connection is taken, and the accepted
    // clients, whose end is what the waiting question sees. The drain then delivers the error
    // while the captured locals still exist.
    listener->invalidate();
    for (auto& c : daemon->clients) c->invalidate();
    drain();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(error);
}

// The daemon takes a question and stays, but never answers it: the gathering goes on without an
// activity once the time-out passes, and the reply comes once. Either question may go unanswered:
// which activity is current, or the fetch of the one it named.
TEST_F(ContextManagerTest, AHandOverDaemonThatNeverAnswersIsGivenUp) {
    // Made before the table because the second case expects it as part of "fetch" in the daemon's
    // record.
    const std::string uuid = UUID::random().string();
    struct Case {
        const char* what;
        bool silentCurrent, silentFetch;
        std::vector<std::string> asked;
        const char* logged;
        const char* notLogged;
    };
    // In the second case the first question was answered, so its error line must be absent. The
    // check is a real one, since "activity uuid" does not occur in "activity from uuid". The first
    // case has no such second line and leaves the field null.
    const Case cases[] = {
        {"which activity is current", true, false, {"current"}, "Error getting current user activity uuid", nullptr},
        {"the fetch", false, true, {"current", "fetch " + uuid}, "Error getting current user activity from uuid",
         "Error getting current user activity uuid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        logs().clear();
        qpc::testing::useInProcessTransport(true);
        // A fresh daemon, manager and listener for each round, so asked starts empty and no
        // connection from the round before is used again.
        auto daemon = std::make_shared<ActivityDaemon>();
        daemon->self = daemon;
        daemon->silent = c.silentCurrent;
        daemon->silentFetch = c.silentFetch;
        daemon->currentUUID = uuid;
        daemon->currentBundle = "com.example.notes";
        manager = VLDContextManager::initWithDelegate(delegate, std::make_shared<ActivityPlatform>());
        auto listener = qpc::ObjectListener::forService(activity::kActivityClientServiceName);
        ASSERT_TRUE(listener);
        listener->setDelegate(daemon);
        listener->resume();

        std::shared_ptr<VCOSetApplicationContext> context;
        int completions = 0;
        // The appContext helper is not used here because it expects the completion after a single
        // drain, and this one must not come until the clock has moved. Counting completions rather
        // than setting a flag also catches a second reply.
        manager->getAppContextForLockedDevice(false, {{"com.example.notes", 12}}, [&](auto ctx) {
            context = ctx;
            ++completions;
        });
        drain();
        EXPECT_EQ(daemon->asked, c.asked);
        EXPECT_EQ(completions, 0);
        // The first drain puts the question out, so its time-out is already running when the clock
        // moves by exactly that length. The constant is in seconds as a double and is cast to the
        // clock's own unit.
        clock().advance(std::chrono::duration_cast<kestros::time::Duration>(
            std::chrono::duration<double>(kVLDActivityServiceReplyTimeout)));
        drain();
        ASSERT_EQ(completions, 1);
        ASSERT_TRUE(context);
        EXPECT_EQ(shape(context->orderedContext()), (std::vector<std::vector<std::string>>{{"com.example.notes"}}));
        EXPECT_TRUE(logged(c.logged));
        if (c.notLogged) {
            EXPECT_FALSE(logged(c.notLogged));
        }
        // Ending the connections now also ends the abandoned question with an error, as the test
        // above relies on. That error arrives after the time-out has already answered, and the
        // count must stay at 1.
        listener->invalidate();
        for (auto& client : daemon->clients) client->invalidate();
        drain();
        EXPECT_EQ(completions, 1);
    }
}

// An answer lets the question go at once: its reply is not held until the time-out would pass.
TEST_F(ContextManagerTest, AnAnsweredActivityQuestionIsLetGoAtOnce) {
    qpc::testing::useInProcessTransport(true);
    auto daemon = std::make_shared<ActivityDaemon>();
    daemon->self = daemon;
    daemon->currentUUID = UUID::random().string();
    auto listener = qpc::ObjectListener::forService(activity::kActivityClientServiceName);
    ASSERT_TRUE(listener);
    listener->setDelegate(daemon);
    listener->resume();

    // A probe for the life of the reply. The lambda holds a copy, so once the test drops its own
    // pointer, the weak one expires only when the last copy of the reply has been destroyed.
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    int answers = 0;
    ASSERT_TRUE(VLDContextPlatform::defaultPlatform()->fetchCurrentUserActivityUUID(
        [held, &answers](std::optional<std::string> u, std::optional<std::string>, std::optional<Error> e) {
            ++answers;
            EXPECT_TRUE(u);
            EXPECT_FALSE(e);
        }));
    held.reset();
    drain();
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(watch.expired()) << "the reply is still held after its answer";
    // The time-out passes after the answer has come. It must find nothing left to answer, so the
    // count stays at 1.
    clock().advance(std::chrono::duration_cast<kestros::time::Duration>(
        std::chrono::duration<double>(kVLDActivityServiceReplyTimeout)));
    drain();
    EXPECT_EQ(answers, 1);
    listener->invalidate();
    for (auto& c : daemon->clients) c->invalidate();
    drain();
}

// ---- alert context -------------------------------------------------------------------------------------

TEST_F(ContextManagerTest, AlertContextHoldsUnreadMessagesAndValidBulletinsButNotTheMessagesAppsOnes) {
    auto& store = messages::MessagesStore::shared();
    // A message with a single recipient and no display name is treated as a conversation with the
    // user, and its recipients are left out of the object.
    store.addMessage({.messageID = 7, .date = 100.0, .chatGuids = {"chat-7"}, .recipients = {handle("+15550100", "Ada")},
                      .sender = handle("+15550199", "Bo")});
    // Two recipients and a display name make this one a group: both recipients are kept, and the
    // name becomes groupName. The second address is an e-mail address, so it lands in that
    // person's emails.
    store.addMessage({.messageID = 8, .recipients = {handle("+15550100", "Ada"), handle("cy@example.org", "Cy")},
                      .sender = handle("+15550199", "Bo"), .displayName = "Climbers"});
    // Already read, so it is neither in the context nor in the count of two that is logged.
    store.addMessage({.messageID = 9, .isRead = true});

    auto bulletin = [](std::string section, std::string id) {
        af::AFBulletin b;
        b.sectionID = std::move(section);
        b.bulletinID = std::move(id);
        b.displayName = "Title";
        b.date = Value::date(50.0);
        return b;
    };
    // This bulletin has a recordID, which becomes the identifier as it stands. A bulletin without
    // one gets an identifier built from its bulletinID with percent-escapes, so "B 1" becomes
    // "B%201".
    auto reminder = bulletin(kVLDRemindersSectionIdentifier, "B 2");
    reminder.recordID = "x-reminder://42";
    // Without a date the bulletin is not valid. It is logged and dropped, and the others are still
    // delivered.
    auto undated = bulletin("com.example.calendar", "B3");
    undated.date.reset();
    // Four bulletins go in and two come out. The undated one is refused, and the last one, with
    // its section written in capitals, is left out as belonging to the messages application, whose
    // messages are already in the context.
    auto context = alertContext([&](VLDContextManager::BulletinReply reply) {
        reply(std::vector<af::AFBulletin>{bulletin("com.example.calendar", "B 1"), reminder, undated,
                                          bulletin("COM.QUILLON.CHATREL", "B4")});
    });
    // Messages and bulletins arrive in either order; each keeps its own.
    auto objects = context->context();
    // The partition has to be stable: the checks below index into the list and rely on the order
    // within the messages and within the bulletins being kept.
    std::stable_partition(objects.begin(), objects.end(), [](const AceObjectPtr& o) { return VCOCast<VCOSmsSms>(o) != nullptr; });
    ASSERT_EQ(classes(objects), (std::vector<std::string>{"SmsSms", "SmsSms", "NotificationObject", "NotificationObject"}));

    auto single = VCOCast<VCOSmsSms>(objects[0]);
    EXPECT_EQ(single->identifier(), "x-quillon-sms:guid=7");
    EXPECT_EQ(single->chatIdentifier(), "chat-7");
    EXPECT_TRUE(single->msgRecipients().empty()) << "one recipient is the user";
    EXPECT_EQ(single->msgSender()->data(), "+15550199");
    EXPECT_FALSE(single->hasGroupName());
    auto group = VCOCast<VCOSmsSms>(objects[1]);
    ASSERT_EQ(group->msgRecipients().size(), 2u);
    EXPECT_EQ(group->msgRecipients()[1]->object()->emails().size(), 1u);
    EXPECT_EQ(group->groupName(), "Climbers");
    EXPECT_TRUE(group->hasGroupName());

    EXPECT_EQ(VCOCast<VCONotificationObject>(objects[2])->identifier(), "x-quillon-velora-notification://B%201");
    EXPECT_EQ(VCOCast<VCONotificationObject>(objects[3])->identifier(), "x-reminder://42");
    EXPECT_EQ(VCOCast<VCONotificationObject>(objects[3])->dateIsAllDay(), 0);
    EXPECT_TRUE(logged("Invalid notification, not sent to server."));
    EXPECT_TRUE(logged("Found 2 unread messages"));
}

TEST_F(ContextManagerTest, AFailedQueryAMissingFetcherOrANilReplyStillGiveAnAlertContext) {
    // The message stays in the store throughout, so the empty context of the first half comes from
    // the failed query and not from an empty store. The second half finds the same message once
    // the store is available again.
    messages::MessagesStore::shared().addMessage({.messageID = 1});
    messages::MessagesStore::shared().setAvailable(false);
    EXPECT_TRUE(alertContext(nullptr)->context().empty());
    EXPECT_TRUE(logged("Failure querying for unread messages"));

    messages::MessagesStore::shared().setAvailable(true);
    auto context = alertContext([](VLDContextManager::BulletinReply reply) { reply(std::nullopt); });
    EXPECT_EQ(classes(context->context()), (std::vector<std::string>{"SmsSms"}));
}

TEST_F(ContextManagerTest, UnreadQueriesRunOneAtATime) {
    // The table holds 60 messages and the query brings back 50, so the limit is seen to cut the
    // result and not merely to match the number stored.
    auto& store = messages::MessagesStore::shared();
    for (int64_t row = 1; row <= 60; ++row) store.addMessage({.messageID = row});
    std::vector<std::string> order;
    std::optional<size_t> firstCount;
    VLDFetchUnreadMessages([&](bool ok, auto found) {
        order.push_back(ok ? "first" : "first failed");
        if (found) firstCount = found->size();
    });
    // A task without a completion still lets the next one run.
    VLDFetchUnreadMessages(nullptr);
    // Two lines in order but a query count of 3 at the end: the middle request had nobody to tell,
    // yet it ran and let this one through.
    VLDFetchUnreadMessages([&](bool, auto) { order.push_back("third"); });
    // The later queries wait on the suspended queue until the first has answered.
    EXPECT_EQ(store.queryCount(), 0u);
    drain();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(firstCount, 50u) << "no more messages than the query asks for";
    EXPECT_EQ(store.queryCount(), 3u);
}

TEST_F(ContextManagerTest, AMessageIsQueriedByTheRowAfterTheMarkerAndAnythingElseAnswersNoWithoutAQuery) {
    auto& store = messages::MessagesStore::shared();
    store.addMessage({.messageID = 42});
    struct Case {
        std::optional<std::string> url;
        bool ok;
        std::vector<int64_t> rows;
        size_t queries;
    };
    // Success means the question could be asked. Row 43 is asked for and not found, which is a
    // success with an empty list; an address without the marker, a negative row or no address at
    // all fails before the store is reached, with no list and no query.
    const std::vector<Case> cases = {
        {"x-quillon-sms:guid=42", true, {42}, 1},
        {"x-quillon-sms:guid=43", true, {}, 1},  // asked, and no such message
        {"x-quillon-sms:42", false, {}, 0},
        {"x-quillon-sms:guid=-3", false, {}, 0},
        {std::nullopt, false, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.value_or("none"));
        // The store counts over the whole test, so each case looks at the difference its own
        // request makes.
        const size_t before = store.queryCount();
        std::optional<bool> ok;
        std::vector<int64_t> rows;
        bool answered = false;
        VLDFetchMessagesForURL(c.url, [&](bool success, auto found) {
            ok = success;
            answered = found.has_value();
            if (found)
                for (const auto& m : *found) rows.push_back(m.messageID);
        });
        drain();
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(answered, c.ok) << "a failure carries no result";
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(store.queryCount() - before, c.queries);
    }
    // The queue went on after every failure.
    bool last = false;
    VLDFetchUnreadMessages([&](bool success, auto) { last = success; });
    drain();
    EXPECT_TRUE(last);
}

TEST_F(ContextManagerTest, ThePlatformTellsWhatPlaysFromTheMediaServicesFiles) {
    auto platform = VLDContextPlatform::defaultPlatform();
    auto q = dispatch::Queue::createSerial("now-playing-test");
    std::optional<Value> info;
    std::optional<int64_t> state;
    // Two levels, because "no application" is a proper answer: the outer optional says the reply
    // came, the inner one whether an application is playing.
    std::optional<std::optional<std::string>> app;
    auto ask = [&] {
        platform->getNowPlayingInfo(q, [&](Value v) { info = v; });
        platform->getNowPlayingApplicationPlaybackState(q, [&](int64_t s) { state = s; });
        platform->getNowPlayingApplicationDisplayID(q, [&](std::optional<std::string> a) { app = a; });
        drain();
    };
    ask();
    ASSERT_TRUE(info && state && app);
    EXPECT_EQ(info->size(), 0u) << "an idle player";
    EXPECT_EQ(*state, 0);
    EXPECT_FALSE(*app);
    // The second argument is the playback state, which comes back as the 1 checked below. The new
    // values differ from those of the idle player, so a leftover from the first round would not
    // pass.
    ASSERT_TRUE(kestros::audio::setNowPlayingInfo(Value::dictionary({{"title", Value("Low Tide")}}), 1));
    ASSERT_TRUE(kestros::audio::setNowPlayingApplication(std::string("com.example.player")));
    ask();
    EXPECT_EQ(info->getString("title"), "Low Tide");
    EXPECT_EQ(*state, 1);
    EXPECT_EQ(*app, "com.example.player");
}

TEST_F(ContextManagerTest, AnUnansweredQueryTimesOutAndTheNextOneRuns) {
    auto& store = messages::MessagesStore::shared();
    store.addMessage({.messageID = 7});
    // The store takes the queries but keeps back their answers, which makes the first one stand
    // still without failing.
    store.setHoldsAnswers(true);
    std::vector<std::string> order;
    VLDFetchUnreadMessages([&](bool ok, auto found) { order.push_back(ok ? "first" : "first failed"); });
    VLDFetchMessagesForURL(std::string("x-quillon-sms:guid=7"), [&](bool ok, auto found) {
        order.push_back(ok && found && found->size() == 1 ? "second" : "second failed");
    });
    drain();
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(store.queryCount(), 1u) << "the second waits behind the unanswered first";
    // The time-out fails the first request and frees the queue, so the second query reaches the
    // store at that moment: the count goes from 1 to 2 while no second completion has come yet.
    advance(kVLDMessagesQueryTimeout);
    EXPECT_EQ(order, (std::vector<std::string>{"first failed"}));
    EXPECT_TRUE(logged("Messages query for unread messages timed out"));
    EXPECT_EQ(store.queryCount(), 2u);
    // The late answers: the first is dropped, the second completes once.
    store.setHoldsAnswers(false);
    drain();
    // Moves past the second request's time-out as well. It was answered in time, so its timer must
    // not add a "second failed" to the list.
    advance(kVLDMessagesQueryTimeout);
    EXPECT_EQ(order, (std::vector<std::string>{"first failed", "second"}));
}

// ---- messages ------------------------------------------------------------------------------------------

TEST_F(ContextManagerTest, AnAcknowledgedMessageObjectMarksExactlyItsMessageReadAndAnAudioOnePlayed) {
    auto& store = messages::MessagesStore::shared();
    store.addMessage({.messageID = 41});
    store.addMessage({.messageID = 42, .isAudioMessage = true});
    // The object carries the row in its identifier, and acknowledging it finds the message again
    // through that. Message 41 is there to show that a neighbouring row is not touched.
    auto sms = VLDCreateSmsObjectForMessage(*store.message(42), contacts::ContactStore::open());
    manager->markBulletinAsAcknolwedgedForDomainObject(sms);
    // An object that is not a message goes through the same call and changes nothing in the store.
    manager->markBulletinAsAcknolwedgedForDomainObject(VCONotificationObject::create());
    drain();
    EXPECT_TRUE(store.message(42)->isRead);
    EXPECT_TRUE(store.message(42)->isPlayed);
    EXPECT_FALSE(store.message(41)->isRead);
    EXPECT_TRUE(logged("Marking audio message as played"));

    // The marker is there but no row follows it, so no message can be looked up. The failure is
    // logged and nothing is marked read.
    auto stray = VCOSmsSms::create();
    stray->setIdentifier("x-quillon-sms:guid=");
    manager->markBulletinAsAcknolwedgedForDomainObject(stray);
    drain();
    EXPECT_TRUE(logged("Failure querying for unread messages while acknowledging message."));
    EXPECT_FALSE(store.message(41)->isRead);
}

TEST_F(ContextManagerTest, RowIdentifiersAreReadAfterTheMarkerOnly) {
    // The result is the number behind "guid=", or -1 when there is no marker, no number or a
    // number too large for 64 bits. A negative row is returned as it was read, here -3; turning it
    // away is left to the query, which refuses it without asking the store.
    EXPECT_EQ(VLDRowIdentifierForMessageURL("x-quillon-sms:guid=42"), 42);
    EXPECT_EQ(VLDRowIdentifierForMessageURL("x-quillon-sms:guid=-3"), -3);
    EXPECT_EQ(VLDRowIdentifierForMessageURL("x-quillon-sms:42"), -1);
    EXPECT_EQ(VLDRowIdentifierForMessageURL("x-quillon-sms:guid=abc"), -1);
    EXPECT_EQ(VLDRowIdentifierForMessageURL("x-quillon-sms:guid=99999999999999999999999"), -1);
}

TEST_F(ContextManagerTest, APersonAttributeCarriesTheContactsNamesWhenTheHandleNamesOne) {
    contacts::ContactStore::open()->addContact({.identifier = "C1", .fullName = "Ada Quill", .givenName = "Ada",
                                                .familyName = "Quill"});
    auto store = contacts::ContactStore::open();
    // The handle and the contact each supply a part: the display text stays "Ada Q" from the
    // handle, while first and last name come from contact C1. The "@" address is filed under
    // emails.
    auto known = VLDCreatePersonAttributeForHandle(handle("ada@example.org", "Ada Q", "C1"), store);
    EXPECT_EQ(known->displayText(), "Ada Q");
    EXPECT_EQ(known->object()->firstName(), "Ada");
    EXPECT_EQ(known->object()->lastName(), "Quill");
    EXPECT_EQ(known->object()->emails().size(), 1u);
    // Without a contact identifier the handle's name serves as the full name, the first name is
    // empty and the address goes to phones. The missing contact is logged, but the person is still
    // built.
    auto unknown = VLDCreatePersonAttributeForHandle(handle("+15550100", "Bo"), store);
    EXPECT_EQ(unknown->object()->fullName(), "Bo");
    EXPECT_EQ(unknown->object()->firstName(), "");
    EXPECT_EQ(unknown->object()->phones().size(), 1u);
    EXPECT_TRUE(logged("Error retrieving the contact ID from handle"));
}

TEST_F(ContextManagerTest, AMessageContextGivesTheConversationsMessagesOrAnOutgoingDraftOrNothing) {
    messages::MessagesStore::shared().addMessage({.messageID = 5, .sender = handle("+15550199", "Bo")});
    struct Case {
        const char* name;
        Value context;
        std::vector<std::string> expected;  // "in" for a received message, "out" for a draft
    };
    // A conversation address is looked up: row 5 exists and gives the received message, row 6 does
    // not and gives nothing. "no url" names no message, so the phone number given with it makes a
    // draft. An array in place of the dictionary is answered like an empty one, with nothing.
    for (const auto& c : std::vector<Case>{
             {"conversation", Value::dictionary({{kDezuzuzuzAirectActionEventMessagesConversationKey, Value("x-quillon-sms:guid=5")}}), {"in"}},
             {"unknown conversation", Value::dictionary({{kDezuzuzuzAirectActionEventMessagesConversationKey, Value("x-quillon-sms:guid=6")}}), {}},
             {"name", Value::dictionary({{kDezuzuzuzAirectActionEventMessagesFullNameKey, Value("Ada")}}), {"out"}},
             {"not a URL, phone", Value::dictionary({{kDezuzuzuzAirectActionEventMessagesConversationKey, Value("no url")},
                                                     {kDezuzuzuzAirectActionEventMessagesPhoneAddressKey, Value("+15550100")}}), {"out"}},
             {"nothing", Value::dictionary({}), {}},
             {"not a dictionary", Value::array({}), {}},
         }) {
        SCOPED_TRACE(c.name);
        // The outer optional says that the reply came, the inner one whether it brought a list.
        // Both an absent list and an empty one count as "nothing" in the comparison below.
        std::optional<std::optional<Value>> result;
        manager->getDomainObjectFromMessageContext(c.context, [&](std::optional<Value> v) { result = v; });
        drain();
        ASSERT_TRUE(result);
        std::vector<std::string> got;
        if (*result)
            for (const auto& d : (*result)->elements()) {
                auto sms = VCOSmsSms::initWithDictionary(d);
                ASSERT_TRUE(sms);
                got.push_back((*sms)->outgoing() ? "out" : "in");
                // A draft is useful only with somebody to send it to: one recipient, carrying a
                // person object made from the name or the number in the context.
                if ((*sms)->outgoing()) {
                    ASSERT_EQ((*sms)->msgRecipients().size(), 1u);
                    EXPECT_TRUE((*sms)->msgRecipients()[0]->object());
                }
            }
        EXPECT_EQ(got, c.expected);
    }
}

// ---- background context ----------------------------------------------------------------------------------

TEST_F(ContextManagerTest, TheFirstBackgroundRequestAsksAndTheSecondAnswersFromTheCache) {
    EXPECT_FALSE(manager->hasBackgroundContext());
    platform->nowPlayingApp = "com.example.radio";
    platform->playbackState = 1;
    platform->nowPlaying = Value::dictionary({{"title", Value("Song")}});
    // The first request fills the cache and registers for changes. From then on the cache is kept
    // up to date by notifications, which is why the second request can answer without reading the
    // navigation status or the media service.
    auto first = backgroundContext();
    EXPECT_EQ(classes(first->objects()), (std::vector<std::string>{"NavStatus", "MPQueueState"}));
    EXPECT_TRUE(manager->hasBackgroundContext());
    EXPECT_TRUE(manager->registeredForContextUpdates());
    EXPECT_EQ(platform->mediaRequests, 1);
    EXPECT_EQ(platform->navReads, 1);
    auto second = backgroundContext();
    EXPECT_EQ(classes(second->objects()), classes(first->objects()));
    EXPECT_EQ(platform->mediaRequests, 1);
    EXPECT_EQ(platform->navReads, 1);
}

TEST_F(ContextManagerTest, ActiveNavigationAsksTheMapsServiceAndCachesOnlyItsStatusReply) {
    struct Case {
        const char* name;
        AceObjectPtr reply;
        std::vector<std::string> expected;
    };
    for (auto& c : std::vector<Case>{{"status reply", VCOLocalSearchGetNavigationStatusCompleted::create(),
                                      {"NavStatus", "LocalSearchGetNavigationStatusCompleted", "MPQueueState"}},
                                     {"other reply", VCOCommandFailed::create(), {"NavStatus", "MPQueueState"}}}) {
        SCOPED_TRACE(c.name);
        // A new manager for each case, because the cache of the first would answer the second and
        // the maps service would not be asked.
        manager = VLDContextManager::initWithDelegate(delegate, platform);
        std::vector<std::string> asked;
        // The completion is called at once, inside the sender. A reply of another class than the
        // status reply is left out of the context, while the navigation status itself still reads
        // as active.
        manager->setServiceCommandSender([&](AceObjectPtr command, std::function<void(AceObjectPtr)> completion) {
            asked.push_back(command->encodedClassName());
            completion(c.reply);
        });
        platform->navigating = true;
        EXPECT_EQ(classes(backgroundContext()->objects()), c.expected);
        EXPECT_EQ(asked, (std::vector<std::string>{"LocalSearchGetNavigationStatus"}));
        EXPECT_EQ(manager->_backgroundContextCache()->navStatus()->statusValue(), VCONavStatusStatusValueActiveValue);
    }
}

TEST_F(ContextManagerTest, ChangesReachTheDelegateAsPartialContextsAndAnUnchangedStatusDoesNot) {
    // Both the device's navigation status and the scripted answer start as false, so the cache
    // filled by the request below holds "not active" and the later change is a real one.
    af::AFSetMapsNavigationStatusIsActive(false);
    platform->navigating = false;
    backgroundContext();
    // A null reply from the maps service is accepted, and it leaves NavStatus as the single object
    // in the partial context that the change brings.
    manager->setServiceCommandSender([](AceObjectPtr, std::function<void(AceObjectPtr)> completion) { completion(nullptr); });

    notify::NotificationCenter::defaultCenter().post(af::RIVevodazuvudNavStatusDidChangeNotification);
    drain();
    EXPECT_TRUE(delegate->received.empty()) << "the status did not change";

    // The scripted answer is changed before the device's status, since setting the status is what
    // makes the manager read the platform again; no notification is posted by hand here.
    platform->navigating = true;
    af::AFSetMapsNavigationStatusIsActive(true);
    drain();
    ASSERT_EQ(delegate->received.size(), 1u);
    EXPECT_EQ(classes(delegate->received[0]->objects()), (std::vector<std::string>{"NavStatus"}));
    EXPECT_FALSE(delegate->received[0]->refId());

    // The music app paused, and interrupted: state 4.
    platform->nowPlayingApp = kVLDMusicAppBundleIdentifier;
    platform->playbackState = 2;
    platform->interrupted = true;
    notify::NotificationCenter::defaultCenter().post(kMRVedivEzizizNowPlayingInfoDidChangeNotification);
    drain();
    ASSERT_EQ(delegate->received.size(), 2u);
    ASSERT_EQ(classes(delegate->received[1]->objects()), (std::vector<std::string>{"MPQueueState"}));
    EXPECT_EQ(VCOCast<VCOMPQueueState>(delegate->received[1]->objects()[0])->state(), 4u);
    // The same answers again change nothing.
    notify::NotificationCenter::defaultCenter().post(kMRVedivEzizizNowPlayingApplicationIsPlayingDidChangeNotification);
    drain();
    EXPECT_EQ(delegate->received.size(), 2u);
    // The status belongs to the device and not to this manager, so it is put back for whatever
    // runs next.
    af::AFSetMapsNavigationStatusIsActive(false);
}

TEST_F(ContextManagerTest, OnlyThePausedMusicAppIsAskedAboutInterruptionAndNoAppBlanksTheState) {
    struct Case {
        std::optional<std::string> app;
        int64_t playback;
        uint64_t expected;
    };
    // The interrupted answer is true in each case, so the differences come from the application
    // and the state. The paused music application turns 2 into 4; another paused one keeps 2. With
    // no application a playback state of 1 becomes 3, and the unknown state 7 becomes 0.
    for (const auto& c : std::vector<Case>{{kVLDMusicAppBundleIdentifier, 2, 4}, {"com.example.podcasts", 2, 2},
                                           {std::nullopt, 1, 3}, {"com.example.podcasts", 7, 0}}) {
        SCOPED_TRACE(c.app.value_or("none"));
        manager = VLDContextManager::initWithDelegate(delegate, platform);
        platform->nowPlayingApp = c.app;
        platform->playbackState = c.playback;
        platform->interrupted = true;
        auto objects = backgroundContext()->objects();
        ASSERT_EQ(objects.size(), 2u);
        EXPECT_EQ(VCOCast<VCOMPQueueState>(objects[1])->state(), c.expected);
    }
}

TEST_F(ContextManagerTest, TheThreeNowPlayingQuestionsAreAskedTogether) {
    platform->nowPlaying = Value::dictionary({{"title", Value("Low Tide")}});
    platform->playbackState = 1;
    platform->nowPlayingApp = "com.example.player";
    auto objects = backgroundContext()->objects();
    ASSERT_EQ(objects.size(), 2u);
    auto state = VCOCast<VCOMPQueueState>(objects[1]);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->state(), 1u);
    EXPECT_EQ(state->listeningToItem()->title(), "Low Tide");
    // None waits for another's answer.
    ASSERT_EQ(platform->mediaLog.size(), 6u);
    // Only the three questions are compared; the order of the answers behind them is left open.
    // Were the questions chained, the second entry would already be "answer info".
    EXPECT_EQ(std::vector<std::string>(platform->mediaLog.begin(), platform->mediaLog.begin() + 3),
              (std::vector<std::string>{"ask info", "ask state", "ask app"}));
}

TEST_F(ContextManagerTest, DestroyingTheManagerStopsObservingAndTheDirtyFlagStartsSet) {
    EXPECT_TRUE(manager->alertContextIsDirty());
    manager->clearAlertContextDirtyState();
    EXPECT_FALSE(manager->alertContextIsDirty());
    manager->setAlertContextDirty();
    EXPECT_TRUE(manager->alertContextIsDirty());

    // Taken before the first background request, because that request, and not the manager's
    // creation, registers the three observers.
    const size_t before = notify::NotificationCenter::defaultCenter().observerCount();
    backgroundContext();
    EXPECT_EQ(notify::NotificationCenter::defaultCenter().observerCount(), before + 3);
    // The drain belongs to the check: the observers must be gone once the work left by the
    // manager's end has run.
    manager.reset();
    drain();
    EXPECT_EQ(notify::NotificationCenter::defaultCenter().observerCount(), before);
}

// The platform's now-playing application, as the media service publishes it.
TEST_F(ContextManagerTest, TheMediaServicesNowPlayingApplicationIsReadAndItsChangesReachTheDelegate) {
    // With no platform given, the manager reads the real media service, so the test drives it by
    // publishing an application instead of setting fields.
    manager = VLDContextManager::initWithDelegate(delegate, nullptr);
    ASSERT_TRUE(audio::setNowPlayingApplication(std::string("com.example.radio")));
    auto objects = backgroundContext()->objects();
    ASSERT_EQ(objects.size(), 2u);
    auto first = VCOCast<VCOMPQueueState>(objects[1]);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->applicationIdentifier(), "com.example.radio");
    // An application was published but no playback state, which reads as 0.
    EXPECT_EQ(first->state(), 0u);

    struct Change {
        std::optional<std::string> app;
        uint64_t state;  // no application: "stopped"
    };
    for (const auto& c : {Change{"com.example.podcasts", 0}, Change{std::nullopt, 3}}) {
        SCOPED_TRACE(c.app.value_or("none"));
        // The delegate keeps what it received from earlier rounds, so each change is measured
        // against the count before it and must add exactly one partial context.
        const size_t before = delegate->received.size();
        ASSERT_TRUE(audio::setNowPlayingApplication(c.app));
        drain();
        ASSERT_EQ(delegate->received.size(), before + 1);
        ASSERT_EQ(classes(delegate->received.back()->objects()), (std::vector<std::string>{"MPQueueState"}));
        auto state = VCOCast<VCOMPQueueState>(delegate->received.back()->objects()[0]);
        EXPECT_EQ(state->applicationIdentifier(), c.app);
        EXPECT_EQ(state->state(), c.state);
    }

    // Once the manager is gone the changes are no longer followed.
    manager.reset();
    drain();
    const size_t before = delegate->received.size();
    ASSERT_TRUE(audio::setNowPlayingApplication(std::string("com.example.radio")));
    drain();
    EXPECT_EQ(delegate->received.size(), before);
}

TEST_F(ContextManagerTest, BackgroundBuildersLeaveAnEmptyListOut) {
    // hasProperty is asked instead of looking at objects(), because the rule is that the property
    // is absent and not merely empty. A null object counts as no object at all.
    EXPECT_FALSE(VLDBackgroundContextCache::_backgroundContextWithObjects({})->hasProperty("objects"));
    EXPECT_FALSE(VLDBackgroundContextCache::_backgroundContextWithObject(nullptr)->hasProperty("objects"));
    VLDBackgroundContextCache cache;
    // With just a queue state cached, the builder for the navigation objects has nothing to put
    // in, while the one for the whole cache finds one object.
    cache.setQueueState(VCOMPQueueState::create());
    EXPECT_FALSE(cache.backgroundContextWithNavStatusAndLocalSearchGetNavigationStatusCompleted()->hasProperty("objects"));
    EXPECT_EQ(cache.backgroundContextWithCachedObjects()->objects().size(), 1u);
}

TEST(ContextManagerDeathTest, APlainInitStopsTheProcess) {
    // The threadsafe style starts the test program anew for the dying statement instead of
    // continuing in a bare fork, which does not depend on what threads happen to be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(VLDContextManager::init(), "Please use the designated initializer.");
}

// With real worker threads: the three gatherings and a stream of changes run at once.
class ContextManagerThreadedTest : public kestros::testing::ThreadedDeviceTest {
protected:
    bool logged(const std::string& text) {
        for (const auto& m : logs().messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(ContextManagerThreadedTest, GatheringsAndChangesRunTogetherOnTheirOwnQueues) {
    messages::MessagesStore::shared().reset();
    messages::MessagesStore::shared().addMessage({.messageID = 3, .sender = handle("+15550199", "Bo")});
    auto platform = std::make_shared<ScriptedPlatform>();
    platform->uuid = "ACT";
    platform->activityBundle = "com.example.mail";
    platform->activity = VLDContextPlatform::UserActivity{};
    platform->nowPlayingApp = "com.example.radio";
    auto delegate = std::make_shared<Delegate>();
    auto manager = VLDContextManager::initWithDelegate(delegate, platform);
    // Atomic, because the sender may be called on a worker thread and not on the test's own.
    std::atomic<int> serviceCommands = 0;
    manager->setServiceCommandSender([&](AceObjectPtr, std::function<void(AceObjectPtr)> completion) {
        ++serviceCommands;
        dispatch::Queue::global()->async([completion] { completion(VCOLocalSearchGetNavigationStatusCompleted::create()); });
    });
    for (int round = 0; round < 20; ++round) {
        // Fresh promises for each round. A completion that ran twice would call set_value twice,
        // which throws, so this also guards the rule of one reply for each request.
        std::promise<size_t> app, alert, background;
        manager->getAppContextForLockedDevice(false, {{"com.example.mail", 10}},
                                              [&](auto c) { app.set_value(c->orderedContext()->size()); });
        // The fetcher replies later from a global queue, so the bulletins and the unread messages
        // can reach the alert gathering from different threads.
        manager->getAlertContextWithBulletinFetcher(
            [](VLDContextManager::BulletinReply reply) {
                dispatch::Queue::global()->async([reply] { reply(std::vector<af::AFBulletin>{}); });
            },
            [&](auto c) { alert.set_value(c->context().size()); });
        manager->getBackgroundContext([&](auto c) { background.set_value(c->objects().size()); });
        manager->setAlertContextDirty();
        // Posted while the three gatherings are under way, so a change is handled at the same time
        // as a request for the background context.
        notify::NotificationCenter::defaultCenter().post(kMRVedivEzizizNowPlayingInfoDidChangeNotification);
        // The wait is bounded so that a lost completion fails the test instead of hanging it.
        for (auto* f : {&app, &alert, &background})
            ASSERT_EQ(f->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    // Released here, while the counter its command sender refers to still exists. Left to the end
    // of the scope, the counter would go first, as it is declared after the manager.
    manager.reset();
}

// An application's context server as the platform reaches it: its named service.
TEST_F(ContextManagerThreadedTest, AnApplicationsServerAnswersOnlyFromItsOwnProcessAndWithinTheTimeOut) {
    using namespace kestros::qpc;
    const std::string name = af::AFContextManagerServerNameForBundleIdentifier("com.example.mail");
    std::atomic<bool> hold = false;
    // The handlers below may run on other threads than the test, so the list of held requests has
    // its own lock, and hold is atomic.
    std::mutex heldLock;
    std::vector<qpc_object_t> held;
    auto listener = qpc_connection_create_mach_service(name.c_str(), nullptr, QPC_CONNECTION_MACH_SERVICE_LISTENER);
    ASSERT_TRUE(listener);
    qpc_connection_set_event_handler(listener, [&](qpc_object_t peer) {
        // The listener's handler is also given events that are not a new peer, and those are
        // passed over.
        if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
        qpc_connection_set_event_handler(peer, [&](qpc_object_t message) {
            auto reply = qpc_dictionary_create_reply(message);
            // An event that expects no answer, such as the end of the connection, yields no reply
            // object and needs no handling.
            if (!reply) return;
            if (hold) {
                std::lock_guard l(heldLock);
                // Keeping the message leaves the request open without an answer, so that the asker
                // runs into its time-out.
                held.push_back(message);
                return;
            }
            EXPECT_STREQ(qpc_dictionary_get_string(message, "name"), af::_AFContextManagerServerMessageCollateContexts);
            qpc_dictionary_set_value(reply, af::_AFContextManagerCollateContextsReplyKeyContexts,
                                     fromPlist(Value::array({Value::array({VCOAppInfo::create()->dictionary()})})));
            qpc_connection_send_message(qpc_dictionary_get_remote_connection(message), reply);
        });
        qpc_connection_resume(peer);
    });
    qpc_connection_resume(listener);

    VLDContextPlatform platform;
    // The server lives in this very process, so its own process identifier is the one the platform
    // must be given for the reply to be accepted.
    auto reply = platform.collateContexts(name, ::getpid(), 5.0);
    ASSERT_TRUE(reply);
    EXPECT_EQ(VLDCollatedContextElements(*reply).size(), 1u);
    EXPECT_FALSE(platform.collateContexts(name, ::getpid() + 1, 5.0)) << "another process may not answer";
    EXPECT_FALSE(platform.collateContexts(af::AFContextManagerServerNameForBundleIdentifier("com.example.none"), ::getpid(), 5.0));

    // A server that keeps the worker waiting is left out once the time-out has passed.
    hold = true;
    std::promise<bool> answered;
    // The call blocks until an answer or the time-out comes, so it runs on its own thread and
    // leaves this one free to move the clock.
    std::thread asking([&] { answered.set_value(platform.collateContexts(name, ::getpid(), 2.0).has_value()); });
    auto future = answered.get_future();
    // The clock goes forward in small steps because the worker may not have started its wait yet;
    // one big jump could pass before the time-out was set. Each turn waits up to 10 ms of real
    // time and then adds 50 ms, so the 2 seconds take 40 steps from the start of the wait, and 200
    // turns allow 10 seconds.
    for (int i = 0; i < 200 && future.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready; ++i)
        advance(std::chrono::milliseconds(50));
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(future.get());
    asking.join();
    EXPECT_TRUE(logged("did not report its contexts in time"));
    qpc_connection_cancel(listener);
}

}  // namespace
