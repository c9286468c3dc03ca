/*
 * Runs the daemon's service and its clients in one process, so that a test can send a message,
 * call drain() and then look at what came back. ServiceTest brings the service up before a test
 * and takes it down afterwards, and connectClient() hands out clients whose events are delivered
 * on the main queue. Payloads travel inside an envelope in both directions: Client wraps what it
 * sends, and the event handler unwraps what arrives into `received`. The log is captured beside
 * this, for effects that no message reports. Clients must outlive the delivery of their last
 * events, which is why teardown cancels, drains and only then destroys them.
 */
#pragma once

// In-process set-up of the daemon's service for tests: the in-process transport, the shared
// Bluetooth owner on the simulated radio, the service, clients with chosen identities, and the
// log lines the daemon wrote.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/log/Sink.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLFeatureKinds.h"
#include "nearbeld/QPCServer.h"

namespace nearbeld::testing {

namespace q = kestros::qpc;

class LogCapture final : public kestros::log::Sink {
public:
    void write(const kestros::log::Record& r) override {
        std::lock_guard l(m_);
        lines_.emplace_back(r.message);
    }
    // Returns a copy, so callers search the lines while other threads go on logging.
    std::vector<std::string> lines() const {
        std::lock_guard l(m_);
        return lines_;
    }
    bool has(const std::string& text) const { return count(text) > 0; }
    // Counts the lines that contain the text anywhere. It must not hold m_ itself, since lines()
    // locks it and the mutex is not recursive.
    size_t count(const std::string& text) const {
        auto all = lines();
        return size_t(std::count_if(all.begin(), all.end(), [&](const std::string& s) {
            return s.find(text) != std::string::npos;
        }));
    }
    void clear() {
        std::lock_guard l(m_);
        lines_.clear();
    }

private:
    mutable std::mutex m_;
    std::vector<std::string> lines_;
};

// A client of the service; what it receives is kept as the payloads under "kDictionary".
struct Client {
    // Null once a test has cancelled it; TearDown skips such clients.
    q::qpc_connection_t connection;
    std::vector<q::qpc_object_t> received;
    bool invalid = false;

    void send(const q::qpc_object_t& payload) const {
        auto envelope = q::qpc_dictionary_create();
        q::qpc_dictionary_set_value(envelope, "kDictionary", payload);
        q::qpc_connection_send_message(connection, envelope);
    }
    // A null kind or process name leaves its key out, for connects that lack it.
    void sendConnect(const char* kind, const char* processName = "wristclient") const {
        auto payload = q::qpc_dictionary_create();
        q::qpc_dictionary_set_bool(payload, "kConnect", true);
        if (kind) q::qpc_dictionary_set_string(payload, "kEventType", kind);
        if (processName) q::qpc_dictionary_set_string(payload, "kProcessName", processName);
        send(payload);
    }
    // The result is empty both when nothing was received and when the last payload has no
    // kDaemonState.
    std::string lastState() const {
        if (received.empty()) return {};
        const char* s = q::qpc_dictionary_get_string(received.back(), "kDaemonState");
        return s ? s : "";
    }
};

class ServiceTest : public kestros::testing::DeviceTest {
protected:
    // The transport is switched and the features are registered before the server starts. The log
    // is cleared last, so lines written during start-up don't satisfy a test's check.
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::log::addSink(log);
        q::testing::useInProcessTransport(true);
        NBLRegisterBuiltInFeatures();
        DaemonBluetooth::shared();
        QPCServer::start();
        drain();
        log->clear();
    }
    void TearDown() override {
        for (auto& c : clients)
            if (c->connection) q::qpc_connection_cancel(c->connection);
        // The event handlers hold plain pointers into `clients`, so the events caused by the
        // cancels are delivered before the clients are destroyed.
        drain();
        clients.clear();
        QPCServer::stopForTesting();
        drain();
        kestros::log::removeSink(log);
        DeviceTest::TearDown();
    }
    // A client with an invented pid (a real process must not lend its entitlements).
    Client& connectClient(kestros::plist::Value entitlements = kestros::plist::Value::dictionary({})) {
        auto identity = q::testing::selfIdentity();
        // The first client gets pid 4800, the second 4801, so clients of one test differ.
        identity.pid = 4800 + int(clients.size());
        identity.startTime = 77;
        identity.program = "wristclient";
        identity.entitlements = std::move(entitlements);
        // Applies to the connection created next, so it has to come before the create call.
        q::testing::setNextClientIdentity(identity);
        auto client = std::make_unique<Client>();
        client->connection = q::qpc_connection_create_mach_service("com.quillon.nearbeld",
                                                                    kestros::dispatch::Queue::main(), 0);
        EXPECT_TRUE(client->connection);
        // Moving the unique_ptr into the vector doesn't move the Client, so this pointer stays
        // good.
        Client* raw = client.get();
        q::qpc_connection_set_event_handler(client->connection, [raw](q::qpc_object_t event) {
            if (q::qpc_get_type(event) == q::QPC_TYPE_DICTIONARY) {
                raw->received.push_back(q::qpc_dictionary_get_value(event, "kDictionary"));
                EXPECT_EQ(q::qpc_dictionary_get_count(event), 1u) << "the envelope holds only kDictionary";
            } else if (event == QPC_ERROR_CONNECTION_INVALID) {
                raw->invalid = true;
            }
        });
        q::qpc_connection_resume(client->connection);
        clients.push_back(std::move(client));
        return *clients.back();
    }
    std::shared_ptr<LogCapture> log = std::make_shared<LogCapture>();
    // Held by pointer so that references returned by connectClient() survive the vector growing.
    std::vector<std::unique_ptr<Client>> clients;
};

}  // namespace nearbeld::testing
