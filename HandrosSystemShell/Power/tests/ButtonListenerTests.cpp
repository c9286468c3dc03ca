// The shell's button handler stacks and the button listener service: entitled clients register
// for a button event and are asked, newest first, while their process is the top application.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "Whirlex/Backlight/WLXButtonHandlers.h"
#include "Whirlex/Backlight/WLXButtonListenerServer.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/qpc/Wire.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXSConstants.h"

namespace {

using namespace kestros;
using namespace whirlex;
using namespace std::chrono_literals;

TEST(WLXUIStandardButtonHandlerTest, HandlersOfTheExactMaskAreAskedNewestFirstUntilOneTakesThePress) {
    WLXUIStandardButtonHandler handler;
    std::vector<std::string> asked;
    // Registers a handler that logs its name and the two times, then takes or declines the press.
    // The returned token is what removal needs. Handlers are registered by action while
    // handleButton() is given an event type; the two numbers agree for 2 but not for a hold, which
    // is action 4 and event 0.
    auto add = [&](uint32_t mask, int action, const char* name, bool takes) {
        return handler.setHandlerForButton(mask, action, [&asked, name, takes](uint64_t down, uint64_t up) {
            asked.push_back(fmt::format("{} {} {}", name, down, up));
            return takes;
        });
    };
    add(0x1, 2, "old", true);
    auto declining = add(0x1, 2, "new", false);
    add(0x3, 2, "chord", true);
    add(0x1, 3, "double", true);
    // "new" is asked first and declines, so "old" gets its turn and takes the press. "chord" and
    // "double" are not asked, because mask and action both have to match exactly.
    EXPECT_TRUE(handler.handleButton(0x1, 2, 7, 9));
    EXPECT_EQ(asked, (std::vector<std::string>{"new 7 9", "old 7 9"}));
    asked.clear();
    handler.removeHandlerForButton(0x1, 2, declining);
    // Without times given, the handlers receive 0 for both.
    EXPECT_TRUE(handler.handleButton(0x1, 2));
    EXPECT_EQ(asked, (std::vector<std::string>{"old 0 0"}));
    asked.clear();
    // The chord handler for 0x3 contains this bit, but masks are compared as a whole and not bit
    // by bit.
    EXPECT_FALSE(handler.handleButton(0x2, 2)) << "no handler for the side button";
    EXPECT_FALSE(handler.handleButton(0x1, 0)) << "no handler for the crown's hold";
    EXPECT_TRUE(handler.handleButton(0x3, 2)) << "a chord matches its own handlers";
    // The event-type variants register for the action the event type maps to.
    handler.setHandlerForButtonEvent(0x2, 0, [&](uint64_t, uint64_t) { return asked.push_back("held"), true; });
    EXPECT_TRUE(handler.handleButton(0x2, 0));
    EXPECT_EQ(asked.back(), "held");
}

TEST(WLXUIStandardButtonHandlerTest, TheFinalHandlerLogsWhatNobodyHandled) {
    auto capture = std::make_shared<log::CaptureSink>();
    log::addSink(capture);
    WLXUIFinalButtonHandler final;
    // Three unhandled events, but only the first is a gesture; types 4 and 5 are the plain down
    // and up that come with each press.
    EXPECT_FALSE(final.handleButton(0x1, 2));
    EXPECT_FALSE(final.handleButton(0x1, 4));
    EXPECT_FALSE(final.handleButton(0x1, 5));
    final.setHandlerForButton(0x1, 2, [](uint64_t, uint64_t) { return true; });
    EXPECT_TRUE(final.handleButton(0x1, 2));
    log::removeSink(capture);
    size_t lines = 0;
    // Adds 1 for each line that contains the text, and 0 otherwise.
    for (auto& l : capture->lines()) lines += l.find("WLXUIFinalButtonHandler did not handle") != std::string::npos;
    EXPECT_EQ(lines, 1u) << "downs and ups are not worth a line";
}

TEST(WLXUIStandardButtonHandlerTest, PlugInsRegisterWithTheFinalHandlerThroughTheClientLibrarysBridge) {
    auto& bridge = wlx::WLXSButtonHandlerBridge::shared();
    // The bridge is shared by the whole process, so a delegate left from elsewhere is cleared
    // before the case without a handler is tried.
    bridge.setDelegate({});
    int pressed = 0;
    auto press = [&pressed](uint64_t, uint64_t) { return ++pressed, true; };
    EXPECT_EQ(bridge.setHandlerForButtonEvent(0x1, 3, press), nullptr) << "no shell handler to register with";

    // create() makes the new handler the bridge's delegate, which the next line confirms.
    auto final = WLXUIFinalButtonHandler::create();
    EXPECT_TRUE(bridge.delegate() == final);
    auto byEvent = bridge.setHandlerForButtonEvent(0x1, 3, press);  // double press
    auto byAction = bridge.setHandlerForButton(0x2, 4, press);      // side button held
    ASSERT_NE(byEvent, nullptr);
    EXPECT_TRUE(final->handleButton(0x1, 3));
    EXPECT_TRUE(final->handleButton(0x2, 0)) << "held is event 0";
    EXPECT_EQ(pressed, 2);
    bridge.removeHandlerForButtonEvent(0x1, 3, byEvent);
    // Removal uses the same kind of number as the registration did: action 4 here, not event 0.
    bridge.removeHandlerForButton(0x2, 4, byAction);
    EXPECT_FALSE(final->handleButton(0x1, 3));
    EXPECT_FALSE(final->handleButton(0x2, 0));
    final.reset();
    EXPECT_TRUE(bridge.delegate() == nullptr) << "the bridge does not keep the shell's handler alive";
}

// A client process of the service, as the in-process transport presents it. What it hears lives
// apart from it: the transport may still deliver the closing event after the client is gone.
class Client {
public:
    // Builds a connection that the service sees as coming from the given process. An answer of 0
    // takes a press, 1 declines it, and no value means that the client stays silent.
    Client(int pid, const plist::Value& entitlements, std::optional<uint32_t> answer) : state_(std::make_shared<State>()) {
        state_->answer = answer;
        auto identity = qpc::testing::selfIdentity();
        identity.pid = pid;
        identity.entitlements = entitlements;
        // Applies to the next connection made, so it has to come directly before the connection is
        // created.
        qpc::testing::setNextClientIdentity(identity);
        connection_ = qpc::qpc_connection_create_mach_service(wlx::WLXSButtonListenerServiceName, nullptr, 0);
        // The event handler is owned by the connection; a strong reference to the connection
        // inside it would keep both alive for good.
        std::weak_ptr<qpc::Object> weak = connection_;
        qpc::qpc_connection_set_event_handler(connection_, [state = state_, weak](qpc::qpc_object_t m) {
            state->received(m, weak.lock());
        });
        // The connection delivers nothing until it is resumed, so the handler is already set when
        // the first event arrives.
        qpc::qpc_connection_resume(connection_);
    }
    ~Client() { close(); }
    void close() {
        // Can be called twice: after an explicit close the destructor finds a null connection and
        // does nothing.
        if (connection_) qpc::qpc_connection_cancel(connection_);
        connection_ = nullptr;
    }
    // Sends a request and waits for the shell's answer.
    std::string request(const char* name, uint32_t buttons = 0, uint32_t event = 0) {
        auto m = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(m, "request", name);
        qpc::qpc_dictionary_set_int64(m, "buttons", buttons);
        qpc::qpc_dictionary_set_int64(m, "event", event);
        auto reply = qpc::qpc_connection_send_message_with_reply_sync(connection_, m);
        // A refused or broken connection answers with something other than a dictionary, or with
        // nothing; both read as "closed".
        if (!reply || qpc::qpc_get_type(reply) != qpc::QPC_TYPE_DICTIONARY) return "closed";
        if (auto e = qpc::qpc_dictionary_get_string(reply, "error")) return e;
        return qpc::qpc_dictionary_get_bool(reply, "ok") ? "ok" : "?";
    }
    std::vector<std::string> messages() const {
        // Messages arrive on the transport's threads, so the list is copied under the lock.
        std::lock_guard l(state_->m);
        return state_->messages;
    }

private:
    struct State {
        std::optional<uint32_t> answer;
        mutable std::mutex m;
        std::vector<std::string> messages;
        void received(const qpc::qpc_object_t& m, const qpc::qpc_connection_t& connection) {
            // The closing event is not a dictionary and ends here.
            if (qpc::qpc_get_type(m) != qpc::QPC_TYPE_DICTIONARY) return;
            const char* name = qpc::qpc_dictionary_get_string(m, "message");
            std::string what = name ? name : "";
            if (what == "buttonStateChanged") what += qpc::qpc_dictionary_get_bool(m, "down") ? " down" : " up";
            if (what == "handleButtons")
                what += fmt::format(" {:x} {} {} {}", qpc::qpc_dictionary_get_uint64(m, "buttons"),
                                    qpc::qpc_dictionary_get_uint64(m, "event"),
                                    qpc::qpc_dictionary_get_uint64(m, "firstDownTime"),
                                    qpc::qpc_dictionary_get_uint64(m, "lastUpTime"));
            {
                // Recorded before the answer is sent, so that once the shell has its answer and
                // handleButton() returns, the test finds the message in the list. The lock is
                // released before sending.
                std::lock_guard l(this->m);
                messages.push_back(what);
            }
            // The connection may be gone by now, as the handler only holds it weakly; then no
            // answer is sent.
            if (what.starts_with("handleButtons") && answer && connection) {
                auto a = qpc::qpc_dictionary_create();
                qpc::qpc_dictionary_set_string(a, "request", "handledButtonEventWithStatus");
                qpc::qpc_dictionary_set_int64(a, "status", *answer);
                // The status travels as a request of its own and not as a reply to the shell's
                // message.
                qpc::qpc_connection_send_message(connection, a);
            }
        }
    };
    std::shared_ptr<State> state_;
    qpc::qpc_connection_t connection_;
};

class ButtonListenerTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        // Turns on all log categories, because several tests wait for or search particular log
        // lines.
        wlx::WLXLoggingSetMaskForTests(~0ull);
        // Must precede the creation of the server, so that its service and the clients meet on the
        // same transport.
        qpc::testing::useInProcessTransport(true);
        handler_ = WLXUIApplicationButtonHandler::sharedInstance();
        server_ = WLXButtonListenerServer::sharedInstance();
        // Which application is on top is decided by topPid_, so a test can change it at will. It
        // is atomic because other threads may ask.
        server_->setCurrentApplicationPidForTests([this] { return topPid_.load(); });
        // Records the pid instead of ending a process; pid 501 in these tests is made up.
        server_->setKillTopAppForTests([this](int32_t pid) { killed_.push_back(pid); });
    }
    void TearDown() override {
        server_.reset();
        handler_.reset();
        ThreadedDeviceTest::TearDown();
    }
    static plist::Value entitled(const char* entitlement = wlx::WLXSButtonListenerEntitlementName) {
        return plist::Value::dictionary({{entitlement, plist::Value(true)}});
    }
    // Bounded: the service answers on its own queues.
    static bool eventually(const std::function<bool()>& condition) {
        // At most 2000 waits of 5 ms, about ten seconds of real time; the manual clock plays no
        // part in it.
        for (int i = 0; i < 2000; ++i) {
            if (condition()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return condition();
    }

    std::atomic<int32_t> topPid_{501};
    std::vector<int32_t> killed_;
    std::shared_ptr<WLXUIApplicationButtonHandler> handler_;
    std::shared_ptr<WLXButtonListenerServer> server_;
};

TEST_F(ButtonListenerTest, OnlyEntitledPeersAreAccepted) {
    // Without the entitlement the connection itself is refused, so even a check-in gets no answer.
    Client stranger(601, plist::Value::dictionary({}), 0);
    EXPECT_EQ(stranger.request("checkIn"), "closed");
    EXPECT_TRUE(logs().contains("missing entitlement!"));
    Client listener(501, entitled(), 0);
    EXPECT_EQ(listener.request("checkIn"), "ok");
    // The second entitlement is enough by itself.
    Client setup(502, entitled(wlx::WLXSGuidelServiceEntitlement), 0);
    EXPECT_EQ(setup.request("checkIn"), "ok");
    // A bad request costs only an error reply: the connection stays open, and the next request on
    // it is answered.
    EXPECT_EQ(listener.request("registerForButtons", 0x2, 9), "event must be a button event type 0 to 6");
    EXPECT_EQ(listener.request("shout"), "unknown request");
}

TEST_F(ButtonListenerTest, TheTopApplicationsClientsAreAskedNewestFirstUntilOneHandlesThePress) {
    Client older(501, entitled(), 0);
    // The newer client declines with 1, so the press has to travel on to the older one, which
    // takes it with 0.
    Client newer(501, entitled(), 1);
    ASSERT_EQ(older.request("registerForButtons", 0x2, 2), "ok");
    ASSERT_EQ(newer.request("registerForButtons", 0x2, 2), "ok");
    // The count is of button and event pairs, not of clients: two clients for 0x2 and 2 share one
    // entry.
    EXPECT_EQ(server_->registrationCount(), 1u) << "one handler for the pair";
    EXPECT_TRUE(handler_->handleButton(0x2, 2, 11, 22));
    EXPECT_EQ(newer.messages(), std::vector<std::string>{"handleButtons 2 2 11 22"});
    EXPECT_EQ(older.messages(), std::vector<std::string>{"handleButtons 2 2 11 22"});
    EXPECT_TRUE(logs().contains("button HANDLED by"));

    // Only the declining client left: not handled, the press goes on.
    ASSERT_EQ(older.request("unregisterForButtons", 0x2, 2), "ok");
    EXPECT_FALSE(handler_->handleButton(0x2, 2));
    // The older client is no longer asked after unregistering, so it still has its single message,
    // while the newer one has been asked again.
    EXPECT_EQ(older.messages().size(), 1u);
    EXPECT_EQ(newer.messages().size(), 2u);
    ASSERT_EQ(newer.request("unregisterForButtons", 0x2, 2), "ok");
    EXPECT_EQ(server_->registrationCount(), 0u) << "the last registration takes the handler away";
    EXPECT_FALSE(handler_->handleButton(0x2, 2));
}

TEST_F(ButtonListenerTest, AProcessThatIsNotOnTopIsNotAsked) {
    Client background(777, entitled(), 0);
    ASSERT_EQ(background.request("registerForButtons", 0x1, 2), "ok");
    EXPECT_FALSE(handler_->handleButton(0x1, 2));
    EXPECT_TRUE(background.messages().empty());
    // The registration made in the background was kept all along; it starts to work as soon as its
    // process is on top.
    topPid_ = 777;
    EXPECT_TRUE(handler_->handleButton(0x1, 2));
}

TEST_F(ButtonListenerTest, ClientsOfTheTopApplicationHearTheSideButtonWhileAnyIsConnected) {
    EXPECT_FALSE(server_->hasSideButtonHandlers());
    {
        Client top(501, entitled(), 0);
        Client other(600, entitled(), 0);
        ASSERT_EQ(top.request("checkIn"), "ok");
        ASSERT_EQ(other.request("checkIn"), "ok");
        // Neither client has registered for a button; having checked in is enough.
        EXPECT_TRUE(server_->hasSideButtonHandlers());
        // The client is told of the state change but not asked, so the result is false and the
        // press continues.
        EXPECT_FALSE(handler_->handleButton(0x2, 0)) << "the side button's hold goes on to the app";
        EXPECT_FALSE(handler_->handleButton(0x2, 5));
        // These messages are sent without waiting for an answer, so they may arrive after
        // handleButton() has returned.
        ASSERT_TRUE(eventually([&] { return top.messages().size() == 2; }));
        EXPECT_EQ(top.messages(), (std::vector<std::string>{"buttonStateChanged down", "buttonStateChanged up"}));
        EXPECT_TRUE(other.messages().empty());
    }
    // The closing of a connection is noticed on the service's side some time later, hence the
    // wait.
    EXPECT_TRUE(eventually([&] { return !server_->hasSideButtonHandlers(); })) << "gone with the last client";
}

TEST_F(ButtonListenerTest, AClientThatDoesNotAnswerIsForceQuitAfterTenSeconds) {
    Client silent(501, entitled(), std::nullopt);
    ASSERT_EQ(silent.request("registerForButtons", 0x1, 3), "ok");
    std::atomic<bool> answered{false};
    // handleButton() blocks the test's own thread until an answer or the time-out, so the clock
    // has to be moved from a second thread.
    std::thread clockMover([&] {
        eventually([&] { return logs().contains("blocking for response"); });
        // One second short of the limit, so the wait ends on a later step.
        clock().advance(9s);
        // The line comes just before the wait takes its deadline: under load the wait may start
        // after the first step, so the clock goes on a second at a time until the wait is over.
        while (!answered) {
            std::this_thread::sleep_for(20ms);
            clock().advance(1s);
        }
    });
    EXPECT_FALSE(handler_->handleButton(0x1, 3));
    // Set only after the call has returned; it ends the loop of the other thread so that it can be
    // joined.
    answered = true;
    clockMover.join();
    EXPECT_EQ(killed_, std::vector<int32_t>{501});
    EXPECT_TRUE(logs().contains("timed out after 10 seconds waiting for response from"));
}

TEST_F(ButtonListenerTest, AClientWhoseProcessGoesAwayWhileAskedLosesItsRegistrations) {
    auto dying = std::make_unique<Client>(501, entitled(), std::nullopt);
    ASSERT_EQ(dying->request("registerForButtons", 0x1, 2), "ok");
    // A second registration that is not part of the press below, to show that all of the client's
    // entries go and not just the one being asked.
    ASSERT_EQ(dying->request("registerForButtons", 0x2, 3), "ok");
    std::thread closer([&] {
        eventually([&] { return logs().contains("blocking for response"); });
        // Closes the connection while the shell is waiting on it, which has to end the wait
        // without moving the clock.
        dying->close();
    });
    EXPECT_FALSE(handler_->handleButton(0x1, 2));
    closer.join();
    EXPECT_TRUE(logs().contains("pid 501 died while waiting for response, removing"));
    // A client that went away is dropped, not force-quit; that is kept for one that is still there
    // and silent.
    EXPECT_TRUE(killed_.empty());
    EXPECT_TRUE(eventually([&] { return server_->registrationCount() == 0; }));
}

TEST_F(ButtonListenerTest, AClientProcessThatDiesWhileAskedIsNoticedThoughItsConnectionStays) {
    // A real process to die; the in-process transport keeps the connection open meanwhile, so only
    // watching the process itself ends the wait before the time-out.
    pid_t child = -1;
    char sleepPath[] = "/bin/sleep";
    char seconds[] = "60";
    char* argv[] = {sleepPath, seconds, nullptr};
    ASSERT_EQ(::posix_spawn(&child, sleepPath, nullptr, nullptr, argv, environ), 0);
    // The client below claims the child's pid, so the child has to be the top application for it
    // to be asked at all.
    topPid_ = child;
    Client client(child, entitled(), std::nullopt);
    ASSERT_EQ(client.request("registerForButtons", 0x1, 2), "ok");
    std::thread killer([&] {
        eventually([&] { return logs().contains("blocking for response"); });
        ::kill(child, SIGKILL);
        // Bounded: without the watcher only the time-out ends the wait.
        if (!eventually([&] { return logs().contains("died while waiting for response"); })) clock().advance(10s);
    });
    EXPECT_FALSE(handler_->handleButton(0x1, 2));
    // Joined before the child is collected: until waitpid() the ended process keeps its pid, so
    // the number cannot pass to another process while the service is watching it.
    killer.join();
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(logs().contains(fmt::format("pid {} died while waiting for response, removing", child)));
    EXPECT_TRUE(killed_.empty()) << "a process that has ended is not force-quit";
    // No waiting here: the registration is already gone when handleButton() returns, although the
    // connection is still open.
    EXPECT_EQ(server_->registrationCount(), 0u);
}

TEST(WLXButtonListenerRequestTest, TheSeedRequestsReadAsTheirNamesSay) {
    // error holds the exact text expected from the parser, and is empty for a valid request.
    struct Seed {
        const char* file;
        bool valid;
        const char* error;
    };
    const std::vector<Seed> seeds = {
        {"check-in", true, ""},
        {"register-side-press", true, ""},
        {"unregister-crown-double", true, ""},
        {"handled-status", true, ""},
        {"register-bad-event", false, "event must be a button event type 0 to 6"},
        {"register-negative-mask", false, "buttons must be a non-zero unsigned 32-bit mask"},
        {"status-as-string", false, "a status must be an unsigned 32-bit number"},
        {"unknown-request", false, "unknown request"},
    };
    for (auto& seed : seeds) {
        SCOPED_TRACE(seed.file);
        // The directory comes from the build as a macro. The files hold encoded message bodies, so
        // each seed passes through the wire decoder as well as the parser.
        std::ifstream in(std::filesystem::path(BUTTON_LISTENER_CORPUS) / seed.file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto decoded = qpc::wire::decodeBody(std::span<const uint8_t>(bytes.data(), bytes.size()), {});
        // All the seeds have to decode, the invalid ones too: their faults lie in the request and
        // must be found by the parser.
        ASSERT_TRUE(decoded);
        // New for each seed, so that a valid request is also checked for leaving the text
        // untouched.
        std::string error;
        auto request = WLXButtonListenerRequest::parse(*decoded, &error);
        EXPECT_EQ(request.has_value(), seed.valid);
        EXPECT_EQ(error, seed.error);
    }
}

}  // namespace
