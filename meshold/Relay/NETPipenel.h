#pragma once

// One relay connection: TLS over (multipath) TCP to a relay server, carrying the records of up to
// 255 local clients, one channel each. The class operations are the process-wide registry: every
// live connection, the primary that ordinary clients share, a secondary under construction, the
// fast-fail period after failures, and the taps. Everything runs on the main queue; no lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/dispatch/Data.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"
#include "meshold/Relay/CCP.h"
#include "meshold/Relay/NETPipenelRegistry.h"

namespace kestros::dispatch {
class TimerSource;
}
namespace kestros::net {
class TcpConnection;
class TlsHandshake;
}  // namespace kestros::net

enum : uint8_t {
    kPipenelState_Allocated = 0,
    kPipenelState_Pandrel = 1,
    kPipenelState_Connecting = 2,
    kPipenelState_Waiting = 3,
    kPipenelState_Up = 4,
    kPipenelState_Suspended = 5,
    kPipenelState_Resuming = 6,
    kPipenelState_Down = 7,
    kPipenelState_Cancelled = 8,
};

inline constexpr const char* kPipenelErrorDomain = "PipenelErrorDomain";
inline constexpr int64_t kPipenelErrorNoPandrel = 5;
inline constexpr uint32_t kPipenelMetricID = 0x290002;
inline constexpr size_t kPipenelMaximumChannels = 255;

// The counters handed to the metrics service once, at cancel.
struct NETPipenelMetrics {
    uint64_t attempts = 0;
    uint64_t mptcpSuccesses = 0;
    uint64_t tcpSuccesses = 0;
    uint64_t cellularFallbacks = 0;
    uint64_t connectionFailures = 0;
    std::vector<uint64_t> readyTimesMs;
    uint64_t resumptionSuccesses = 0;
    uint64_t resumptionFailures = 0;
    std::vector<int64_t> resumptionFailureErrors;
    std::vector<uint64_t> resumptionSuccessTimesMs;
    std::vector<uint64_t> resumptionFailureTimesMs;
    uint64_t suspensions = 0;
    uint64_t upgradesNotNeeded = 0;
    uint64_t upgradesToPrimary = 0;
    uint64_t clientsAdded = 0;
    uint64_t bytesSent = 0;
    uint64_t bytesReceived = 0;
    uint64_t durationSeconds = 0;

    // The record's fields as the metrics service takes them.
    kestros::plist::Value fields() const;
};

// Where the metrics record goes (the wiring installs the daemon's metrics gateway); without one
// the record is only logged. True when it was taken.
using NETPipenelMetricsReporter =
    std::function<bool(uint32_t metricID, const std::string& className, const kestros::plist::Value& fields)>;
void pipenel_set_metrics_reporter(NETPipenelMetricsReporter reporter);

// An error told to the clients (they read the state; the error is only logged).
struct NETPipenelError {
    std::string domain;
    int64_t code = 0;
};

class NETPipenel : public NETPipenelPandrelClient, public std::enable_shared_from_this<NETPipenel> {
public:
    // --- creation ---
    // `init`: the next counter identifier, no endpoints. Registered in the set of all connections.
    static std::shared_ptr<NETPipenel> create();
    // A test connection when endpoints are given or uniqueID is nonzero.
    static std::shared_ptr<NETPipenel> createWithEndpoints(const kestros::qpc::qpc_object_t& endpoints,
                                                           int64_t uniqueID);
    // The upgrade connection for `from` (defined with the trust and upgrade code); none when the
    // connection library cannot derive one.
    static std::shared_ptr<NETPipenel> initUpgradeFrom(const std::shared_ptr<NETPipenel>& from);
    ~NETPipenel() override;
    NETPipenel(const NETPipenel&) = delete;
    NETPipenel& operator=(const NETPipenel&) = delete;

    // --- the registry (class operations) ---
    static std::shared_ptr<NETPipenel> getPrimary();
    static void setPrimary(const std::shared_ptr<NETPipenel>& connection);
    // The primary as it is, without creating one (state dump, tests).
    static std::shared_ptr<NETPipenel> currentPrimary();
    static std::shared_ptr<NETPipenel> secondary();
    static void setSecondary(const std::shared_ptr<NETPipenel>& connection);
    static void startFastFail();
    static void stopFastFail();
    static bool fastFailActive();
    static std::shared_ptr<NETPipenel> getConnectionMatchingEndpoints(const kestros::qpc::qpc_object_t& endpoints,
                                                                      int64_t uniqueID);
    static std::shared_ptr<NETPipenelClient> clientForHelperClientID(uint64_t cid, int32_t pid);
    static void addTap(const std::shared_ptr<NETPipenelTap>& tap);
    static void removeTap(const std::shared_ptr<NETPipenelTap>& tap);
    static void sleep();
    static std::string getStateDump();
    static std::vector<std::shared_ptr<NETPipenel>> allConnections();
    // `NETPipenel::stringForState:`
    static const char* stringForState(uint8_t state);
    // Tests: cancels every connection and forgets the registry (the installed hooks stay).
    static void resetForTests();

    // --- channel table ---
    bool addClient(const std::shared_ptr<NETPipenelClient>& client);
    void removeClient(const std::shared_ptr<NETPipenelClient>& client);
    std::shared_ptr<NETPipenelClient> clientForChannel(uint8_t channel) const;
    void handleLastClientRemoved();
    uint8_t channelCount() const { return channelCount_; }
    uint8_t lastChannel() const { return lastChannel_; }
    bool logAllChannels() const { return logAllChannels_; }
    std::vector<std::shared_ptr<NETPipenelClient>> clients() const;

    // --- life cycle ---
    void pipenelUp();
    void startPipenelConnectionToEndpoint(int64_t index);
    void didReceivePandrel(NETPandrel* fetcher) override;
    void handleConnection(const std::shared_ptr<kestros::net::TcpConnection>& connection, int event,
                          const void* eventData);
    void handleConnectComplete(const std::shared_ptr<kestros::net::TcpConnection>& connection);
    void handleResumeComplete();
    void suspendOrCancel();
    void close();
    void cancel();
    void cleanupEndpointAttempts();
    void notifyClientsWithError(const std::optional<NETPipenelError>& error);
    void setState(uint8_t state);
    bool isViable() const;
    bool hasBetterRoute() const;
    std::string description() const;

    // --- TLS, health check, upgrade (the trust and upgrade code defines these) ---
    void tlsPrepare(const std::shared_ptr<kestros::net::TlsHandshake>& handshake, std::function<void()> resume);
    void tlsHandshake(const std::shared_ptr<kestros::net::TlsHandshake>& handshake, int messageType,
                      const std::optional<std::string>& hostname, std::function<void()> resume);
    void tlsHandlePeerCertificate(const std::shared_ptr<kestros::net::TlsHandshake>& handshake,
                                  const std::optional<std::string>& host, std::function<void()> resume);
    void startConnectionMonitor();
    void startConnectionMonitorTimer(uint32_t seconds);
    void cancelConnectionMonitor();
    void startUpgrade();
    void cancelUpgrade();
    // Installs the TLS hooks above on a network connection (endpoint attempts and upgrades).
    void installTlsHooks(const std::shared_ptr<kestros::net::TcpConnection>& connection);
    // Tests: a certificate check used in place of the trust evaluation (it must set a verdict
    // and resume); none restores the real one.
    using CertificateCheck = std::function<void(const std::shared_ptr<kestros::net::TlsHandshake>& handshake,
                                                std::function<void()> resume)>;
    static void setCertificateCheckForTests(CertificateCheck check);

    // --- records ---
    void readCCPHeader();
    void readCCPPayloadBytes(uint16_t count, const kestros::dispatch::Data& header);
    void handleCCPHeader(const kestros::dispatch::Data& header, const kestros::dispatch::Data* payload);
    void handleControlChannelMsg(const CCP& header);
    void writeRecord(const kestros::dispatch::Data& record, NETPipenelClient* from, std::function<void(int)> completion);
    bool handleClient(NETPipenelClient& client, const kestros::dispatch::Data* payload, bool eof);
    void sendChannelClose(NETPipenelClient& client);
    void handleClientWriteComplete(NETPipenelClient* client);
    // The health ping on the control channel; completion gets the write's error. False when the
    // status service's hash is not known (no key) and nothing was written.
    bool sendPing(std::function<void(int error)> completion);
    // Tests: the next record header (data, close, ping) or data-record join fails as an
    // allocation would.
    static void failNextHeaderAllocationForTests();
    static void failNextFrameJoinForTests();
    // Tests: the next generation placeholder cannot be made.
    static void failNextPlaceholderForTests();

    // --- fields ---
    int64_t identifier() const { return identifier_; }
    uint8_t state() const { return state_; }
    const kestros::qpc::qpc_object_t& endpoints() const { return endpoints_; }
    uint32_t serialNumber() const { return serialNumber_; }
    const std::shared_ptr<kestros::net::TcpConnection>& connection() const { return connection_; }
    size_t attemptCount() const { return connections_ ? connections_->size() : 0; }
    // The endpoint attempts still running (tests and the state dump).
    std::vector<std::shared_ptr<kestros::net::TcpConnection>> attempts() const {
        return connections_ ? *connections_ : std::vector<std::shared_ptr<kestros::net::TcpConnection>>{};
    }
    uint32_t maxRecordSize() const { return maxRecordSize_; }
    bool closing() const { return closing_; }
    bool isTest() const { return isTest_; }
    bool statsReported() const { return statsReported_; }
    bool readOutsanding() const { return readOutsanding_; }
    NETPipenelClient* writingTo() const { return writingTo_.get(); }
    uint64_t creationTime() const { return creationTime_; }
    uint64_t startTime() const { return startTime_; }
    uint64_t resumeTime() const { return resumeTime_; }
    const NETPipenelMetrics& metrics() const { return metrics_; }
    NETPipenelMetrics& metrics() { return metrics_; }
    const std::shared_ptr<NETPipenel>& upgrade() const { return upgrade_; }
    void setUpgrade(const std::shared_ptr<NETPipenel>& upgrade) { upgrade_ = upgrade; }
    std::shared_ptr<NETPipenel> upgradeFrom() const { return upgradeFrom_.lock(); }
    void setUpgradeFrom(const std::shared_ptr<NETPipenel>& from) { upgradeFrom_ = from; }
    const std::shared_ptr<kestros::dispatch::TimerSource>& connectionMonitorTimer() const {
        return connectionMonitorTimer_;
    }
    void setConnectionMonitorTimer(std::shared_ptr<kestros::dispatch::TimerSource> timer) {
        connectionMonitorTimer_ = std::move(timer);
    }
    // For the upgrade connection: its network connection, endpoints and serial are the old one's.
    void adoptUpgradeConnection(const std::shared_ptr<kestros::net::TcpConnection>& connection,
                                const kestros::qpc::qpc_object_t& endpoints, uint32_t serial);

    struct Private;
    NETPipenel(Private, const kestros::qpc::qpc_object_t& endpoints, int64_t uniqueID);

private:
    void startAttemptEventHandler(const std::shared_ptr<kestros::net::TcpConnection>& connection, int64_t index,
                                  uint64_t timerSerial, int event, const void* eventData);
    void writeTimerFired();
    void handleReadCompletion(const std::optional<kestros::dispatch::Data>& data, int error, size_t wanted,
                              const kestros::dispatch::Data* header);
    void reportMetrics();

    int64_t identifier_ = 0;
    uint8_t state_ = kPipenelState_Allocated;
    kestros::qpc::qpc_object_t endpoints_;
    uint32_t serialNumber_ = 0;
    std::shared_ptr<kestros::net::TcpConnection> connection_;
    std::unique_ptr<std::vector<std::shared_ptr<kestros::net::TcpConnection>>> connections_;
    std::shared_ptr<kestros::dispatch::TimerSource> endpointTimer_;
    // Which attempt the endpoint timer belongs to.
    uint64_t endpointTimerSerial_ = 0;
    uint32_t maxRecordSize_ = kPipenelDefaultRecordSize;
    std::shared_ptr<kestros::dispatch::TimerSource> connectionMonitorTimer_;
    std::shared_ptr<NETPipenel> upgrade_;
    std::weak_ptr<NETPipenel> upgradeFrom_;
    bool closing_ = false;
    bool isTest_ = false;
    bool statsReported_ = false;
    uint64_t creationTime_ = 0;
    uint64_t startTime_ = 0;
    uint64_t resumeTime_ = 0;
    NETPipenelMetrics metrics_;

    // channel table
    struct Slot {
        std::shared_ptr<NETPipenelClient> client;
        std::optional<uint16_t> generation;  // a placeholder; none: an empty placeholder
    };
    std::unique_ptr<std::vector<Slot>> channels_;
    uint8_t lastChannel_ = 0;
    uint8_t channelCount_ = 0;
    bool logAllChannels_ = false;
    std::shared_ptr<kestros::dispatch::TimerSource> suspendTimer_;

    // record I/O
    bool readOutsanding_ = false;
    std::shared_ptr<NETPipenelClient> writingTo_;
    std::shared_ptr<kestros::dispatch::TimerSource> writeTimer_;
    bool writeTimerRunning_ = false;
};
