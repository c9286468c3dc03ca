#pragma once
// A TCP stream task: one connection to a host and port (multipath TCP when asked and the kernel
// takes it, plain TCP otherwise), optionally with TLS, handed over as an input and an output
// stream. The streams are interfaces so that the programs that read them can be tested with
// streams of their own.
//
// TLS checks the server's certificate and name against the trust anchors unless told not to;
// the anchors are the system's and the device root's "/System/Library/Kestros/TrustAnchors.pem"
// (the simulated world's servers) unless the options name a PEM file (a test's own server).
// A socket failure on an open connection is reported in the POSIX domain with the platform's
// numbers (32, 50-55, 57, 60, 64, 65), so that a reset reads as 54.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/net/HttpReadStream.h"
#include "kestros/net/NetError.h"
#include "kestros/net/TcpInfo.h"

namespace kestros::net {

// Codes of kURLErrorDomain produced by stream tasks beside 1 (cannot reach) and 2 (lost).
inline constexpr int64_t kURLErrorSecureConnectionFailed = 3;  // handshake or certificate refused
inline constexpr int64_t kURLErrorCancelled = 4;

// What the server's certificate says once the handshake has checked it against the anchors and
// the host name: whether it carries an extended-validation policy (one of the policy identifiers
// the process takes as such) and the organisation it names.
struct ServerTrust {
    std::string host;
    bool extendedValidation = false;
    std::optional<std::string> companyName;
};

// The certificate-policy identifiers that mark extended validation (process-wide; the default is
// the one the certificate industry assigned for it). An empty list marks nothing.
void setExtendedValidationPolicyIdentifiers(std::vector<std::string> identifiers);
std::vector<std::string> extendedValidationPolicyIdentifiers();

class InputStream {
public:
    virtual ~InputStream() = default;
    virtual void open() = 0;
    // > 0 bytes read, 0 at the end of the stream, -1 when nothing is there yet or after an error
    // (error() tells which).
    virtual long read(uint8_t* buffer, size_t length) = 0;
    virtual bool hasBytesAvailable() const = 0;
    // HasBytesAvailable, EndEncountered and ErrorOccurred, on queue, once the stream is open.
    virtual void setClient(dispatch::QueuePtr queue, std::function<void(StreamEvent)> client) = 0;
    virtual std::optional<Error> error() const = 0;
    // The peer has hung up without an error and everything it sent has been read.
    virtual bool atEnd() const { return false; }
    virtual void close() = 0;
};

class OutputStream {
public:
    virtual ~OutputStream() = default;
    virtual void open() = 0;
    // Without a write client: writes all of it (waiting while the send buffer is full). With
    // one: writes what the send buffer takes now, 0 when it takes nothing, and the client hears
    // CanAcceptBytes once it takes more. The bytes written, -1 on error.
    virtual long write(const uint8_t* data, size_t length) = 0;
    virtual bool hasSpaceAvailable() const = 0;
    virtual std::optional<Error> error() const = 0;
    // The peer has hung up without an error: the stream carries nothing more.
    virtual bool atEnd() const { return false; }
    virtual void close() = 0;
    // CanAcceptBytes, ErrorOccurred and EndEncountered, on queue; a null client stops them and
    // makes writes wait again. Streams that never hold bytes back need no client.
    virtual void setWriteClient(dispatch::QueuePtr queue, std::function<void(StreamEvent)> client) {
        (void)queue;
        (void)client;
    }

    // What the connection runs over.
    virtual bool isMultipath() const = 0;
    virtual bool isCellular() const = 0;
    // The local interface of the connection and its index, none / 0 when unknown.
    virtual std::optional<std::string> interfaceName() const = 0;
    virtual uint32_t interfaceIndex() const = 0;
    // The traffic class (DSCP and ECN bits) the connection's packets are marked with.
    virtual int trafficClass() const { return 0; }
    // Called on queue with false when the connection can no longer carry traffic (the network
    // went away, the connection failed) and with true when it can again. When the connection
    // failed or was hung up on, a reader registered with setClient hears that (ErrorOccurred with
    // the error, EndEncountered) first.
    virtual void setViabilityObserver(dispatch::QueuePtr queue, std::function<void(bool viable)> observer) = 0;
    // The TCP record of each interface the connection runs over; none when the stream has no
    // TCP connection under it.
    virtual std::optional<StreamTcpStatistics> tcpStatistics() const { return std::nullopt; }
    // The server's trust, for a TLS connection only.
    virtual std::optional<ServerTrust> serverTrust() const { return std::nullopt; }
    // Sends small writes at once instead of gathering them; false when the stream cannot.
    virtual bool setNoDelay(bool on) {
        (void)on;
        return false;
    }
    // The service class of the traffic (kNetworkServiceTypeVoice marks it expedited); false when
    // the stream cannot carry it.
    virtual bool setNetworkServiceType(int type) {
        (void)type;
        return false;
    }
    virtual int networkServiceType() const { return 0; }
};

struct StreamPair {
    std::shared_ptr<InputStream> input;
    std::shared_ptr<OutputStream> output;
};

inline constexpr int kNetworkServiceTypeVoice = 4;

// The two streams of a connected stream socket of any family (one end of a local socket pair, a
// TCP connection), with the callbacks of the streams above. The streams own fd: it is closed once
// both are closed (or both are gone).
StreamPair streamPairForConnectedSocket(int fd);

struct StreamTaskOptions {
    bool noDelay = true;
    bool multipath = false;
    bool tls = false;
    bool verifyPeer = true;
    // PEM file of trust anchors used instead of the others; empty: the system's and the root's.
    std::string trustAnchorsFile;
    // With several addresses, the next is tried beside the earlier ones when they have not
    // connected within a quarter second; the first to connect wins. Otherwise one after another.
    bool fastFallback = false;
    // Not offered by the TLS library: kept so the caller can tell what it asked for.
    bool tlsFalseStart = false;
    // Takes the server's tickets and resumes the session on the next connection to the same host,
    // port and trust anchors (process-wide).
    bool tlsSessionTickets = false;
    // kNetworkServiceTypeVoice marks the packets as expedited forwarding; other types leave
    // them unmarked.
    int networkServiceType = 0;
    // Kept for the connection's description; the kernel has no place for it.
    std::string sourceApplicationIdentifier;
    // Bounds the connect and the handshake (kernel socket time-out, seconds).
    int connectTimeoutSeconds = 30;
};

class StreamTask : public std::enable_shared_from_this<StreamTask> {
public:
    using Completion = std::function<void(Result<StreamPair>)>;

    // Null for an empty host, a host with spaces, control characters or a NUL, or port 0.
    static std::shared_ptr<StreamTask> create(const std::string& host, uint16_t port, StreamTaskOptions options);
    ~StreamTask();
    StreamTask(const StreamTask&) = delete;
    StreamTask& operator=(const StreamTask&) = delete;

    // Connects off the caller's thread, then calls done on queue once with the streams or the
    // error. Only the first call starts the task.
    void captureStreams(dispatch::QueuePtr queue, Completion done);
    // done is not called after this; a connection being made is torn down.
    void cancel();
    bool isCancelled() const;

    const std::string& host() const { return host_; }
    uint16_t port() const { return port_; }
    const StreamTaskOptions& options() const { return options_; }
    std::string description() const;

private:
    StreamTask(std::string host, uint16_t port, StreamTaskOptions options)
        : host_(std::move(host)), port_(port), options_(std::move(options)) {}
    Result<StreamPair> connect();

    const std::string host_;
    const uint16_t port_;
    const StreamTaskOptions options_;
    mutable std::mutex mutex_;
    bool started_ = false;
    bool cancelled_ = false;
    int connectingFd_ = -1;
};

}  // namespace kestros::net
