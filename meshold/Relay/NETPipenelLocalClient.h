#pragma once

// The daemon's side of one process's relay channel: a pair of connected local stream sockets whose
// far end goes to the process. Bytes the process writes are sent on the channel as data records;
// records received for the channel are written back. The first chunk is kept until the relay is
// up so that it can be sent again on another relay connection.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kestros/dispatch/Data.h"
#include "kestros/net/ConnectionPath.h"
#include "kestros/qpc/Api.h"
#include "meshold/Relay/NETPipenelRegistry.h"

class NETPipenel;
class NETPipenelLocalStream;

inline constexpr uint32_t kPipenelClientMetricID = 0x290003;
inline constexpr int kPipenelClientSocketBufferSize = 65536;
// The device's error numbers the path's relay status carries.
inline constexpr int32_t kPipenelErrnoNetworkUnreachable = 51;
inline constexpr int32_t kPipenelErrnoStateNotRecoverable = 104;
// Events of the daemon's end.
inline constexpr int kPipenelStreamEventConnected = 1;
inline constexpr int kPipenelStreamEventDisconnected = 3;
// Tap records: the common header and the local-client record.
inline constexpr size_t kNETPipenelTapHeaderSize = 64;
inline constexpr size_t kNETPipenelTapClientRecordSize = 208;

// Who is told of relay state changes (the broker's connection object, through an adapter).
class NETPipenelLocalClientDelegate : public NETPipenelClientDelegate {
public:
    virtual void pipenelStateChanged(const std::shared_ptr<NETPipenelClient>& client) = 0;
};

struct NETPipenelClientMetrics {
    uint64_t bytesSent = 0;
    uint64_t bytesReceived = 0;
    uint64_t timeToFirstResponseMs = 0;
    uint64_t timeToConnectionFailureMs = 0;
    uint64_t connectionDurationSeconds = 0;
    uint64_t serviceID = 0;
    std::optional<uint8_t> stateAtJoin;
    uint64_t joinFailures = 0;
    uint64_t channelMigrations = 0;
    std::optional<uint8_t> dataPathResult;
    kestros::plist::Value fields() const;
};

class NETPipenelLocalClient : public NETPipenelClient {
public:
    // Null for an empty service name.
    static std::shared_ptr<NETPipenelLocalClient> initWithService(const char* service,
                                                                  const kestros::qpc::qpc_object_t& endpoints,
                                                                  int64_t uniqueID, int32_t pid,
                                                                  const std::string& processName, uint64_t cid);
    ~NETPipenelLocalClient() override;

    bool start();
    void cancel() override;
    // The caller's end, once; -1 after that or without a socket pair. The caller closes it.
    int copyFD();
    // The daemon's end; sets the socket pair up on first use (null when that failed).
    std::shared_ptr<NETPipenelLocalStream> clientConnection();

    void readFromClient(uint32_t maxBytes) override;
    void writeToClient(const kestros::dispatch::Data& payload) override;
    void writeEOFToClient(int command) override;
    void handlePipenelStatusChanged() override;
    bool isCommitted() const override { return committed_; }
    std::string description() const override;
    std::shared_ptr<NETPipenelClientDelegate> delegate() const override { return delegate_; }
    void setDelegate(std::shared_ptr<NETPipenelLocalClientDelegate> delegate) { delegate_ = std::move(delegate); }

    void handleReadComplete(const std::optional<kestros::dispatch::Data>& data, int error);
    void handleClientConnectionEvent(int event);
    void filloutPath(const kestros::net::nw_path_t& path);
    // Registers the relay path fill-in with the connection library (again: the same block).
    static void setupPipenelClients();
    // The fill-in itself (also what the connection library calls).
    static void fillRelayPath(const kestros::net::nw_path_t& path);
    // The connection that owned the client (cid, pid) is gone: the process may give a newer
    // endpoint, such as a path helper, the same id, whose relay path is then not the dead one's.
    static void connectionEnded(uint64_t cid, int32_t pid);
    void handleClientDetectedPipenelIsDown();

    void setChannel(uint8_t value);
    void setGeneration(uint16_t value);
    std::string identifierString();
    const char* pname() const { return processName_.c_str(); }
    const std::string& serviceString() const { return serviceString_; }
    int64_t uniqueID() const { return uniqueID_; }
    bool connected() const { return connected_; }
    bool needsCleanup() const { return needsCleanup_; }
    uint32_t readSizeOutstanding() const { return readSizeOutstanding_; }
    bool hasFirstData() const { return firstData_.has_value(); }
    uint8_t eofCCPCommand() const { return eofCCPCommand_; }
    const NETPipenelClientMetrics& metrics() const { return metrics_; }
    bool statsReported() const { return statsReported_; }

private:
    NETPipenelLocalClient() = default;
    void setupSocketPair();
    // The relay's channel and generation are fields the relay sets itself: a changed channel is
    // noticed here.
    void syncChannel();

    std::shared_ptr<NETPipenelLocalClientDelegate> delegate_;
    std::string serviceString_;
    std::string processName_;
    int64_t uniqueID_ = 0;
    kestros::qpc::qpc_object_t endpoints_;
    std::shared_ptr<NETPipenelLocalStream> clientConnection_;
    int clientSocket_ = -1;
    uint8_t knownChannel_ = 0;
    uint16_t knownGeneration_ = 0;
    std::optional<std::string> identifierString_;
    bool isSetup_ = false;
    bool connected_ = false;
    bool committed_ = false;
    bool needsCleanup_ = false;
    uint32_t readSizeOutstanding_ = 0;
    std::optional<kestros::dispatch::Data> firstData_;
    std::weak_ptr<NETPipenel> firstDataConnection_;
    uint8_t eofCCPCommand_ = 0;
    bool statsReported_ = false;
    uint64_t creationTime_ = 0;
    uint64_t startTime_ = 0;
    NETPipenelClientMetrics metrics_;
};
