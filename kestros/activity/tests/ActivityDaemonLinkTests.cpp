// The library's side of the hand-over daemon's services, against stand-in services in this process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestros/activity/ActivityClientProtocol.h"
#include "kestros/activity/ActivityErrors.h"
#include "kestros/activity/BestAppProtocol.h"
#include "kestros/activity/UserActivity.h"
#include "kestros/notify/Notify.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros::activity;
using kestros::Error;
using kestros::plist::Value;
namespace qpc = kestros::qpc;

// The daemon's activity-client service: writes down what it is told, one line per call.
class FakeActivityDaemon : public ActivityClientProtocol, public qpc::ListenerDelegate {
public:
    // Holds one line per logged call in arrival order, such as "update t.a current". Tests compare
    // the whole vector, so an extra, missing or reordered call fails them. A test clears it when
    // it wants to see only what follows.
    std::vector<std::string> calls;
    // Only registrations are kept here; an update leaves just its line in calls.
    std::vector<KRTrailmarkInfoPtr> records;
    // The connection accepted last. Tests use it to call back into the app and to interrupt the
    // link, and a reconnect replaces it.
    qpc::ObjectConnection::Ptr app;

    bool shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& c) override {
        c->setExportedInterface(activityClientInterface());
        // This pointer shares ownership with the fake itself but points at its protocol base. It
        // relies on self having been set before the first connection is accepted, which serve()
        // takes care of.
        c->setExportedObject<ActivityClientProtocol>(std::shared_ptr<ActivityClientProtocol>(shared(), this));
        // Gives the daemon's end the app's response methods, so that tests can call the app
        // through this same connection.
        c->setRemoteObjectInterface(activityClientResponseInterface());
        c->resume();
        app = c;
        return true;
    }
    void doInitializeWithClientVersion(int64_t v, std::optional<Value>,
                                       std::function<void(int64_t, std::optional<Value>, std::optional<Error>)> reply) override {
        calls.push_back("init " + std::to_string(v));
        // Answers 1 with no error, whatever version was sent.
        reply(1, std::nullopt, std::nullopt);
    }
    void doRegisterTrailmarkInfo(KRTrailmarkInfoPtr info, ErrorReply reply) override {
        calls.push_back("register " + info->typeIdentifier);
        records.push_back(info);
        reply(std::nullopt);
    }
    void doFetchTrailmarkInfoWithUUID(std::string, std::function<void(std::optional<KRTrailmarkInfoPtr>, std::optional<Error>)>) override {}
    void doUpdateTrailmarkInfo(KRTrailmarkInfoPtr info, bool makeCurrent, ErrorReply reply) override {
        calls.push_back("update " + info->typeIdentifier + (makeCurrent ? " current" : ""));
        reply(std::nullopt);
    }
    void doUpdateTrailmarkWithUUID(std::optional<std::string> uuid, bool active) override {
        // A missing UUID is written as "-", so a call without one and with active set reads
        // "active - yes".
        calls.push_back("active " + uuid.value_or("-") + (active ? " yes" : " no"));
    }
    void doDeleteTrailmarkWithUUID(std::string uuid) override { calls.push_back("delete " + uuid); }
    void doAddDynamicTrailmark(std::string dynamic, std::string type) override { calls.push_back("dynamic+ " + type + " " + dynamic); }
    void doRemoveDynamicTrailmark(std::optional<std::string> dynamic, std::string type) override {
        calls.push_back("dynamic- " + type + " " + dynamic.value_or("-"));
    }
    void doMarkTrailmarkAsDirty(std::string uuid, bool, std::optional<std::string>) override { calls.push_back("dirty " + uuid); }
    void doPinTrailmarkInfo(KRTrailmarkInfoPtr, std::function<void(std::optional<std::string>, std::optional<Error>)>) override {}
    void doGetCurrentTrailmarkInfo(std::function<void(std::optional<std::string>, std::optional<std::string>, std::optional<Error>)>) override {}
    void doGetCurrentDebugInfo() override {}

    std::shared_ptr<FakeActivityDaemon> shared() { return self.lock(); }
    // Weak, because a fake that held a strong pointer to itself would never be destroyed.
    std::weak_ptr<FakeActivityDaemon> self;
};

// Counts the callbacks. The title is changed inside the will-save callback, so a record that comes
// back with "Saved title" shows that the delegate ran before the record was made.
class Delegate : public UserActivityDelegate {
public:
    int saves = 0, continued = 0;
    void userActivityWillSave(UserActivity& a) override {
        ++saves;
        a.setTitle("Saved title");
    }
    void userActivityWasContinued(UserActivity&) override { ++continued; }
};

class ActivityDaemonLinkTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
        // The service is one object shared by the whole process, so it is reset here and in
        // TearDown to keep one test's activities and registrations out of the next.
        ActivityService::shared().resetForTests();
    }
    void TearDown() override {
        ActivityService::shared().resetForTests();
        // The listener is null in a test that never called serve().
        if (listener) listener->invalidate();
        drain();
        DeviceTest::TearDown();
    }
    // Kept out of SetUp so that a test can begin with no service at all. A later call replaces
    // both daemon and listener, and the new fake starts with empty calls. The weak self pointer is
    // set before resume because accepting a connection locks it.
    void serve() {
        daemon = std::make_shared<FakeActivityDaemon>();
        daemon->self = daemon;
        listener = qpc::ObjectListener::forService(kActivityClientServiceName);
        ASSERT_TRUE(listener);
        listener->setDelegate(daemon);
        listener->resume();
    }
    std::shared_ptr<FakeActivityDaemon> daemon;
    qpc::ObjectListener::Ptr listener;
};

TEST_F(ActivityDaemonLinkTest, ChangesGoToTheDaemonInOrderAfterTheIntroduction) {
    // A failed ASSERT inside serve() only returns from serve(); this wrapper makes it end the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(serve());
    UserActivity::registerTrailmarkType("com.quillon.call", "line-2");
    UserActivity::registerTrailmarkType("com.quillon.call", std::nullopt);  // nothing the daemon maps
    auto a = UserActivity::initWithTypeIdentifier("t.a", 0, Value::dictionary({{"k", Value(int64_t(3))}}));
    // Neither setter adds a line of its own to the expected calls; the title and user info reach
    // the daemon in the record sent when the activity becomes current.
    a->setTitle("Harlow Quay");
    a->setUserInfo(Value::dictionary({{"stop", Value("pier")}}));
    auto b = UserActivity::initWithTypeIdentifier("t.b", 12, Value());
    // The first call gives "register t.a" and "update t.a current"; the repeat gives only another
    // update.
    a->becomeCurrent();
    a->becomeCurrent();  // registered once
    b->becomeCurrent();
    // Appears as "active - yes": the call carries no UUID, and its flag is true.
    b->resignCurrent();
    b->resignCurrent();  // no longer current: nothing to say
    a->setNeedsSave(true);
    // Gives a single "delete" line, since the repeat sends nothing. The other activity is never
    // invalidated here, so no delete is expected for it.
    a->invalidate();
    a->invalidate();
    UserActivity::unregisterTrailmarkType("com.quillon.call", "line-2");
    drain();
    EXPECT_TRUE(ActivityService::shared().isConnectedToDaemon());
    // The introduction comes first although no line of the test asks for it, and the rest follows
    // in the order of the app's calls.
    EXPECT_EQ(daemon->calls, (std::vector<std::string>{"init 1", "dynamic+ com.quillon.call line-2", "register t.a",
                                                       "update t.a current", "update t.a current", "register t.b",
                                                       "update t.b current", "active - yes", "dirty " + a->uuid().string(),
                                                       "delete " + a->uuid().string(), "dynamic- com.quillon.call line-2"}));
    // The record: an activity without kind is a user activity; the user info travels encoded.
    ASSERT_EQ(daemon->records.size(), 2u);
    const auto& r = *daemon->records[0];
    EXPECT_EQ(r.uuid, a->uuid());
    // The activity was created with 0 and its record says 1, while the 12 given to the second
    // activity arrives unchanged.
    EXPECT_EQ(r.type, 1u);
    EXPECT_EQ(r.title, "Harlow Quay");
    ASSERT_TRUE(r.encodedUserInfo);
    // Compares the decoded value, so the test does not depend on the exact encoded bytes.
    EXPECT_EQ(unpackUserInfo(*r.encodedUserInfo), a->userInfo());
    EXPECT_EQ(r.options, a->options());
    EXPECT_EQ(daemon->records[1]->type, 12u);
    // This process's own view is kept as well.
    EXPECT_EQ(ActivityService::shared().currentActivity(), nullptr);
    // Two calls on the first activity and one on the second; the repeated call counts even though
    // it registers nothing new.
    EXPECT_EQ(ActivityService::shared().becomeCurrentCount(), 3u);
}

TEST_F(ActivityDaemonLinkTest, TheDaemonsCallsReachTheActivitysDelegate) {
    ASSERT_NO_FATAL_FAILURE(serve());
    auto a = UserActivity::initWithTypeIdentifier("t.a", 1, Value());
    auto delegate = std::make_shared<Delegate>();
    a->setDelegate(delegate);
    // This is what makes the app connect. The daemon can only call back over a connection it has
    // accepted, so the drain and the check on app come before any proxy is made.
    a->becomeCurrent();
    drain();
    ASSERT_TRUE(daemon->app);
    auto proxy = daemon->app->remoteObjectProxy<ActivityClientResponseProtocol>();
    // A flat form of one reply: code 0 means that no error came, and the title stays empty unless
    // a record was really delivered.
    struct Answer {
        std::optional<std::string> title;
        bool saved = false;
        int64_t code = 0;
    };
    std::vector<Answer> answers;
    auto collect = [&](std::optional<KRTrailmarkInfoPtr> r, bool saved, std::optional<Error> e) {
        // The optional is tested before the pointer inside it, so a reply with no record or a null
        // one is never dereferenced.
        answers.push_back({r && *r ? (*r)->title : std::nullopt, saved, e ? e->code() : 0});
    };
    proxy.call<&ActivityClientResponseProtocol::askClientTrailmarkToSaveWithCompletion>(a->uuid().string(), collect);
    // Well formed, but belonging to no activity. The string in the next request is not a UUID at
    // all, and both must get the same error code.
    proxy.call<&ActivityClientResponseProtocol::askClientTrailmarkToSaveWithCompletion>(
        std::string("66666666-0000-4000-8000-0000000000ff"), collect);
    proxy.call<&ActivityClientResponseProtocol::askClientTrailmarkToSaveWithCompletion>(std::string("not a uuid"), collect);
    proxy.call<&ActivityClientResponseProtocol::tellClientTrailmarkItWasResumed>(a->uuid().string());
    drain();
    // Answers are matched to requests by position: 0 is the real activity, 1 the unknown UUID, 2
    // the malformed string.
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].title, "Saved title");
    EXPECT_TRUE(answers[0].saved);
    EXPECT_EQ(answers[0].code, 0);
    for (size_t i : {1u, 2u}) {
        EXPECT_FALSE(answers[i].saved);
        EXPECT_EQ(answers[i].code, KRActivityContinuationErrorNoSuchActivity);
    }
    // Three save requests were made but just one named a live activity, so the delegate was asked
    // once.
    EXPECT_EQ(delegate->saves, 1);
    EXPECT_EQ(delegate->continued, 1);

    // An invalidated activity is no longer the daemon's to ask about.
    a->invalidate();
    // The UUID was valid a moment ago; the request still gets a reply, now with the error for an
    // unknown activity.
    proxy.call<&ActivityClientResponseProtocol::askClientTrailmarkToSaveWithCompletion>(a->uuid().string(), collect);
    drain();
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[3].code, KRActivityContinuationErrorNoSuchActivity);
}

TEST_F(ActivityDaemonLinkTest, AUserInfoThatDoesNotEncodeIsAnsweredWithAnErrorNotWithoutContent) {
    ASSERT_NO_FATAL_FAILURE(serve());
    auto a = UserActivity::initWithTypeIdentifier("t.a", 1, Value());
    // Nested deeper than a property list may be.
    Value deep = Value("floor");
    // Each pass wraps the previous value in one more array, which leaves the string under 600
    // levels.
    for (int i = 0; i < 600; ++i) deep = Value::array({deep});
    a->setUserInfo(deep);
    // The app still connects with user info that cannot be encoded, and the check on app below
    // depends on it.
    a->becomeCurrent();
    drain();
    ASSERT_TRUE(daemon->app);
    auto proxy = daemon->app->remoteObjectProxy<ActivityClientResponseProtocol>();
    // Keeps the whole error and not just its code, because the test also looks at the underlying
    // error.
    std::vector<std::pair<bool, std::optional<Error>>> answers;
    auto collect = [&](std::optional<KRTrailmarkInfoPtr>, bool saved, std::optional<Error> e) {
        answers.emplace_back(saved, std::move(e));
    };
    proxy.call<&ActivityClientResponseProtocol::askClientTrailmarkToSaveWithCompletion>(a->uuid().string(), collect);
    // The first request must be answered while the deep value is still set; without this drain the
    // replacement below could get in first.
    drain();
    a->setUserInfo(Value::dictionary({{"page", Value(int64_t(3))}}));
    proxy.call<&ActivityClientResponseProtocol::askClientTrailmarkToSaveWithCompletion>(a->uuid().string(), collect);
    drain();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(answers[0].first) << "not saved";
    ASSERT_TRUE(answers[0].second);
    // The code differs from the one for an unknown UUID: the activity was found, but its content
    // could not be sent.
    EXPECT_TRUE(isContinuationError(*answers[0].second, KRActivityContinuationErrorInvalidActivity));
    EXPECT_TRUE(answers[0].second->underlying()) << "carries why it did not encode";
    EXPECT_TRUE(answers[1].first);
    EXPECT_FALSE(answers[1].second) << "once it encodes, the save succeeds";
}

TEST_F(ActivityDaemonLinkTest, WithoutTheDaemonTheProcessKeepsItsViewUntilTheDaemonAnnouncesItself) {
    // No service has been started yet, so the calls up to the first drain have nobody to receive
    // them.
    auto a = UserActivity::initWithTypeIdentifier("t.a", 1, Value());
    UserActivity::registerTrailmarkType("com.quillon.call", "line-2");
    a->becomeCurrent();
    drain();
    EXPECT_FALSE(ActivityService::shared().isConnectedToDaemon());
    EXPECT_TRUE(a->isCurrent());

    // The daemon starts: it hears nothing until it announces itself, then the live state.
    ASSERT_NO_FATAL_FAILURE(serve());
    auto b = UserActivity::initWithTypeIdentifier("t.b", 1, Value());
    // Both activities become current while the service is up but unannounced. The first one goes
    // last, which makes it the current one when the notice comes.
    b->becomeCurrent();
    a->becomeCurrent();
    drain();
    EXPECT_TRUE(daemon->calls.empty());
    // Stands in for the daemon's start-up notice. The name has to be exactly the one the library
    // listens for.
    kestros::notify::notify_post("com.quillon.basilane.dedozeduzede.reconnection");
    drain();
    // Only the end state is sent, not the history: the type registered before any daemon existed
    // is there, the current activity is registered and updated once, and "t.b", which was current
    // only in between, does not appear.
    EXPECT_EQ(daemon->calls, (std::vector<std::string>{"init 1", "dynamic+ com.quillon.call line-2", "register t.a",
                                                       "update t.a current"}));
    EXPECT_TRUE(ActivityService::shared().isConnectedToDaemon());
}

TEST_F(ActivityDaemonLinkTest, ADaemonThatWentAwayHearsTheLiveStateAgainWithoutAnAppCall) {
    ASSERT_NO_FATAL_FAILURE(serve());
    UserActivity::registerTrailmarkType("com.quillon.call", "line-2");
    auto a = UserActivity::initWithTypeIdentifier("t.a", 1, Value());
    auto gone = UserActivity::initWithTypeIdentifier("t.gone", 1, Value());
    // Becomes current and is then invalidated, so it must not show up when the state is sent
    // again; liveState below has no line for it.
    gone->becomeCurrent();
    gone->invalidate();
    a->becomeCurrent();
    drain();
    const std::vector<std::string> liveState{"init 1", "dynamic+ com.quillon.call line-2", "register t.a",
                                             "update t.a current"};

    // The service goes away and is back at once: the next send reaches it.
    daemon->calls.clear();
    ASSERT_TRUE(daemon->app);
    // Only the connection is broken. The listener stays in place, so the reconnect reaches the
    // same fake and its calls land in the same vector.
    qpc::testing::interruptPeerOf(daemon->app->qpcConnection());
    drain();
    EXPECT_EQ(daemon->calls, liveState);
    EXPECT_TRUE(ActivityService::shared().isConnectedToDaemon());

    // The service is gone for a while: what is sent meanwhile is lost, and the daemon that
    // starts later hears the live state on its start-up notice.
    auto first = daemon;
    first->calls.clear();
    // The listener goes before the connection; in the other order, an immediate reconnect could
    // still be accepted.
    listener->invalidate();
    first->app->invalidate();
    drain();
    EXPECT_TRUE(first->calls.empty());
    ASSERT_NO_FATAL_FAILURE(serve());
    drain();
    // A new service under the same name is not enough; nothing is sent to it until the notice is
    // posted.
    EXPECT_TRUE(daemon->calls.empty());
    kestros::notify::notify_post("com.quillon.basilane.dedozeduzede.reconnection");
    drain();
    EXPECT_EQ(daemon->calls, liveState);

    // Without a current activity the process is still introduced again.
    a->resignCurrent();
    drain();
    // Removes the line that resigning caused, so that only the new introduction is compared below.
    daemon->calls.clear();
    ASSERT_TRUE(daemon->app);
    qpc::testing::interruptPeerOf(daemon->app->qpcConnection());
    drain();
    // The activity still exists but is not current, so there is no register or update line for it;
    // the dynamic type is sent all the same.
    EXPECT_EQ(daemon->calls, (std::vector<std::string>{"init 1", "dynamic+ com.quillon.call line-2"}));
}

// The daemon's best-app service: takes registrations and sends change messages.
class FakeBestAppDaemon : public TRKBestAppSuggestionManagerProtocol, public qpc::ListenerDelegate {
public:
    std::vector<std::string> calls;
    qpc::ObjectConnection::Ptr client;
    // Must be set before the listener resumes, since accepting a connection locks it to build the
    // exported object.
    std::weak_ptr<FakeBestAppDaemon> self;

    bool shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& c) override {
        c->setExportedInterface(bestAppSuggestionManagerInterface());
        c->setExportedObject<TRKBestAppSuggestionManagerProtocol>(
            std::shared_ptr<TRKBestAppSuggestionManagerProtocol>(self.lock(), this));
        c->setRemoteObjectInterface(bestAppSuggestionManagerResponseInterface());
        c->resume();
        // Holds the latest connection only, so a second manager or a reconnect replaces it, and a
        // proxy for the new one has to be taken again.
        client = c;
        return true;
    }
    void doConnected() override { calls.push_back("connected"); }
    void doStartBestAppSuggestion(double) override {}
    void doDetermineBestAppSuggestionWithCompletionHandler(BestAppSuggestionReply) override {}
    void doDetermineBestAppSuggestions(int64_t, std::function<void(Value, std::optional<Error>)>) override {}
    void doRemoveBestAppSuggestion(std::optional<std::string>, std::optional<Value>) override {}
    void doRegisterForBestAppChangeNotification() override { calls.push_back("register"); }
    void doUnregisterForBestAppChangeNotification() override { calls.push_back("unregister"); }
    void doQueueFetchOfPayloadForBestAppSuggestion(std::optional<std::string>, std::function<void(std::optional<Error>)>) override {}
    void doLaunchFollowUp(std::optional<std::string>, uint32_t, bool) override {}
};

struct Listener : BestAppSuggestionManagerDelegate {
    std::vector<BestAppSuggestion> seen;
    // Counted apart from the suggestions, so a withdrawal delivered as an empty suggestion would
    // show in both checks.
    int withdrawn = 0;
    void bestAppSuggestionChanged(const BestAppSuggestion& s) override { seen.push_back(s); }
    void bestAppSuggestionWithdrawn() override { ++withdrawn; }
};

// A delegate written before withdrawals were told still builds and hears only suggestions.
struct SuggestionsOnly : BestAppSuggestionManagerDelegate {
    // The withdrawal callback is not overridden, so this type builds only while the base class
    // gives it a body.
    std::vector<BestAppSuggestion> seen;
    void bestAppSuggestionChanged(const BestAppSuggestion& s) override { seen.push_back(s); }
};

TEST_F(ActivityDaemonLinkTest, AListeningBestAppManagerHearsTheDaemonsSuggestions) {
    // This local and the later listener hide the fixture's members of the same names, which stay
    // null. TearDown therefore has no listener to close, and the test invalidates bestApp itself.
    auto daemon = std::make_shared<FakeBestAppDaemon>();
    daemon->self = daemon;
    auto bestApp = qpc::ObjectListener::forService(kBestAppSuggestionServiceName);
    ASSERT_TRUE(bestApp);
    bestApp->setDelegate(daemon);
    bestApp->resume();
    auto listener = std::make_shared<Listener>();
    auto manager = BestAppSuggestionManager::create(listener);
    manager->startListeningForBestAppSuggestions();
    drain();
    // Starting to listen sends two messages, the greeting and then the registration.
    EXPECT_EQ(daemon->calls, (std::vector<std::string>{"connected", "register"}));
    ASSERT_TRUE(daemon->client);

    auto proxy = daemon->client->remoteObjectProxy<TRKBestAppSuggestionManagerResponseProtocol>();
    // Each text argument has a different value, so the field checks below would catch two of them
    // being swapped.
    auto suggest = [&] {
        proxy.call<&TRKBestAppSuggestionManagerResponseProtocol::notifyBestAppChanged>(
            std::optional<std::string>("66666666-0000-4000-8000-000000000007"), int64_t(1), std::optional<Value>(),
            std::optional<std::string>("com.quillon.Maps"), std::optional<std::string>("com.quillon.maps.route"),
            std::optional<std::string>("harlow"), std::optional<double>(1000.0), 1.0,
            std::optional<std::string>("Wren's phone"), std::optional<std::string>("dev-1"),
            std::optional<std::string>("phone"));
    };
    // An empty store: nothing to offer any more (with no activity type, or an empty one).
    auto withdraw = [&](std::optional<std::string> activityType) {
        // A withdrawal uses the same method as a suggestion; what sets it apart is the missing or
        // empty activity type. Both forms are tried below.
        proxy.call<&TRKBestAppSuggestionManagerResponseProtocol::notifyBestAppChanged>(
            std::optional<std::string>(), int64_t(0), std::optional<Value>(), std::optional<std::string>(),
            std::move(activityType), std::optional<std::string>(), std::optional<double>(1001.0), 0.0,
            std::optional<std::string>(), std::optional<std::string>(), std::optional<std::string>());
    };
    suggest();
    withdraw(std::nullopt);
    withdraw(std::string());
    drain();
    // Of three messages, one was a suggestion and two were withdrawals, and each must reach only
    // its own callback.
    EXPECT_EQ(listener->withdrawn, 2);
    ASSERT_EQ(listener->seen.size(), 1u);
    const auto& s = listener->seen[0];
    EXPECT_EQ(s.activityType, "com.quillon.maps.route");
    EXPECT_EQ(s.dynamicIdentifier, "harlow");
    EXPECT_EQ(s.uuid, "66666666-0000-4000-8000-000000000007");
    EXPECT_EQ(s.bundleIdentifier, "com.quillon.Maps");
    EXPECT_EQ(s.deviceName, "Wren's phone");
    EXPECT_EQ(s.when, 1000.0);

    // The daemon went away and a new one serves the name: it hears the registration again.
    daemon->calls.clear();
    // The test does not start listening again, so the two lines expected below come from the
    // manager itself.
    qpc::testing::interruptPeerOf(daemon->client->qpcConnection());
    drain();
    EXPECT_EQ(daemon->calls, (std::vector<std::string>{"connected", "register"}));

    // A delegate that does not hear withdrawals gets the suggestions alone.
    auto older = std::make_shared<SuggestionsOnly>();
    auto olderManager = BestAppSuggestionManager::create(older);
    olderManager->startListeningForBestAppSuggestions();
    drain();
    ASSERT_TRUE(daemon->client);
    // Taken from client again, because the proxy above was made from an earlier connection.
    auto olderProxy = daemon->client->remoteObjectProxy<TRKBestAppSuggestionManagerResponseProtocol>();
    // Carries no activity type, so it is a withdrawal; for this delegate it must not turn into a
    // suggestion with empty fields.
    olderProxy.call<&TRKBestAppSuggestionManagerResponseProtocol::notifyBestAppChanged>(
        std::optional<std::string>(), int64_t(0), std::optional<Value>(), std::optional<std::string>(),
        std::optional<std::string>(), std::optional<std::string>(), std::optional<double>(1002.0), 0.0,
        std::optional<std::string>(), std::optional<std::string>(), std::optional<std::string>());
    drain();
    EXPECT_TRUE(older->seen.empty());
    olderManager->stopListeningForBestAppSuggestions();

    // Stopped: the daemon is told, and a late withdrawal reaches nobody.
    manager->stopListeningForBestAppSuggestions();
    drain();
    EXPECT_EQ(daemon->calls.back(), "unregister");
    withdraw(std::nullopt);
    drain();
    EXPECT_EQ(listener->withdrawn, 2);
    bestApp->invalidate();
    drain();
}

}  // namespace
