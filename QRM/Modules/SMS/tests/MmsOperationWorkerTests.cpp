// The MMS worker on the manual clock: call waits, the data-context activation with its error
// back-off inside 120 s windows and the pause between windows, the ready wait with its system
// wake, and a controller that runs its operations through the worker.
#include <gtest/gtest.h>

#include <filesystem>

#include "QRM/Modules/SMS/MessageStore.h"
#include "QRM/Modules/SMS/Mms/MmsMessage.h"
#include "QRM/Modules/SMS/Mms/MmsPdu.h"
#include "QRM/Modules/SMS/Mms/MmsServer.h"
#include "QRM/Modules/SMS/Mms/MmsServerConnection.h"
#include "QRM/Modules/SMS/MmsController.h"
#include "QRM/Modules/SMS/MmsOperationWorker.h"
#include "Telvane/Source/Events/PacketDataEvents.h"
#include "kestros/net/LoopbackHttpServer.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Plays the queue owner with at most one operation. Performing it, timing it out or failing
// everything clears hasFront, after which the worker finds the queue empty. An activation error or
// a call time-out is only counted, so the operation stays and the worker goes on with it.
struct FakeOwner : mms::WorkerQueueOwner {
    bool hasFront = true;
    Front front;
    int performed = 0, timedOut = 0, activationErrors = 0, failedAll = 0, callTimeouts = 0, empty = 0;
    // The largest 32-bit value works as no limit; a test that wants a time-out sets a smaller one.
    int64_t limit = 2147483647;
    std::optional<Front> getFrontOperation() override { return hasFront ? std::optional<Front>(front) : std::nullopt; }
    bool performReadyOperation(mms::DataConnectionType) override {
        ++performed;
        hasFront = false;
        return true;
    }
    int64_t getEarliestDataWaitLimit() override { return limit; }
    void failTimedOutOperations(int64_t) override {
        ++timedOut;
        hasFront = false;
    }
    void handleDataActivationError() override { ++activationErrors; }
    void failAllOperations() override {
        ++failedAll;
        hasFront = false;
    }
    void handleCallWaitTimeout() override { ++callTimeouts; }
    void handleQueueEmpty() override { ++empty; }
};

// Asking for the connection only counts the request and never brings it up. A test does that
// itself, by reporting a state to the worker or by setting active, which is what the worker gets
// when it asks.
struct FakeData : mms::MmsDataService {
    bool active = false;
    int activations = 0;
    std::vector<std::pair<int, bool>> asserted;
    bool getActiveByMask(uint32_t) override { return active; }
    void setConnectionActive(uint32_t mask, const std::string&) override {
        // The worker may ask for the MMS connection only, which has mask 4 in these tests.
        EXPECT_EQ(mask, 4u);
        ++activations;
    }
    void setAsserted(mms::DataConnectionType t, bool a) override { asserted.push_back({t, a}); }
};

// Records what the worker asks of the power service. held follows the latest create or release, so
// a test can tell whether the device is being kept awake at a given moment, and the lists keep
// every requested time in order.
struct FakePower : mms::MmsPower {
    bool held = false;
    int created = 0;
    std::vector<int64_t> timeouts;
    std::vector<int64_t> wakes;
    int cancelled = 0;
    bool createAssertion(const std::string& name, int64_t timeout) override {
        EXPECT_EQ(name, "com.quillon.mms.PowerAssertion");
        held = true;
        ++created;
        timeouts.push_back(timeout);
        return true;
    }
    void releaseAssertion() override { held = false; }
    void scheduleWake(const std::string& id, int64_t seconds) override {
        EXPECT_EQ(id, "com.quillon.mms.SystemWake");
        wakes.push_back(seconds);
    }
    void cancelWake(const std::string&) override { ++cancelled; }
};

class MmsWorkerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        owner_ = std::make_shared<FakeOwner>();
        data_ = std::make_shared<FakeData>();
        power_ = std::make_shared<FakePower>();
        worker_ = mms::OperationWorker::create(owner_, data_, power_);
        // Lets anything queued by the creation finish, so that each test starts from an idle
        // worker.
        drain();
    }
    void TearDown() override {
        // The worker goes first and the drain follows, so work it still had queued ends while the
        // base fixture is in place.
        worker_.reset();
        drain();
        DeviceTest::TearDown();
    }
    // Moves the clock and then runs what has become due. Long waits are passed in several such
    // steps, because a timer armed by the work of one step comes due only in a later one.
    void run(std::chrono::seconds s) {
        advance(s);
        drain();
    }
    // Reports an activation error for the MMS connection. The default 1 stands for an ordinary
    // error that may be tried again, unlike the not-subscribed code.
    void fail(int32_t error = 1) {
        worker_->dataContextActivationFailed(4, error);
        drain();
    }
    std::shared_ptr<FakeOwner> owner_;
    std::shared_ptr<FakeData> data_;
    std::shared_ptr<FakePower> power_;
    std::shared_ptr<mms::OperationWorker> worker_;
};

// The wait doubles after each error but must fit into the 120 s window. Errors at 0 and 30 give
// waits of 30 and 60, so the next requests come at 30 and 90. After the error at 90 a wait of 120
// would end at 210, so the remaining 30 s are used instead. Each failure has to be reported at the
// moment named, or the later times shift.
TEST_F(MmsWorkerTest, ActivationErrorsWaitLongerUntilTheWindowEnds) {
    worker_->start();
    drain();
    EXPECT_EQ(data_->activations, 1);
    EXPECT_TRUE(power_->held);
    EXPECT_EQ(power_->timeouts, std::vector<int64_t>{180});  // 120 + 60
    fail();  // at 0: wait 30
    EXPECT_EQ(owner_->activationErrors, 1);
    // Stopping one second short and then adding it pins the wait to exactly 30 s; the same is done
    // for 60 s below.
    run(29s);
    EXPECT_EQ(data_->activations, 1);
    run(1s);  // 30: asked again
    EXPECT_EQ(data_->activations, 2);
    fail();  // at 30: wait 60
    run(59s);
    EXPECT_EQ(data_->activations, 2);
    run(1s);  // 90
    EXPECT_EQ(data_->activations, 3);
    fail();  // at 90: 120 would pass the window, so 30
    EXPECT_NE(worker_->dump().find("Data context error wait timer is running: true"), std::string::npos);
    run(30s);  // 120: the window is over
    EXPECT_FALSE(power_->held);
    EXPECT_EQ(owner_->performed, 0);
    // The window has closed and the operation is still queued, yet a connection that comes up now
    // does not start it by itself.
    data_->active = true;
    worker_->dataContextStateChanged(4, 2);  // no timer armed: only the state changes
    drain();
    EXPECT_EQ(owner_->performed, 0);
}

// The event alone is enough to start the work, as the fake still answers that the connection is
// inactive. Once the operation is done the worker finds the queue empty, tells the owner, lets the
// device sleep, gives up its claim on the connection and stops.
TEST_F(MmsWorkerTest, ADataContextThatComesUpRunsTheOperation) {
    worker_->start();
    drain();
    worker_->dataContextStateChanged(1, 2);  // the internet connection: not ours
    drain();
    EXPECT_EQ(owner_->performed, 0);
    worker_->dataContextStateChanged(4, 2);
    drain();
    EXPECT_EQ(owner_->performed, 1);
    EXPECT_FALSE(power_->held);
    EXPECT_EQ(owner_->empty, 1);
    EXPECT_FALSE(worker_->isRunning());
    // Only the last entry is compared: whatever was claimed during the run, the claim must be
    // withdrawn at the end.
    EXPECT_EQ(data_->asserted.back(), std::make_pair(static_cast<int>(mms::kDataConnectionMMS), false));
}

// No error is reported here, there is just no answer, and the worker repeats its request every 30
// s: at 0, 30, 60 and 90, four in the first window. At 120 it pauses for 60 s and lets the device
// sleep, with a wake scheduled. The second window runs from 180 to 300 and is followed by a pause
// of 120 s.
TEST_F(MmsWorkerTest, WithoutDataTheWindowsArePausedWithGrowingWaits) {
    worker_->start();
    drain();
    for (int i = 0; i < 4; ++i) run(30s);  // 120 s without data
    EXPECT_FALSE(power_->held);
    EXPECT_EQ(power_->wakes, std::vector<int64_t>{60});
    EXPECT_EQ(data_->activations, 4);
    run(60s);  // the pause ends: a new window
    EXPECT_TRUE(power_->held);
    // The new window starts with a request of its own, the fifth, without waiting another 30 s.
    EXPECT_EQ(data_->activations, 5);
    for (int i = 0; i < 4; ++i) run(30s);
    EXPECT_EQ(power_->wakes, (std::vector<int64_t>{60, 120}));
    EXPECT_FALSE(power_->held);
}

// The owner's limit of 60 s lies inside the window, so the operation is failed on the second step
// and not at 120 s. That empties the queue, and the worker stops and releases the power assertion
// instead of pausing.
TEST_F(MmsWorkerTest, AnOperationWithADataWaitLimitFailsWhenItPasses) {
    owner_->limit = 60;
    worker_->start();
    drain();
    run(30s);
    EXPECT_EQ(owner_->timedOut, 0);
    run(30s);
    EXPECT_EQ(owner_->timedOut, 1);
    EXPECT_FALSE(power_->held);
    EXPECT_FALSE(worker_->isRunning());
}

// This error ends the matter at once: there is no back-off and no further request, and the owner
// is told to fail everything it has.
TEST_F(MmsWorkerTest, NotSubscribedFailsEverything) {
    worker_->start();
    drain();
    fail(mms::OperationWorker::kServiceOptionNotSubscribed);
    EXPECT_EQ(owner_->failedAll, 1);
    EXPECT_FALSE(worker_->isRunning());
    EXPECT_FALSE(power_->held);
}

// The second member of the call information sets the wait: 0 waits until the call ends, a positive
// number is a limit in seconds, and -1 does not wait. The information is given before start, so
// that the worker already knows of the call when it looks at the queue.
TEST_F(MmsWorkerTest, CallWaits) {
    worker_->setCallWaitInfo({true, 0});
    worker_->start();
    drain();
    EXPECT_NE(worker_->dump().find("Infinite call wait timer is running: true"), std::string::npos);
    // An hour passes without a request for data, so only the report that the call has ended can
    // release the worker.
    run(3600s);
    EXPECT_EQ(data_->activations, 0);
    worker_->setCallWaitInfo({false, 0});
    drain();
    EXPECT_EQ(data_->activations, 1);

    worker_.reset();
    // A new owner brings fresh counters and a queued operation. The data and power fakes are
    // shared by all three parts.
    owner_ = std::make_shared<FakeOwner>();
    worker_ = mms::OperationWorker::create(owner_, data_, power_);
    worker_->setCallWaitInfo({true, 20});
    worker_->start();
    drain();
    run(20s);
    EXPECT_EQ(owner_->callTimeouts, 1);

    worker_.reset();
    owner_ = std::make_shared<FakeOwner>();
    // The first part has already counted a request on the shared fake, so the count starts again
    // here.
    data_->activations = 0;
    worker_ = mms::OperationWorker::create(owner_, data_, power_);
    worker_->setCallWaitInfo({true, -1});  // no waiting at all
    worker_->start();
    drain();
    EXPECT_EQ(data_->activations, 1);
}

TEST_F(MmsWorkerTest, AnOperationNotYetReadyArmsAWakeAndStartEndsTheWait) {
    // The operation is not ready and has 45 s to go. The data connection is reported up
    // beforehand, so readiness is the only thing left to wait for.
    owner_->front = {false, 45};
    worker_->dataContextStateChanged(4, 2);  // the data context is up already
    drain();
    worker_->start();
    drain();
    EXPECT_EQ(power_->wakes, std::vector<int64_t>{45});
    EXPECT_EQ(owner_->performed, 0);
    worker_->start();  // ends the wait at once
    drain();
    EXPECT_EQ(power_->cancelled, 1);
    EXPECT_EQ(power_->wakes, (std::vector<int64_t>{45, 45}));  // still not ready: armed again
    // Changing the fake does not tell the worker anything. The operation runs when the second wait
    // of 45 s ends and the worker asks for the front again.
    owner_->front = {true, 0};
    run(45s);
    EXPECT_EQ(owner_->performed, 1);
}

// The controller's queues through the worker: the send waits for the MMS data context.
class ControllerWithWorkerTest : public kestros::testing::DeviceTest {
protected:
    // Keeps ids only and drops the error codes. It hands out the same received id each time, so a
    // test that adds a download by itself chooses the id.
    struct Centre : mms::ControllerDelegate {
        std::vector<uint32_t> sent;
        std::vector<uint32_t> failed;
        void mmsSent(uint32_t id) override { sent.push_back(id); }
        void mmsSendFailed(uint32_t id, int32_t) override { failed.push_back(id); }
        void mmsReceived(uint32_t, const std::shared_ptr<MmsMessage>&) override {}
        uint32_t nextReceivedId() override { return 0x80000000; }
    };
    void SetUp() override {
        DeviceTest::SetUp();
        mmsc_ = std::make_unique<kestros::net::LoopbackHttpServer>([this](const kestros::net::LoopbackHttpServer::Request&) {
            kestros::net::LoopbackHttpServer::Response a;
            // The server is created before the controller, whose settings need its URL, and
            // outlives it in TearDown, so the handler has to allow for there being no controller.
            if (controller_) {
                // The flags only ever change to true, so one exchange on a queue is enough to mark
                // it, and a flag still false means that none ran there.
                onControllerQueue_ = onControllerQueue_ || controller_->queue()->isCurrent();
                if (controller_->worker()) onWorkerQueue_ = onWorkerQueue_ || controller_->worker()->queue()->isCurrent();
            }
            if (busyAnswers_ > 0) {
                --busyAnswers_;
                a.status = 503;
                a.reason = "Busy";
                return a;
            }
            a.headers = {{"Content-Type", "application/vnd.wap.mms-message"}};
            // Every request that is not answered as busy gets a send confirmation, fetches
            // included. That suffices here, since these tests look at when and in which order
            // requests are made, not at received messages.
            MmsMessage conf;
            conf.setMessageType(mms::type::kSendConf);
            conf.addHeaderFromText(mms::names::kTransactionId, "t", false);
            conf.addHeaderFromText(mms::names::kMmsVersion, "MMS 1.2", false);
            conf.addHeaderFromText(mms::names::kResponseStatus, "Ok", false);
            MmsPduEncoder e;
            e.encodeMessage(conf);
            a.body = e.bytes();
            return a;
        });
        // The centre is served in the run loop mode of the connection, so it can answer while a
        // connection runs the loop in that mode.
        mmsc_->schedule(kestros::runloop::RunLoop::current(), MmsServerConnection::kRunLoopMode);
        store_ = std::make_shared<FSMessageStore>((root() / "spool").string());
        store_->open();
        centre_ = std::make_shared<Centre>();
        controller_ = std::make_shared<mms::Controller>(std::make_shared<MmsServer>(mmsc_->url("/mms")), store_, centre_);
        data_ = std::make_shared<FakeData>();
        power_ = std::make_shared<FakePower>();
        // From here on the controller hands its operations to a worker. Without this call it has
        // none, as the test of the daemon's start shows.
        controller_->useWorker(data_, power_);
    }
    void TearDown() override {
        // The controller is released and its remaining work drained while the centre still exists.
        controller_.reset();
        drain();
        mmsc_.reset();
        DeviceTest::TearDown();
    }
    MmsMessage request() {
        MmsMessage m;
        m.setMessageType(mms::type::kSendReq);
        m.addTo("+15551234567/TYPE=PLMN", true);
        return m;
    }
    std::unique_ptr<kestros::net::LoopbackHttpServer> mmsc_;
    std::shared_ptr<FSMessageStore> store_;
    std::shared_ptr<Centre> centre_;
    std::shared_ptr<mms::Controller> controller_;
    std::shared_ptr<FakeData> data_;
    std::shared_ptr<FakePower> power_;
    int busyAnswers_ = 0;  // answered 503 before the next ones succeed
    bool onControllerQueue_ = false, onWorkerQueue_ = false;  // where the exchanges ran
};

// The send is admitted and leads to one request for the connection, but nothing reaches the centre
// until the connection is reported up.
TEST_F(ControllerWithWorkerTest, ASendWaitsForTheDataContext) {
    controller_->sendMessage(2, std::make_shared<MmsMessage>(request()));
    drain();
    EXPECT_EQ(data_->activations, 1);
    EXPECT_TRUE(centre_->sent.empty());
    controller_->worker()->dataContextStateChanged(4, 2);
    drain();
    EXPECT_EQ(centre_->sent, std::vector<uint32_t>{2});
    EXPECT_FALSE(power_->held);
}

// A connection that comes up does not cut the retry delay short. The error has already moved the
// send to a later attempt, so it goes out only when that second has passed.
TEST_F(ControllerWithWorkerTest, ASendRetriedAfterAnActivationErrorWaitsForItsNextAttempt) {
    controller_->sendMessage(5, std::make_shared<MmsMessage>(request()));
    drain();
    controller_->worker()->dataContextActivationFailed(4, 1);  // counts the send's one retry
    drain();
    controller_->worker()->dataContextStateChanged(4, 2);
    drain();
    EXPECT_TRUE(centre_->sent.empty());
    advance(1s);  // the send's retry delay
    drain();
    EXPECT_EQ(centre_->sent, std::vector<uint32_t>{5});
}

// The send gives up after 60 s without a connection, well before the worker's window ends. The
// time is passed in two steps because the worker looks again every 30 s.
TEST_F(ControllerWithWorkerTest, ASendThatWaitsTooLongForDataFails) {
    controller_->sendMessage(3, std::make_shared<MmsMessage>(request()));
    drain();
    advance(30s);
    drain();
    advance(30s);
    drain();
    EXPECT_EQ(centre_->failed, std::vector<uint32_t>{3});
    EXPECT_TRUE(mmsc_->requests().empty());
}

// Sends and downloads wait in separate queues, and the worker takes the head with the earlier
// time. The download is always added first, so a POST in front in the first row shows that a tie
// goes to the send and not to whichever came first.
TEST_F(ControllerWithWorkerTest, TheEarlierHeadRunsFirstAndASendWinsATie) {
    struct Case {
        const char* name;
        std::chrono::seconds sendAfterDownload;
        const char* first;
    } cases[] = {
        {"SameTime", 0s, "POST"},
        {"DownloadEarlier", 5s, "GET"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        data_->active = false;
        // The row before has left the connection up. It is reported down again so that both
        // operations are waiting before either can run; otherwise the first one added would simply
        // go first.
        controller_->worker()->dataContextStateChanged(4, 0);
        drain();
        const size_t before = mmsc_->requests().size();
        auto n = std::make_shared<MmsMessage>();
        n->setMessageType(mms::type::kNotificationInd);
        n->addHeaderFromText(mms::names::kTransactionId, std::string("n-") + c.name, false);
        n->addHeaderFromText(mms::names::kContentLocation, mmsc_->url(std::string("/m-") + c.name), false);
        auto fetch = std::make_shared<MmsFetchOperation>(n, controller_->getMmsServer(), 0);
        fetch->id = 0x80000001;
        controller_->addOperation(fetch);
        drain();
        advance(c.sendAfterDownload);
        auto send = std::make_shared<MmsSendOperation>(std::make_shared<MmsMessage>(request()), controller_->getMmsServer());
        send->id = 7;
        controller_->addOperation(send);
        drain();
        EXPECT_EQ(mmsc_->requests().size(), before);
        controller_->worker()->dataContextStateChanged(4, 2);
        drain();
        // There may be more than two requests, since the download can add a notify response of its
        // own. Only the first one decides the row.
        ASSERT_GE(mmsc_->requests().size(), before + 2);
        EXPECT_EQ(mmsc_->requests()[before].method, c.first);
    }
}

// Three tries are made although a send has one retry. The 503 during the call is not counted, the
// one after it uses the retry, and the third request succeeds. Were the first one counted, the
// second would have failed the message.
TEST_F(ControllerWithWorkerTest, ARetryDuringACallWaitsForTheCallAndIsNotCounted) {
    controller_->setMaxCallWaitPeriod(0);  // wait for the end of a call however long it lasts
    busyAnswers_ = 2;
    controller_->sendMessage(4, std::make_shared<MmsMessage>(request()));
    drain();
    controller_->setConnectionAvailability({0, 0, -7});  // a call is active
    drain();
    controller_->worker()->dataContextStateChanged(4, 2);
    drain();
    ASSERT_EQ(mmsc_->requests().size(), 1u);  // busy; the try is kept for after the call
    EXPECT_EQ(controller_->queueCounts().pending, 1u);
    EXPECT_TRUE(centre_->failed.empty());
    controller_->setConnectionAvailability({0, 0, 0});  // the call ended
    drain();
    ASSERT_EQ(mmsc_->requests().size(), 2u);  // busy again: now the one retry is counted
    EXPECT_TRUE(centre_->failed.empty());
    advance(1s);
    drain();
    EXPECT_EQ(centre_->sent, std::vector<uint32_t>{4});
    EXPECT_TRUE(centre_->failed.empty());
}

TEST_F(ControllerWithWorkerTest, TheDaemonsStartRunsWorkThroughAWorker) {
    // A second controller beside the one of the fixture, sharing its store and delegate, so its
    // failures appear in the same list.
    auto daemon = std::make_shared<mms::Controller>(std::make_shared<MmsServer>(mmsc_->url("/mms")), store_, centre_);
    EXPECT_EQ(daemon->worker(), nullptr);
    daemon->useRadioStack();
    ASSERT_NE(daemon->worker(), nullptr);
    // Until the data service reports the MMS connection a new send is refused.
    daemon->sendMessage(8, std::make_shared<MmsMessage>(request()));
    drain();
    EXPECT_EQ(centre_->failed, std::vector<uint32_t>{8});
    // The difference between the two sends lies here. Message 8 was refused on admission, while
    // message 9 is admitted and reaches the worker, which cannot get a connection. Both end as
    // failed and without a request.
    daemon->setConnectionAvailability({0, 0, 0});
    // No data service here: the worker takes the send and fails it instead of running it inline.
    daemon->sendMessage(9, std::make_shared<MmsMessage>(request()));
    drain();
    EXPECT_EQ(centre_->failed, (std::vector<uint32_t>{8, 9}));
    EXPECT_TRUE(mmsc_->requests().empty());
    EXPECT_FALSE(daemon->worker()->isRunning());
    // Released and drained here, because TearDown takes care only of the controller of the
    // fixture.
    daemon.reset();
    drain();
}

// Both events report the same state and differ in the connection they name. Only mask 4 belongs to
// the worker, so the internet connection coming up must leave the send waiting.
TEST_F(ControllerWithWorkerTest, TheWorkerFollowsTheDataEventsOfItsConnectionOnly) {
    controller_->sendMessage(9, std::make_shared<MmsMessage>(request()));
    drain();
    event::global::pdpContextStateChange.fire(1, packet::State(2), 1, false, kIPFamilyV4);  // internet
    drain();
    EXPECT_TRUE(centre_->sent.empty());
    event::global::pdpContextStateChange.fire(2, packet::State(2), 4, false, kIPFamilyV4);  // MMS
    drain();
    EXPECT_EQ(centre_->sent, std::vector<uint32_t>{9});
}

// Work the worker gives up on without running it: a send is reported failed, a download keeps
// its spooled notification for the next start.
TEST_F(ControllerWithWorkerTest, WorkFailedUnrunKeepsANotificationAndReportsASend) {
    controller_->sendMessage(6, std::make_shared<MmsMessage>(request()));
    auto n = std::make_shared<MmsMessage>();
    n->setMessageType(mms::type::kNotificationInd);
    n->addHeaderFromText(mms::names::kTransactionId, "tid-unrun", false);
    n->addHeaderFromText(mms::names::kContentLocation, mmsc_->url("/unrun"), false);
    ASSERT_TRUE(controller_->handleNotification(n));
    drain();
    // Checked before the failure as well, so the same check afterwards shows that the file was
    // kept and not written late.
    ASSERT_TRUE(fs::exists(root() / "spool/MobileTerminated/n.mms.2147483648"));
    controller_->worker()->dataContextActivationFailed(4, mms::OperationWorker::kServiceOptionNotSubscribed);
    drain();
    EXPECT_EQ(centre_->failed, std::vector<uint32_t>{6});
    EXPECT_EQ(controller_->queueCounts().pending, 0u);
    EXPECT_TRUE(mmsc_->requests().empty());
    EXPECT_TRUE(fs::exists(root() / "spool/MobileTerminated/n.mms.2147483648"));
    // Not queued any more: the same notification is admitted again.
    EXPECT_TRUE(controller_->handleNotification(n));
    drain();
}

// The worker's data-activation errors and call-wait time-out as the controller answers them: a
// send keeps its place while it may retry, then fails.
TEST_F(ControllerWithWorkerTest, ActivationErrorsAndACallThatOutlastsItsWaitFailTheSend) {
    struct Case {
        const char* name;
        std::function<void()> giveUp;
        // Counted over the whole test, as the request list is not cleared between rows: none after
        // the first row and one after the second. A row added or moved changes the numbers after
        // it.
        size_t exchanges;
    } cases[] = {
        {"SecondActivationError",
         [this] {
             controller_->worker()->dataContextActivationFailed(4, 1);  // its one retry
             drain();
             EXPECT_TRUE(centre_->failed.empty());
             EXPECT_EQ(controller_->queueCounts().pending, 1u);
             // The back-off after the first error is 30 s. The second error is reported only after
             // the worker has asked again, and by then the send has no retry left.
             advance(30s);  // the worker asks for the context again
             drain();
             controller_->worker()->dataContextActivationFailed(4, 1);
         },
         0},
        {"CallOutlastsItsWait",
         [this] {
             busyAnswers_ = 1;  // its try meets a busy centre during the call and is given back
             controller_->setMaxCallWaitPeriod(30);
             controller_->setConnectionAvailability({0, 0, -7});  // a call is active
             drain();
             controller_->worker()->dataContextStateChanged(4, 2);
             drain();
             EXPECT_TRUE(centre_->failed.empty());
             EXPECT_EQ(controller_->queueCounts().pending, 1u);
             // The try that was given back does not keep the send alive for ever: once the call
             // has lasted the full 30 s the send fails, although its own retry was never counted.
             advance(30s);
         },
         1},
    };
    uint32_t id = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        centre_->failed.clear();
        // Undoes what the previous row left behind, an active call or a connection that is up, so
        // each send starts with a usable service and waits for its connection.
        controller_->setConnectionAvailability({0, 0, 0});
        data_->active = false;
        controller_->worker()->dataContextStateChanged(4, 0);
        drain();
        controller_->sendMessage(id, std::make_shared<MmsMessage>(request()));
        drain();
        c.giveUp();
        drain();
        EXPECT_EQ(centre_->failed, std::vector<uint32_t>{id});
        EXPECT_EQ(controller_->queueCounts().pending, 0u);
        EXPECT_EQ(mmsc_->requests().size(), c.exchanges);
        ++id;
    }
}

TEST_F(ControllerWithWorkerTest, TheExchangeRunsOnTheWorkersQueueNotTheControllers) {
    controller_->sendMessage(3, std::make_shared<MmsMessage>(request()));
    drain();
    controller_->worker()->dataContextStateChanged(4, 2);
    drain();
    // The send must have gone through before the flags mean anything: with no exchange at all, the
    // flag for the controller's queue would be false as well.
    ASSERT_EQ(centre_->sent, std::vector<uint32_t>{3});
    EXPECT_TRUE(onWorkerQueue_);
    EXPECT_FALSE(onControllerQueue_);
}

}  // namespace
