#pragma once

// For tests and benchmarks: a relay server on 127.0.0.1 and a free port that speaks the relay's
// records over TLS (a self-signed certificate made for the server). Each connection is served
// on a thread of its own. It answers a ping on the control channel when the ping carries the
// keyed hash of the status service, echoes data records on their channel (when asked) and
// answers a close with a close; a header it cannot read (version, length) ends the connection.
// Tests can send records or raw bytes of their own and drop the connections.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "meshold/Relay/CCP.h"

namespace meshold::testing {

class LoopbackRelayServer {
public:
    struct Options {
        bool tls = true;
        bool echo = true;
        bool answerPings = true;
        // Accepts TCP connections but never answers the handshake (a silent server).
        bool silent = false;
        // Answers handshakes only after releaseHandshakes().
        bool holdHandshakes = false;
        // A certificate chain (PEM, leaf first) and its key to serve instead of the self-signed
        // certificate, e.g. a leaf for the relay's host name issued by a test authority.
        std::string chainPem{};
        std::string privateKeyPem{};
    };
    struct Record {
        CCP header;
        std::vector<uint8_t> payload;
    };

    LoopbackRelayServer(const uint8_t serviceHashKey[16], Options options);
    explicit LoopbackRelayServer(const uint8_t serviceHashKey[16]) : LoopbackRelayServer(serviceHashKey, Options{}) {}
    ~LoopbackRelayServer();
    LoopbackRelayServer(const LoopbackRelayServer&) = delete;
    LoopbackRelayServer& operator=(const LoopbackRelayServer&) = delete;

    uint16_t port() const;
    // The server (leaf) certificate (DER) and a PEM anchors file with it.
    std::vector<uint8_t> certificateDer() const;
    std::string writeAnchors(const std::string& path) const;

    int connectionsAccepted() const;
    int handshakes() const;
    int pingsAnswered() const;
    // Pings whose service identifier was not the status service's keyed hash.
    int badPings() const;
    std::vector<Record> received() const;
    size_t receivedBytes() const;

    // To the newest connection: a record, or bytes as they stand.
    void sendRecord(const CCP& header, std::span<const uint8_t> payload = {});
    void sendRaw(std::span<const uint8_t> bytes);
    void releaseHandshakes();
    // Closes every connection (the client sees the end of the stream).
    void dropConnections();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The wire bytes of a record.
std::vector<uint8_t> encodeRecord(const CCP& header, std::span<const uint8_t> payload = {});

}  // namespace meshold::testing
