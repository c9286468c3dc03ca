#include "kestros/usernotif/UserNotification.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "kestros/log/Log.h"
#include "kestros/qpc/Testing.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/usernotif/Testing.h"

namespace kestros::usernotif {
namespace {

// Switches to the in-process transport and turns recording on, but starts no service: a test that
// does not call serve runs without a shell.
class UserNotificationTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
        testing::startRecording();
    }
    void TearDown() override {
        // The service goes before the transport it was started on is switched off.
        service_.reset();
        qpc::testing::useInProcessTransport(false);
        DeviceTest::TearDown();
    }
    // The argument is the result code the service acknowledges requests with. The default accepts
    // them; another number, such as 7, makes it refuse.
    testing::TestService& serve(int32_t answer = kResultSuccess) {
        service_ = testing::TestService::start(answer);
        EXPECT_TRUE(service_);
        return *service_;
    }
    static plist::Value contents(const char* header, const char* message) {
        return plist::Value::dictionary({{kAlertHeaderKey, header}, {kAlertMessageKey, message}});
    }

    std::shared_ptr<testing::TestService> service_;
};

// With no shell there is nobody to show the text, so the log line and the result code are all that
// is left of the notice.
TEST_F(UserNotificationTest, WithoutServiceLogsTheNoticeAndAnswersNoService) {
    int32_t result = display(15, kStopAlertLevel, "Disk", "Out of space", "OK");
    EXPECT_EQ(result, kResultNoService);
    bool logged = false;
    auto lines = logs().messages();
    auto priorities = logs().priorities();
    // Finds the line carrying both the reason and the quoted texts, then checks the priority at
    // the same index.
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find("no notification service") != std::string::npos &&
            lines[i].find("'Disk' 'Out of space'") != std::string::npos)
            logged = priorities[i] == log::kNotice;
    EXPECT_TRUE(logged);
    // The failed request is recorded too, together with the code the caller received.
    auto recorded = testing::recordedNotices();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].result, kResultNoService);
    EXPECT_EQ(recorded[0].contents.getString(kDefaultButtonTitleKey), "OK");

    // Preset to success, so the check fails if create does not write the code.
    int32_t error = kResultSuccess;
    EXPECT_EQ(create(0, kPlainAlertLevel, contents("a", "b"), &error), nullptr);
    EXPECT_EQ(error, kResultNoService);
}

// Compares the notice's own accessors with the request the service received, so both must agree on
// the level and the flags.
TEST_F(UserNotificationTest, ServedNoticeCarriesLevelFlagsTimeOutAndContents) {
    auto& service = serve();
    int32_t error = kResultFailure;
    // 0x1000 is outside the known level and option bits. It must be missing from the notice and
    // from the request.
    auto n = create(20, kCautionAlertLevel | kNoSoundFlag | kNoDefaultIconFlag | 0x1000, contents("Title", "Body"),
                    &error);
    ASSERT_TRUE(n);
    EXPECT_EQ(error, kResultSuccess);
    EXPECT_EQ(n->alertLevel(), kCautionAlertLevel);
    EXPECT_EQ(n->optionFlags(), kNoSoundFlag | kNoDefaultIconFlag);  // unknown bits are not passed on
    auto requests = service.requests();
    // One request exactly, since creating a notice must send a single display message.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].getString("kRequest"), "display");
    EXPECT_EQ(requests[0].getUInt("kIdentifier"), n->identifier());
    EXPECT_EQ(requests[0].getDouble("kTimeout"), 20.0);
    EXPECT_EQ(requests[0].getInt("kAlertLevel"), int64_t(kCautionAlertLevel));
    EXPECT_EQ(requests[0].getUInt("kFlags"), uint64_t(kNoSoundFlag | kNoDefaultIconFlag));
    const auto* sent = requests[0].get("kContents");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->size(), 2u);
    EXPECT_EQ(sent->getString(kAlertHeaderKey), "Title");
    EXPECT_EQ(sent->getString(kAlertMessageKey), "Body");
}

// The value must arrive as a boolean: getBool has to find true under the key, beside an ordinary
// text.
TEST_F(UserNotificationTest, ATopMostNoticeCarriesItsFlagAsABoolean) {
    auto& service = serve();
    auto n = create(0, kPlainAlertLevel,
                    plist::Value::dictionary({{kAlertHeaderKey, "Orchard"}, {kAlertTopMostKey, true}}));
    ASSERT_TRUE(n);
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["kContents"].getBool(kAlertTopMostKey), true);
}

TEST_F(UserNotificationTest, DisplayPutsOnlyThePresentTextsInTheContents) {
    auto& service = serve();
    // Header and button are null here. They must be left out altogether, which is why the size is
    // checked as well as the message.
    EXPECT_EQ(display(0, kNoteAlertLevel, nullptr, "only a message", nullptr), kResultSuccess);
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto* sent = requests[0].get("kContents");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->size(), 1u);
    EXPECT_EQ(sent->getString(kAlertMessageKey), "only a message");
}

// Both cancels report success, yet only one message may reach the service, because the second
// finds the notice already cancelled.
TEST_F(UserNotificationTest, CancelTellsTheServiceOnce) {
    auto& service = serve();
    auto n = create(0, kPlainAlertLevel, contents("h", "m"));
    ASSERT_TRUE(n);
    EXPECT_EQ(cancel(n), kResultSuccess);
    EXPECT_EQ(cancel(n), kResultSuccess);
    EXPECT_TRUE(n->isCancelled());
    // The cancel waits for no acknowledgement, so its message must be given time to arrive before
    // the requests are counted.
    drain();
    auto requests = service.requests();
    // One display and one cancel; a repeated message would make it three.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].getString("kRequest"), "cancel");
    EXPECT_EQ(requests[1].getUInt("kIdentifier"), n->identifier());
    EXPECT_EQ(cancel(nullptr), kResultInvalid);
}

TEST_F(UserNotificationTest, RefusalOrSilenceOfTheServiceIsAFailureAndLogged) {
    // 7 is not a code this library gives a name to here; it must reach the caller unchanged.
    auto& service = serve(7);
    int32_t error = kResultSuccess;
    EXPECT_EQ(create(0, kPlainAlertLevel, contents("h", "refused"), &error), nullptr);
    EXPECT_EQ(error, 7);
    EXPECT_TRUE(logs().contains("notification service refused it"));

    // The service still runs but no longer acknowledges, so the result has to be the time-out and
    // not the missing service.
    service.setReplies(false);
    int64_t before = time::monotonicNanoseconds();
    EXPECT_EQ(display(0, kPlainAlertLevel, "h", "silent", nullptr), kResultTimedOut);
    // The wait is bounded on the process clock, not left hanging on the shell.
    EXPECT_GE(time::monotonicNanoseconds() - before, kAcknowledgeTimeout.count());
    EXPECT_TRUE(logs().contains("did not answer"));
}

// Each case breaks one rule and must be turned away with nothing sent, as the empty request list
// at the end proves.
TEST_F(UserNotificationTest, BadTimeOutOrContentsAreRefusedBeforeSending) {
    auto& service = serve();
    plist::Dictionary many;
    // The loop includes its upper bound, so it adds one entry more than allowed: a limit of 2
    // would give k0, k1 and k2.
    for (int i = 0; i <= int(kMaxContentsEntries); ++i) many.set("k" + std::to_string(i), "v");
    // The two size cases put exactly kMaxContentsBytes bytes into one value. They are still over
    // the limit, because the bytes of the keys count too.
    struct Case {
        const char* name;
        double timeout;
        plist::Value contents;
    } cases[] = {
        {"negative time-out", -1, contents("h", "m")},
        {"NaN time-out", std::nan(""), contents("h", "m")},
        {"infinite time-out", std::numeric_limits<double>::infinity(), contents("h", "m")},
        {"not a dictionary", 0, plist::Value("text")},
        {"non-text value", 0, plist::Value::dictionary({{kAlertHeaderKey, 5}})},
        {"top-most as text", 0, plist::Value::dictionary({{kAlertTopMostKey, "yes"}})},
        {"a boolean under a text key", 0, plist::Value::dictionary({{kAlertHeaderKey, true}})},
        {"dismiss-on-lock as a number", 0, plist::Value::dictionary({{LDUserNotificationDismissOnLock, 0}})},
        {"sound as text", 0, plist::Value::dictionary({{LDUserNotificationSystemSoundIDKey, "1015"}})},
        {"extension items as text", 0, plist::Value::dictionary({{LDUserNotificationExtensionItemsKey, "items"}})},
        {"too much extension data", 0,
         plist::Value::dictionary({{LDUserNotificationExtensionItemsKey, plist::Value::data(plist::Bytes(kMaxContentsBytes, 1))}})},
        {"too many entries", 0, many.freeze()},
        {"too long", 0, contents("h", std::string(kMaxContentsBytes, 'x').c_str())},
    };
    // The case's name is printed on failure, since the loop would otherwise not show which input
    // went wrong.
    for (const auto& c : cases) {
        int32_t error = kResultSuccess;
        EXPECT_EQ(create(c.timeout, kPlainAlertLevel, c.contents, &error), nullptr) << c.name;
        EXPECT_EQ(error, kResultInvalid) << c.name;
    }
    EXPECT_TRUE(service.requests().empty());
}

// The daemon shows notices from worker threads: the acknowledgement arrives on another thread.
class ThreadedUserNotificationTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
    }
    void TearDown() override {
        qpc::testing::useInProcessTransport(false);
        ThreadedDeviceTest::TearDown();
    }
};

TEST_F(ThreadedUserNotificationTest, ServedNoticeIsAcknowledgedAcrossThreads) {
    auto service = testing::TestService::start();
    ASSERT_TRUE(service);
    auto worker = dispatch::Queue::createSerial("worker");
    int32_t result = kResultFailure;
    // The test's thread is blocked in sync and the worker is blocked inside display, so the
    // acknowledgement has to come in on yet another thread. If it needed either of these, the call
    // would end in a time-out.
    worker->sync([&] { result = display(0, kNoteAlertLevel, "h", "m", "OK"); });
    EXPECT_EQ(result, kResultSuccess);
    EXPECT_EQ(service->requests().size(), 1u);
    service->stop();
}

}  // namespace
}  // namespace kestros::usernotif

namespace kestros::usernotif {
namespace {

TEST_F(UserNotificationTest, AShownNoticeIsUpdatedInPlace) {
    auto& service = serve();
    // The notice is kept in a variable because an update needs it: its identifier tells the shell
    // which notice to change.
    auto notice = create(600, kPlainAlertLevel, contents("Trail", "first"));
    ASSERT_TRUE(notice);
    ASSERT_EQ(update(notice, contents("Trail", "second")), kResultSuccess);
    EXPECT_EQ(notice->contents().getString(kAlertMessageKey), "second");
    // The update is a second request with the same identifier, not a new display.
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].getString("kRequest"), "update");
    EXPECT_EQ(requests[1].getInt("kIdentifier"), int64_t(notice->identifier()));
    EXPECT_EQ(requests[1].getDictionary("kContents")->getString(kAlertMessageKey), "second");

    // The order of the cases matters. The last one cancels the notice, so the bad-contents case
    // must come before it to be refused for its contents and not for the cancel.
    struct Case {
        const char* what;
        std::function<int32_t()> act;
        int32_t result;
    } cases[] = {
        {"contents that are not strings", [&] { return update(notice, plist::Value::dictionary({{kAlertHeaderKey, 1}})); }, kResultInvalid},
        {"no notice", [&] { return update(nullptr, contents("a", "b")); }, kResultInvalid},
        {"after a cancel", [&] { cancel(notice); return update(notice, contents("Trail", "third")); }, kResultInvalid},
    };
    for (const auto& c : cases) EXPECT_EQ(c.act(), c.result) << c.what;
    // Lets the cancel message arrive, so that the count below includes it.
    drain();
    EXPECT_EQ(notice->contents().getString(kAlertMessageKey), "second") << "a refused update changes nothing";
    // The three are the display, the accepted update and the cancel. The refused updates sent
    // nothing.
    EXPECT_EQ(service.requests().size(), 3u) << "only the cancel reached the shell";
}

TEST_F(UserNotificationTest, TheAnswerReachesItsHandlerOnItsQueueOnce) {
    auto& service = serve();
    auto queue = dispatch::Queue::createSerial("com.example.answers");
    // One entry per handler call. onQueue is read inside the handler, where it tells whether the
    // call really runs on the queue that was asked for.
    struct Heard {
        uint64_t identifier;
        int32_t response;
        bool onQueue;
    };
    std::vector<Heard> heard;
    auto handler = [&](const UserNotificationPtr& n, int32_t response) {
        heard.push_back({n->identifier(), response, queue->isCurrent()});
    };

    auto answered = create(0, kPlainAlertLevel, contents("a", "b"));
    ASSERT_TRUE(answered);
    // The handler is set before the answer here; the next part does it the other way round.
    answered->setResponseHandler(queue, handler);
    ASSERT_TRUE(service.respond(answered->identifier(), kAlertAlternateResponse));
    drain();
    // A second delivery of the same answer would leave two entries.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].identifier, answered->identifier());
    EXPECT_EQ(heard[0].response, kAlertAlternateResponse);
    EXPECT_TRUE(heard[0].onQueue);
    EXPECT_EQ(answered->response(), kAlertAlternateResponse);
    EXPECT_EQ(update(answered, contents("a", "c")), kResultInvalid) << "an answered notice is gone";

    // An answer that comes before the handler is handed over when the handler is set.
    auto early = create(0, kPlainAlertLevel, contents("a", "b"));
    ASSERT_TRUE(early);
    ASSERT_TRUE(service.respond(early->identifier(), kAlertDefaultResponse));
    drain();
    // The answer is stored on the notice although nobody was listening yet.
    EXPECT_EQ(early->response(), kAlertDefaultResponse);
    // Setting the handler is what triggers the delivery. It is still posted to the queue and not
    // run inline, hence the drain that follows.
    early->setResponseHandler(queue, handler);
    drain();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].identifier, early->identifier());

    // A cancelled notice's handler never runs; an answer out of range is dropped.
    auto cancelled = create(0, kPlainAlertLevel, contents("a", "b"));
    // Two notices share one handler, so the unchanged count at the end covers both reasons for
    // silence.
    auto odd = create(0, kPlainAlertLevel, contents("a", "b"));
    ASSERT_TRUE(cancelled && odd);
    cancelled->setResponseHandler(queue, handler);
    odd->setResponseHandler(queue, handler);
    cancel(cancelled);
    // The result is not asserted: the cancel has already closed the channel this answer would
    // travel on.
    service.respond(cancelled->identifier(), kAlertDefaultResponse);
    // 9 lies outside the range of responses. It is sent successfully but dropped on arrival, so
    // the notice counts as unanswered.
    ASSERT_TRUE(service.respond(odd->identifier(), 9));
    drain();
    EXPECT_EQ(heard.size(), 2u);
    EXPECT_FALSE(odd->response());
}

// The run loop form of setResponseHandler. Draining the queues brings the answer in, but the
// handler then waits in the loop until a pass is made.
TEST_F(UserNotificationTest, TheAnswerCanComeOnARunLoopPass) {
    auto& service = serve();
    auto notice = create(0, kPlainAlertLevel, contents("a", "b"));
    ASSERT_TRUE(notice);
    auto loop = runloop::RunLoop::current();
    std::vector<int32_t> heard;
    notice->setResponseHandler(loop, [&](const UserNotificationPtr&, int32_t r) { heard.push_back(r); });
    ASSERT_TRUE(service.respond(notice->identifier(), kAlertOtherResponse));
    drain();
    EXPECT_TRUE(heard.empty()) << "only a pass of the loop runs it";
    // A pass of zero length in the default mode, the mode the handler was queued for.
    loop->runOnce(runloop::kDefaultMode, std::chrono::milliseconds(0));
    EXPECT_EQ(heard, std::vector<int32_t>{kAlertOtherResponse});
}

// Sends a boolean, number, data or text under the keys that require each kind, and checks that
// they arrive with those kinds and values.
TEST_F(UserNotificationTest, TheShellsKeysTravelWithTheirKinds) {
    auto& service = serve();
    const plist::Bytes items{0x62, 0x70, 0x6c};
    auto sent = plist::Value::dictionary({
        {kAlertTopMostKey, true},
        {LDUserNotificationDismissOnLock, false},
        {LDUserNotificationDontDismissOnUnlock, true},
        {LDUserNotificationSystemSoundIDKey, 1015},
        {LDUserNotificationLockScreenAlertHeaderKey, "Sign-in nearby"},
        {LDUserNotificationLockScreenAlertMessageKey, "Near Brennhalde"},
        {LDUserNotificationExtensionIdentifierKey, "com.example.alert"},
        {LDUserNotificationExtensionItemsKey, plist::Value::data(items)},
        {kAlternateButtonTitleKey, "Don't allow"},
    });
    // The returned notice is dropped straight away. That closes its channel but sends no cancel,
    // so one request is still the right count.
    ASSERT_TRUE(create(0, kStopAlertLevel, sent));
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto* contents = requests[0].get("kContents");
    ASSERT_TRUE(contents);
    // A false value must arrive as false and not vanish, because a missing key would read as no
    // value.
    EXPECT_EQ(contents->getBool(LDUserNotificationDismissOnLock), false);
    EXPECT_EQ(contents->getBool(LDUserNotificationDontDismissOnUnlock), true);
    EXPECT_EQ(contents->getInt(LDUserNotificationSystemSoundIDKey), 1015);
    EXPECT_EQ(contents->getData(LDUserNotificationExtensionItemsKey), items);
    EXPECT_EQ(contents->getString(kAlternateButtonTitleKey), "Don't allow");
}

// A blocking waiter on a worker, the wearer's answer (or the take-down) from the test's thread.
class ThreadedResponseTest : public ThreadedUserNotificationTest {};

// The worker may begin to wait before or after the answer is sent. Both orders must give the same
// result, as receiveResponse looks for a stored answer before it blocks.
TEST_F(ThreadedResponseTest, ABlockingWaitGetsTheAnswerOrCancelWhenTakenDown) {
    auto service = testing::TestService::start();
    ASSERT_TRUE(service);
    struct Case {
        const char* name;
        bool takeDown;
        int64_t answer;
        uint32_t expected;
    };
    const Case cases[] = {
        {"default button", false, kAlertDefaultResponse, kAlertDefaultResponse},
        {"alternate button", false, kAlertAlternateResponse, kAlertAlternateResponse},
        {"taken down", true, 0, kAlertCancelResponse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a notice of its own, since a notice takes one answer and a cancelled one
        // stays cancelled.
        auto notice = create(0, kStopAlertLevel, plist::Value::dictionary({{kAlertHeaderKey, "h"}}));
        ASSERT_TRUE(notice);
        auto worker = dispatch::Queue::createSerial("waiter");
        // The locals captured by reference are written on the worker. Waiting on this semaphore
        // makes sure that is finished before they are read.
        dispatch::Semaphore done(0);
        int32_t result = kResultFailure;
        uint32_t flags = 99;
        worker->async([&] {
            // Zero means no time limit, so only the answer or the take-down can end this wait.
            result = receiveResponse(notice, 0, &flags);
            done.signal();
        });
        if (c.takeDown) cancel(notice);
        else ASSERT_TRUE(service->respond(notice->identifier(), c.answer));
        // A limit for the test itself, so a lost wake-up fails here instead of hanging the run.
        ASSERT_TRUE(done.wait(std::chrono::seconds(20)));
        EXPECT_EQ(result, kResultSuccess);
        EXPECT_EQ(flags & 3, c.expected);
        // Asked again after the answer: the same answer at once.
        EXPECT_EQ(receiveResponse(notice, 0, &flags), kResultSuccess);
        EXPECT_EQ(flags & 3, c.expected);
    }
    service->stop();
}

// The notice is neither answered nor cancelled. Losing the connection has to count as a cancel, or
// an unlimited wait would not return.
TEST_F(ThreadedResponseTest, AWaiterHearsNoAnswerWillComeWhenTheServiceGoesAway) {
    auto service = testing::TestService::start();
    ASSERT_TRUE(service);
    auto notice = create(0, kStopAlertLevel, plist::Value::dictionary({{kAlertHeaderKey, "h"}}));
    ASSERT_TRUE(notice);
    auto worker = dispatch::Queue::createSerial("waiter");
    dispatch::Semaphore done(0);
    // 99 is no response value, so the final check passes only if the wait really wrote one.
    uint32_t flags = 99;
    worker->async([&] {
        receiveResponse(notice, 0, &flags);
        done.signal();
    });
    // May come before or after the worker starts to wait; the stored cancel response covers both
    // orders.
    service->stop();
    ASSERT_TRUE(done.wait(std::chrono::seconds(20)));
    EXPECT_EQ(flags, uint32_t(kAlertCancelResponse));
}

// The service accepts the notice but sends no answer, so the wait has to end by itself after its
// 30 seconds.
TEST_F(UserNotificationTest, ABoundedWaitWithoutAnAnswerTimesOutOnTheClock) {
    serve();
    auto notice = create(0, kStopAlertLevel, plist::Value::dictionary({{kAlertHeaderKey, "h"}}));
    ASSERT_TRUE(notice);
    // A marker value: it must still be 7 after the time-out, because flags are written only when
    // there is an answer or a cancel.
    uint32_t flags = 7;
    EXPECT_EQ(receiveResponse(notice, 30, &flags), kResultTimedOut);
    EXPECT_EQ(flags, 7u);
    // A null notice is refused at once, even though a time-out of zero would otherwise wait
    // without limit.
    EXPECT_EQ(receiveResponse(nullptr, 0, &flags), kResultInvalid);
}

}  // namespace
}  // namespace kestros::usernotif
