#include "meshold/Relay/tests/RelayTestSupport.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "kestros/net/TcpConnection.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

using namespace kestros::qpc;

namespace relaytest {

void RecordingClient::writeToClient(const kestros::dispatch::Data& payload) {
    calls.push_back("write " + std::to_string(payload.size()));
    auto bytes = bytesOf(payload);
    written.insert(written.end(), bytes.begin(), bytes.end());
    if (completeWrites)
        if (auto relay = pipenelConnection()) relay->handleClientWriteComplete(this);
}

void RecordingClient::cancel() {
    calls.push_back("cancel");
    cancelled = true;
}

std::string RecordingClient::description() const {
    char b[96];
    snprintf(b, sizeof b, "NETPipenelClient %hhu.%hu service: %s (0x%llx)", channel, generation, name_.c_str(),
             static_cast<unsigned long long>(serviceID));
    return b;
}

bool RecordingClient::has(const std::string& call) const { return count(call) > 0; }
size_t RecordingClient::count(const std::string& call) const {
    size_t n = 0;
    for (auto& c : calls) n += c == call;
    return n;
}

void RecordingTap::handlePipenelInboundHeader(NETPipenel&, const kestros::dispatch::Data& header,
                                              const kestros::dispatch::Data*, NETPipenelClient* to) {
    calls.push_back(std::string("in ") + (to ? "client" : "none") + " " + hexOf(bytesOf(header)).substr(0, 11));
}
void RecordingTap::handlePipenelOutboundMessage(NETPipenel&, const kestros::dispatch::Data& message,
                                                NETPipenelClient* from) {
    calls.push_back(std::string("out ") + (from ? "client" : "none"));
    outbound.push_back(bytesOf(message));
}

std::vector<uint8_t> bytesOf(const kestros::dispatch::Data& data) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < data.regionCount(); ++i) {
        auto r = data.region(i);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}
kestros::dispatch::Data dataOf(const std::vector<uint8_t>& bytes) { return kestros::dispatch::Data(bytes); }

std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> out;
    unsigned v = 0;
    int digits = 0;
    for (char c : text) {
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0) continue;
        v = v * 16 + static_cast<unsigned>(d);
        if (++digits == 2) {
            out.push_back(static_cast<uint8_t>(v));
            v = 0;
            digits = 0;
        }
    }
    return out;
}

std::string hexOf(const std::vector<uint8_t>& bytes) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        snprintf(b, sizeof b, i ? " %02x" : "%02x", bytes[i]);
        out += b;
    }
    return out;
}

void RelayTest::SetUp() {
    DeviceTest::SetUp();
    trelvo_log_set_level(TRELVO_LOG_DEBUG, false);
    pipenel_set_service_hash_key(kServiceHashKey);
    settings_ = qpc_dictionary_create();
    // The settings carry the log level; the relay's lines worth checking are at debug level.
    qpc_dictionary_set_value(settings_, "meshold_log_level", qpc_int64_create(TRELVO_LOG_DEBUG));
    meshold_settings_changed(settings_, 1);
}

void RelayTest::TearDown() {
    NETPipenel::resetForTests();
    NETPipenel::setCertificateCheckForTests(nullptr);
    pipenel_set_pandrel_hooks({});
    pipenel_set_metrics_reporter(nullptr);
    drain();
    pipenel_clear_service_hash_key();
    meshold_settings_changed(qpc_dictionary_create(), 2);
    trelvo_log_set_level(0, false);
    DeviceTest::TearDown();
}

void RelayTest::setSetting(const char* key, const qpc_object_t& value) {
    qpc_dictionary_set_value(settings_, key, value);
    static uint64_t hash = 10;
    meshold_settings_changed(settings_, ++hash);
}

qpc_object_t RelayTest::endpointsFor(const std::vector<uint16_t>& ports) {
    auto list = qpc_array_create();
    for (auto port : ports) {
        auto e = qpc_dictionary_create();
        qpc_dictionary_set_string(e, "ipv4", "127.0.0.1");
        qpc_dictionary_set_value(e, "port", qpc_int64_create(port));
        qpc_array_append_value(list, e);
    }
    return list;
}

void RelayTest::trust(const meshold::testing::LoopbackRelayServer& server) {
    trusted_.push_back(server.certificateDer());
    auto trusted = trusted_;
    NETPipenel::setCertificateCheckForTests(
        [trusted](const std::shared_ptr<kestros::net::TlsHandshake>& handshake, std::function<void()> resume) {
            const auto& chain = handshake->peerCertificateChain();
            bool ok = false;
            for (auto& t : trusted) ok = ok || (!chain.empty() && chain.front() == t);
            handshake->setPeerTrustVerdict(ok ? 0 : 4);
            resume();
        });
}

std::shared_ptr<NETPipenel> RelayTest::testConnection(const std::vector<uint16_t>& ports, int64_t uniqueID) {
    return NETPipenel::createWithEndpoints(endpointsFor(ports), uniqueID);
}

bool RelayTest::waitFor(const std::function<bool()>& pred) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        drain();
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    drain();
    return pred();
}

bool RelayTest::waitForCloseAnswered(const RecordingClient& client) {
    const std::string channel = std::to_string(client.channel) + "." + std::to_string(client.generation);
    return waitFor([&] {
        return logs().contains("meshold->pipenel close channel: " + channel + " error=0") &&
               logs().contains("Message for channel: " + channel + " has no matching NETPipenelClient");
    });
}

std::unique_ptr<meshold::testing::LoopbackRelayServer> RelayTest::makeServer(
    meshold::testing::LoopbackRelayServer::Options o) {
    return std::make_unique<meshold::testing::LoopbackRelayServer>(kServiceHashKey, o);
}

}  // namespace relaytest
