#pragma once
// Test support for the client service: a real TVNQpcServer on "com.quillon.telvane.qpc" over the
// in-process QPC transport, with clients whose entitlements, pid and pid version the test
// chooses. Header only; link Telvane_lib (or Telvane_whole to get every unit's registrations).
//
// Usage:
//
//   class MyHandlerTest : public telvane::testing::QpcServerTest {};
//
//   TEST_F(MyHandlerTest, AnswersWithoutModel) {
//       qpc_object_t request = qpc_dictionary_create();
//       qpc_dictionary_set_string(request, "kRequest", "kSomething");
//       qpc_object_t reply = sendWithReply(request, {"spi"});       // entitlement names
//       EXPECT_EQ(qpc_dictionary_get_int64(reply, "kPosixError"), 0);
//   }
//
// What the fixture does:
// - SetUp (after DeviceTest::SetUp: fresh device root, manual clock, manual scheduler): turns the
//   in-process transport on, creates the server (TVNQpcServer::create(false)), lets the test add
//   handlers through the virtual installHandlers() hook, then starts the server and drains. Every
//   setup function handed to TVNQpcServer::registerHandlerSetup by the units linked into the test
//   runs at start, exactly as in the daemon (with Telvane_whole: all units).
// - Nothing runs by itself: every helper below that waits for an answer drains the queues
//   (drain()) before it returns. After a plain send() call drain() yourself, or use a helper that
//   drains. Timers only fire when the test moves the clock (advance()).
// - Entitlements are the client service's own names ("spi", "phone", "data-usage", ...; see
//   QpcEntitlement.h); they reach the server as the client's fine-grained entitlement array,
//   so the server's real entitlement checker decides. An empty list is a client without
//   entitlements: it passes only "(none)" and "(public)" requests.
// - sendWithReply(dict, entitlements) and send(dict, entitlements) use one cached client per
//   distinct entitlement list (created on first use, never named); make a client with connect()
//   when the test needs its own connection, pid, name, events or closing.
// - Log lines of the server's named loggers (every logger attached to the daemon's log server,
//   handlers' loggers included) are captured: loggedLines(), logged(text).
// - TearDown stops the watchdog, cancels the clients, drops the server and turns the transport off.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Telvane/Source/Logging/FNKLogServer.h"
#include "Telvane/Source/TVNQpcServer/QpcServerWatchdog.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/fku/LogWriter.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Connection.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"

namespace telvane::testing {

using kestros::qpc::qpc_connection_t;
using kestros::qpc::qpc_object_t;

// Keeps the text of every message the daemon's log server hands to its writers.
class CapturingLogWriter : public kestros::fku::LogWriter {
public:
    std::vector<std::string> lines() const {
        std::lock_guard l(m_);
        return lines_;
    }
    void clear() {
        std::lock_guard l(m_);
        lines_.clear();
    }
    std::string getName() const override { return "CapturingLogWriter"; }

protected:
    void writeMessage(const kestros::fku::LogMessage& message) override {
        std::lock_guard l(m_);
        lines_.push_back(message.text);
    }

private:
    mutable std::mutex m_;
    std::vector<std::string> lines_;
};

// Who a test client claims to be. pid 0 picks a fresh pid per client.
struct ClientIdentity {
    std::vector<std::string> entitlements;
    int pid = 0;
    uint64_t pidVersion = 1;
    std::string program = "testclient";
};

// One client connection to the server. Messages it receives that are not replies (the events)
// are kept in arrival order.
class QpcTestClient {
public:
    QpcTestClient(const ClientIdentity& identity)
        : identity_(identity), queue_(kestros::dispatch::Queue::createSerial("QpcTestClient")) {
        kestros::qpc::PeerIdentity peer = kestros::qpc::testing::selfIdentity();
        peer.pid = identity.pid;
        peer.program = identity.program;
        peer.startTime = identity.pidVersion;
        std::vector<kestros::plist::Value> names;
        for (const auto& n : identity.entitlements) names.emplace_back(n);
        peer.entitlements = kestros::plist::Value::dictionary(
            {{"com.quillon.Telvane.fine-grained", kestros::plist::Value::array(std::move(names))}});
        kestros::qpc::testing::setNextClientIdentity(peer);
        connection_ = kestros::qpc::qpc_connection_create_mach_service("com.quillon.telvane.qpc", queue_, 0);
        auto state = state_;
        kestros::qpc::qpc_connection_set_event_handler(connection_, [state](qpc_object_t event) {
            std::lock_guard l(state->m);
            if (kestros::qpc::qpc_get_type(event) == kestros::qpc::QPC_TYPE_DICTIONARY) {
                state->events.push_back(event);
            } else {
                state->closed = true;
            }
        });
        kestros::qpc::qpc_connection_resume(connection_);
    }
    ~QpcTestClient() { cancel(); }
    QpcTestClient(const QpcTestClient&) = delete;
    QpcTestClient& operator=(const QpcTestClient&) = delete;

    const qpc_connection_t& connection() const { return connection_; }
    int pid() const { return identity_.pid; }
    const ClientIdentity& identity() const { return identity_; }

    // Queues the message without a reply; call drain() (or a draining helper) to let it run.
    void send(const qpc_object_t& message) { kestros::qpc::qpc_connection_send_message(connection_, message); }
    // Sends, drains and answers the reply: a dictionary, the connection's error object, or
    // nullptr when nothing came back (the handler removed the reply).
    qpc_object_t sendWithReply(const qpc_object_t& message) {
        auto out = std::make_shared<qpc_object_t>();
        kestros::qpc::qpc_connection_send_message_with_reply(connection_, message, queue_,
                                                             [out](qpc_object_t reply) { *out = reply; });
        kestros::dispatch::drain();
        return *out;
    }
    // {"kRequest": name} with a reply.
    qpc_object_t request(const char* name) {
        qpc_object_t message = kestros::qpc::qpc_dictionary_create();
        kestros::qpc::qpc_dictionary_set_string(message, "kRequest", name);
        return sendWithReply(message);
    }
    // "kWhois" with both names; drains.
    void whois(const std::string& name, const std::string& progName) {
        qpc_object_t message = kestros::qpc::qpc_dictionary_create();
        kestros::qpc::qpc_dictionary_set_string(message, "kRequest", "kWhois");
        kestros::qpc::qpc_dictionary_set_string(message, "kName", name.c_str());
        kestros::qpc::qpc_dictionary_set_string(message, "kProgName", progName.c_str());
        send(message);
        kestros::dispatch::drain();
    }
    // "kRegisterNotification" / "kUnregisterNotification" for the event; drains.
    void registerFor(int64_t event) { notificationRequest("kRegisterNotification", event); }
    void unregisterFor(int64_t event) { notificationRequest("kUnregisterNotification", event); }

    // The event messages received so far, in order.
    std::vector<qpc_object_t> events() const {
        std::lock_guard l(state_->m);
        return state_->events;
    }
    // Those whose "kNotificationEvent" (or, for the string shape, "kEvent") is event.
    std::vector<qpc_object_t> eventsOf(int64_t event) const {
        std::vector<qpc_object_t> out;
        for (const auto& e : events()) {
            const int64_t n = kestros::qpc::qpc_dictionary_get_value(e, "kNotificationEvent")
                                  ? kestros::qpc::qpc_dictionary_get_int64(e, "kNotificationEvent")
                                  : kestros::qpc::qpc_dictionary_get_int64(e, "kEvent");
            if (n == event) out.push_back(e);
        }
        return out;
    }
    void clearEvents() {
        std::lock_guard l(state_->m);
        state_->events.clear();
    }
    // True once the connection reported its end (interrupted or invalid).
    bool closed() const {
        std::lock_guard l(state_->m);
        return state_->closed;
    }
    // Closes the connection (the server sees it end once the queues drain).
    void cancel() {
        if (connection_ && !cancelled_) {
            cancelled_ = true;
            kestros::qpc::qpc_connection_cancel(connection_);
        }
    }

private:
    struct State {
        mutable std::mutex m;
        std::vector<qpc_object_t> events;
        bool closed = false;
    };
    void notificationRequest(const char* name, int64_t event) {
        qpc_object_t message = kestros::qpc::qpc_dictionary_create();
        kestros::qpc::qpc_dictionary_set_string(message, "kRequest", name);
        kestros::qpc::qpc_dictionary_set_int64(message, "kEvent", event);
        send(message);
        kestros::dispatch::drain();
    }

    ClientIdentity identity_;
    kestros::dispatch::QueuePtr queue_;
    qpc_connection_t connection_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    bool cancelled_ = false;
};

class QpcServerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
        logWriter_ = std::make_shared<CapturingLogWriter>();
        FNKLogServer::instance()->addWriter(logWriter_);
        beforeServerCreated();
        server_ = TVNQpcServer::create(launchOnDemand());
        drain();
        server_->execute_sync([this] { installHandlers(*server_); });
        server_->start();
        drain();
    }
    void TearDown() override {
        clients_.clear();
        cached_.clear();
        drain();
        QpcServerWatchdog::resetForTests();
        server_.reset();
        TVNQpcServer::resetInstanceForTests();
        drain();
        kestros::qpc::testing::useInProcessTransport(false);
        DeviceTest::TearDown();
    }

    // Override to register test handlers (runs on the server queue, before start installs the
    // units' handlers), e.g. server.registerHandler_sync("kEcho", TVNQpcServer::ReplyHandler(...), 3).
    virtual void installHandlers(TVNQpcServer& server) { (void)server; }
    // Override for set-up that must precede the server (metrics connection, log levels).
    virtual void beforeServerCreated() {}
    // Override to start the server in launch-on-demand mode.
    virtual bool launchOnDemand() const { return false; }

    TVNQpcServer& server() { return *server_; }
    const std::shared_ptr<TVNQpcServer>& serverPtr() { return server_; }

    // A new connected client (drained, so the server tracks it when this returns). The fixture
    // keeps it until teardown; cancel() it to close it earlier.
    std::shared_ptr<QpcTestClient> connect(std::vector<std::string> entitlements = {}) {
        ClientIdentity identity;
        identity.entitlements = std::move(entitlements);
        return connect(identity);
    }
    std::shared_ptr<QpcTestClient> connect(ClientIdentity identity) {
        if (identity.pid == 0) identity.pid = nextPid_++;
        auto client = std::make_shared<QpcTestClient>(identity);
        clients_.push_back(client);
        drain();
        return client;
    }

    // The server's end of the client's connection: the record with the client's pid (the
    // watchdog's own connection is a client too, so "the only record" is not the test's).
    qpc_connection_t serverSideOf(const QpcTestClient& client) {
        qpc_connection_t side;
        server_->execute_sync([&] {
            server_->forEachClient_sync([&](const qpc_connection_t& c, TVNQpcServer::ClientInfo& info) {
                if (info.proc && info.proc->pid == client.pid()) side = c;
            });
        });
        return side;
    }

    // Sends the request with a reply from the cached client of these entitlements and answers
    // the reply (see QpcTestClient::sendWithReply).
    qpc_object_t sendWithReply(const qpc_object_t& request, const std::vector<std::string>& entitlements = {}) {
        return cachedClient(entitlements)->sendWithReply(request);
    }
    // Sends the plain request from the cached client of these entitlements and drains.
    void send(const qpc_object_t& request, const std::vector<std::string>& entitlements = {}) {
        cachedClient(entitlements)->send(request);
        drain();
    }
    std::shared_ptr<QpcTestClient> cachedClient(const std::vector<std::string>& entitlements) {
        auto& client = cached_[entitlements];
        if (!client) client = connect(entitlements);
        return client;
    }

    // {"kRequest": name}.
    static qpc_object_t makeRequest(const char* name) {
        qpc_object_t message = kestros::qpc::qpc_dictionary_create();
        kestros::qpc::qpc_dictionary_set_string(message, "kRequest", name);
        return message;
    }

    // Captured log texts (message texts without prefixes), after draining.
    std::vector<std::string> loggedLines() {
        drain();
        return logWriter_->lines();
    }
    bool logged(const std::string& text) { return loggedCount(text) > 0; }
    size_t loggedCount(const std::string& text) {
        auto lines = loggedLines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    void clearLogged() { logWriter_->clear(); }

private:
    std::shared_ptr<TVNQpcServer> server_;
    std::shared_ptr<CapturingLogWriter> logWriter_;
    std::vector<std::shared_ptr<QpcTestClient>> clients_;
    std::map<std::vector<std::string>, std::shared_ptr<QpcTestClient>> cached_;
    int nextPid_ = 40000;
};

}  // namespace telvane::testing
