#pragma once

// The relay tests' fixture: a fresh device root on the manual clock, the relay's service-hash key,
// settings the test chooses, debug logging, and a loopback relay server when asked for. Clients
// are recording stand-ins for the local relay client.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/dispatch/Data.h"
#include "kestros/qpc/Api.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Relay/NETPipenel.h"
#include "meshold/Relay/testing/LoopbackRelayServer.h"

namespace relaytest {

inline constexpr uint8_t kServiceHashKey[16] = {0x5a, 0x11, 0x93, 0x04, 0x7e, 0x2c, 0xd1, 0x68,
                                                0x0b, 0xf4, 0x36, 0xa9, 0x52, 0xc7, 0x1e, 0x8d};

// What the relay asked of a client, in order ("write 5", "eof 1", "read 1268", "status", "cancel").
class RecordingClient : public NETPipenelClient {
public:
    explicit RecordingClient(std::string name, uint64_t service = 1) : name_(std::move(name)) { serviceID = service; }
    void writeToClient(const kestros::dispatch::Data& payload) override;
    void writeEOFToClient(int command) override { calls.push_back("eof " + std::to_string(command)); }
    void readFromClient(uint32_t maxBytes) override { calls.push_back("read " + std::to_string(maxBytes)); }
    void handlePipenelStatusChanged() override { calls.push_back("status"); }
    bool isCommitted() const override { return committed; }
    void cancel() override;
    std::string description() const override;

    bool has(const std::string& call) const;
    size_t count(const std::string& call) const;

    std::vector<std::string> calls;
    std::vector<uint8_t> written;
    bool committed = false;
    bool cancelled = false;
    // Completes each write at once (otherwise the test calls handleClientWriteComplete).
    bool completeWrites = true;

private:
    std::string name_;
};

// Records every tap call.
class RecordingTap : public NETPipenelTap {
public:
    void handlePipenelInboundHeader(NETPipenel&, const kestros::dispatch::Data& header, const kestros::dispatch::Data*,
                                    NETPipenelClient* to) override;
    void handlePipenelOutboundMessage(NETPipenel&, const kestros::dispatch::Data& message,
                                      NETPipenelClient* from) override;
    void handlePipenelClientAdded(NETPipenel&, NETPipenelClient&) override { calls.push_back("added"); }
    void handlePipenelClientRemoved(NETPipenel&, NETPipenelClient&) override { calls.push_back("removed"); }
    void handlePipenelNewState(NETPipenel&, uint8_t state) override { states.push_back(state); }

    std::vector<std::string> calls;
    std::vector<std::vector<uint8_t>> outbound;
    std::vector<uint8_t> states;
};

std::vector<uint8_t> bytesOf(const kestros::dispatch::Data& data);
kestros::dispatch::Data dataOf(const std::vector<uint8_t>& bytes);
// "00 15 00 03" -> bytes.
std::vector<uint8_t> hex(const std::string& text);
std::string hexOf(const std::vector<uint8_t>& bytes);

class RelayTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Settings as the privileged helper would hand them over (merged over the defaults).
    void setSetting(const char* key, const kestros::qpc::qpc_object_t& value);
    void setInt(const char* key, int64_t value) { setSetting(key, kestros::qpc::qpc_int64_create(value)); }
    void setBool(const char* key, bool value) { setSetting(key, kestros::qpc::qpc_bool_create(value)); }

    // An endpoint list of loopback servers ("ipv4" 127.0.0.1 and the port).
    static kestros::qpc::qpc_object_t endpointsFor(const std::vector<uint16_t>& ports);
    // A test relay connection to those servers whose certificate check trusts `trusted`.
    std::shared_ptr<NETPipenel> testConnection(const std::vector<uint16_t>& ports, int64_t uniqueID = 0);
    void trust(const meshold::testing::LoopbackRelayServer& server);

    // Drains the queues until pred holds or about 5 seconds of real time went by (the loopback
    // server and the connection's own thread run in real time).
    bool waitFor(const std::function<bool()>& pred);
    // Waits until the close record of the client's channel went out and the server's answer to
    // it was read. Both complete on the connection's own thread, which may still be handing one
    // of them to the main queue when drain() finds it idle; a test that moves the manual clock
    // then could see the relay's timers fire with that completion still on its way.
    bool waitForCloseAnswered(const RecordingClient& client);

    std::unique_ptr<meshold::testing::LoopbackRelayServer> makeServer(meshold::testing::LoopbackRelayServer::Options o = {});

    kestros::qpc::qpc_object_t settings_;
    std::vector<std::vector<uint8_t>> trusted_;
};

}  // namespace relaytest
