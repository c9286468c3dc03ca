#pragma once

// The assistant server as the session's tests see it: every server connection the session makes
// runs its real background connections over a scripted stream pair that opens at once with an
// extended-validation server. The test reads what the session wrote (decoded ACE objects) and
// answers with server objects, as the server would.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../Connection/tests/AceTestPeer.h"
#include "kestros/net/StreamTask.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Connection/VLDStreamProvider.h"
#include "velorad/Connection/VLDVeloraConnection.h"
#include "velorad/Session/VLDConnectionType.h"
#include "velorad/Session/VLDSession.h"

namespace vld_test {

// Both streams of one scripted connection.
struct ScriptedPair : kestros::net::InputStream, kestros::net::OutputStream {
    std::deque<uint8_t> incoming;
    kestros::dispatch::QueuePtr clientQueue;
    std::function<void(kestros::net::StreamEvent)> client;
    Bytes written;
    std::optional<kestros::Error> failure;

    void open() override {}
    long read(uint8_t* buffer, size_t length) override {
        if (incoming.empty()) return -1;
        size_t n = std::min(length, incoming.size());
        std::copy_n(incoming.begin(), n, buffer);
        incoming.erase(incoming.begin(), incoming.begin() + static_cast<long>(n));
        return static_cast<long>(n);
    }
    bool hasBytesAvailable() const override { return !incoming.empty(); }
    void setClient(kestros::dispatch::QueuePtr q, std::function<void(kestros::net::StreamEvent)> c) override {
        clientQueue = std::move(q);
        client = std::move(c);
    }
    std::optional<kestros::Error> error() const override { return failure; }
    void close() override {}
    long write(const uint8_t* data, size_t length) override {
        if (failure) return -1;
        written.insert(written.end(), data, data + length);
        return static_cast<long>(length);
    }
    bool hasSpaceAvailable() const override { return !failure; }
    bool isMultipath() const override { return false; }
    bool isCellular() const override { return false; }
    std::optional<std::string> interfaceName() const override { return "en0"; }
    uint32_t interfaceIndex() const override { return 1; }
    void setViabilityObserver(kestros::dispatch::QueuePtr, std::function<void(bool)>) override {}
    std::optional<kestros::net::StreamTcpStatistics> tcpStatistics() const override { return std::nullopt; }
    std::optional<kestros::net::ServerTrust> serverTrust() const override {
        return kestros::net::ServerTrust{"ace.assistant.example", true, std::string("Quayside Assistant Ltd")};
    }

    void event(kestros::net::StreamEvent e) {
        if (client) clientQueue->async([c = client, e] { c(e); });
    }
    void deliver(const Bytes& bytes) {
        incoming.insert(incoming.end(), bytes.begin(), bytes.end());
        event(kestros::net::StreamEvent::HasBytesAvailable);
    }
};

// One connection the session made, from the server's side.
struct ServerSide {
    std::shared_ptr<ScriptedPair> pair = std::make_shared<ScriptedPair>();
    AceServerEncoder encoder;
    bool answered = false;
    size_t readUpTo = 0;
    AceClientDecoder decoder;
    std::vector<kestros::vco::AceObjectPtr> received;

    // The objects the session wrote since the last call.
    std::vector<kestros::vco::AceObjectPtr> take() {
        Bytes fresh(pair->written.begin() + static_cast<long>(readUpTo), pair->written.end());
        readUpTo = pair->written.size();
        const size_t before = decoder.items.size();
        decoder.feed(fresh);
        std::vector<kestros::vco::AceObjectPtr> out;
        for (size_t i = before; i < decoder.items.size(); ++i) {
            if (!decoder.items[i].object) continue;
            auto o = kestros::vco::AceObject::newAceObjectWithDictionary(*decoder.items[i].object);
            if (o) out.push_back(*o);
        }
        received.insert(received.end(), out.begin(), out.end());
        return out;
    }
    // Sends server objects; the first answer carries the response and ACE headers.
    void send(const std::vector<kestros::vco::AceObjectPtr>& objects) {
        Bytes b;
        if (!answered) {
            b = AceServerEncoder::responseHeader();
            append(b, AceServerEncoder::aceHeader());
            answered = true;
        }
        for (const auto& o : objects) append(b, encoder.object(*o));
        pair->deliver(b);
    }
};

// A provider whose open answers at once with the pair of a new server side, with its refusal, or
// never.
struct ScriptedProvider : VLDStreamProvider {
    std::shared_ptr<ServerSide> side;
    std::optional<kestros::Error> refusal;
    void setDelegate(std::weak_ptr<VLDStreamProviderDelegate>) override {}
    void openStreamPairForURL(const std::string&, const std::optional<std::string>&,
                              StreamPairCompletion completion) override {
        if (refusal) completion(nullptr, nullptr, refusal);
        else if (side) completion(side->pair, side->pair, std::nullopt);
    }
    std::optional<std::vector<uint8_t>> headerData() override { return std::nullopt; }
    bool shouldFallbackQuickly() override { return false; }
    std::shared_ptr<VLDConnectionType> connectionType() override { return VLDConnectionType::initWithTechnology(technology); }
    std::shared_ptr<VLDAceConnectionAnalysisInfo> analysisInfo() override { return nullptr; }
    void getRemoteMetrics(RemoteMetricsCompletion completion) override { completion(remoteMetrics); }
    std::optional<std::string> getResolvedHost() override { return "ace.assistant.example"; }
    void close() override {}
    int32_t technology = VLDConnectionType::kWiFi;
    // The paired device's side of a proxied connection, or none.
    VLDConnectionMetricsPtr remoteMetrics;
};

// Installs itself as the session's connection factory for its lifetime.
class ScriptedAssistantServer {
public:
    // Answering false: connections that never open (no byte leaves the process).
    explicit ScriptedAssistantServer(bool answering = true) : answering_(answering) {
        VLDSession::setConnectionFactory([this] {
            auto connection = VLDVeloraConnection::create();
            connection->setStreamProviderFactory([this](VLDConnectionMethod, const VLDVeloraConnectionInfo&,
                                                        kestros::dispatch::QueuePtr) {
                auto provider = std::make_shared<ScriptedProvider>();
                provider->technology = technology;
                provider->remoteMetrics = remoteMetrics;
                if (refusal) {
                    provider->refusal = refusal;
                } else if (answering_) {
                    provider->side = std::make_shared<ServerSide>();
                    sides.push_back(provider->side);
                }
                return std::shared_ptr<VLDStreamProvider>(provider);
            });
            connections.push_back(connection);
            return connection;
        });
    }
    ~ScriptedAssistantServer() { VLDSession::setConnectionFactory(nullptr); }
    ScriptedAssistantServer(const ScriptedAssistantServer&) = delete;
    ScriptedAssistantServer& operator=(const ScriptedAssistantServer&) = delete;

    ServerSide& last() { return *sides.back(); }

    int32_t technology = VLDConnectionType::kWiFi;
    // Set: every new connection fails at once with it, as one to a server nobody serves.
    std::optional<kestros::Error> refusal;
    // What every new connection's provider reports for the paired device's side.
    VLDConnectionMetricsPtr remoteMetrics;
    std::vector<std::shared_ptr<ServerSide>> sides;
    std::vector<std::shared_ptr<VLDVeloraConnection>> connections;

private:
    bool answering_;
};

}  // namespace vld_test
