#pragma once
// The connection library's TCP connection: one byte stream to an address and port, optionally
// under TLS, driven by events and by reads and writes whose completions run on the connection's
// queue.
//
// The socket is plain TCP: the kernel here gives no subflow control, so what multipath TCP adds
// (multipath itself, an upgrade to a better route, fast join, suspending and resuming the
// subflows, a fall-back to cellular) is simulated: the calls are recorded and the state queries
// answer what was asked and what a test set with the simulate...() controls. Viability, a better
// route and waiting for a network come the same way.
//
// TLS runs on OpenSSL. A prepare hook sees the handshake before it starts; a handshake-message
// hook hears the server's messages and, for the certificate, gives the trust verdict: the
// connection reports CONNECTED only after a verdict of 0. Without that hook the chain and name are
// checked against the trust anchors.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Data.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/net/ConnectionPath.h"
#include "kestros/net/Endpoint.h"

namespace kestros::net {

enum TcpConnectionEvent : int {
    kTcpConnectionEventConnected = 1,
    kTcpConnectionEventConnectFailed = 2,
    kTcpConnectionEventDisconnected = 3,
    kTcpConnectionEventReadClosed = 4,
    kTcpConnectionEventBetterRoute = 5,
    kTcpConnectionEventViabilityChanged = 6,
    kTcpConnectionEventWaiting = 7,
};
// "TCP_CONNECTION_EVENT_CONNECTED" and so on; "?" for a number without a name.
const char* tcpConnectionEventName(int event);

// The device's numbers of the errors a connection reports (not Linux's).
inline constexpr int kTcpErrorConnectionReset = 54;
inline constexpr int kTcpErrorNotConnected = 57;
inline constexpr int kTcpErrorTimedOut = 60;
inline constexpr int kTcpErrorConnectionRefused = 61;
inline constexpr int kTcpErrorAuthentication = 80;
inline constexpr int kTcpErrorCancelled = 89;
// The text of one of those numbers ("Connection reset by peer"); "Unknown error: N" otherwise.
std::string tcpConnectionErrorText(int error);

// The handshake in progress, as the TLS hooks see it. A hook may keep it (shared) while it
// decides off the call, then calls the resume block it was given, once, from any thread.
class TlsHandshake {
public:
    virtual ~TlsHandshake() = default;
    virtual void setFalseStart(bool on) = 0;
    virtual bool falseStart() const = 0;
    // The server name sent in the hello; empty: none.
    virtual void setServerName(const std::string& name) = 0;
    // The server's chain, leaf first, each certificate in DER (empty before message 11).
    virtual const std::vector<std::vector<uint8_t>>& peerCertificateChain() const = 0;
    // 0 trusts the server; any other number refuses it. A handshake that resumes after message 11
    // without a verdict of 0 fails with kTcpErrorAuthentication.
    virtual void setPeerTrustVerdict(int verdict) = 0;
    virtual std::optional<int> peerTrustVerdict() const = 0;
    virtual void setPeerRSAPublicKey(std::vector<uint8_t> modulus, std::vector<uint8_t> exponent) = 0;
    virtual void setPeerECPublicKey(int namedCurve, std::vector<uint8_t> keyBits) = 0;
    // "rsa", "ec" or empty: what the hooks set.
    virtual std::string peerPublicKeyKind() const = 0;
};

// Handshake message types the handshake-message hook hears.
inline constexpr int kTlsHandshakeMessageServerHello = 2;
inline constexpr int kTlsHandshakeMessageCertificate = 11;

class TcpConnection : public std::enable_shared_from_this<TcpConnection> {
public:
    // (connection, event, event data: none for the events above)
    using EventHandler = std::function<void(TcpConnection& connection, int event, const void* eventData)>;
    // The data read (none on error) and an error number (0: none).
    using ReadCompletion = std::function<void(std::optional<dispatch::Data> data, int error)>;
    using WriteCompletion = std::function<void(int error)>;
    using Resume = std::function<void()>;
    // Before the handshake starts; the handshake waits for resume.
    using TlsPrepareHook =
        std::function<void(TcpConnection& connection, const std::shared_ptr<TlsHandshake>& handshake, Resume resume)>;
    // Each handshake message of the server (type above) with the host name the hook was installed
    // with. When this hook is installed it is the only judge of the server's chain: the chain is
    // not checked against the trust anchors, and message 11 must end with a verdict of 0.
    using TlsHandshakeMessageHook =
        std::function<void(TcpConnection& connection, const std::shared_ptr<TlsHandshake>& handshake, int messageType,
                           const std::optional<std::string>& hostname, Resume resume)>;

    // Null for an address text that is not numeric IPv4 or IPv6, or port 0.
    static std::shared_ptr<TcpConnection> create(const std::string& address, uint16_t port, dispatch::QueuePtr queue);
    // The same from an address endpoint (host endpoints are not resolved here); the TLS switch
    // comes from `tls`.
    static std::shared_ptr<TcpConnection> createWithEndpoint(const nw_endpoint_t& endpoint, bool tls,
                                                             dispatch::QueuePtr queue);
    // The same with the parameters' TLS and multipath switches.
    static std::shared_ptr<TcpConnection> createWithEndpointAndParameters(const nw_endpoint_t& endpoint,
                                                                          const nw_parameters_t& parameters,
                                                                          dispatch::QueuePtr queue);
    // A new connection to the same addresses with the same switches (no hooks, no handler): the
    // upgrade to a better route. Null when `from` was cancelled.
    static std::shared_ptr<TcpConnection> createUpgrade(const TcpConnection& from);
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Before start(): a second address, tried after the first fails.
    bool addAddress(const std::string& address);
    void setNoDelay(bool on);
    void setMultipath(bool on);
    void setLowLatency(bool on);
    // Stay in WAITING while no usable network instead of failing.
    void setWaitIndefinitely(bool on);
    void setTls(bool on);
    void setEventHandler(EventHandler handler);
    void setTlsPrepareHook(TlsPrepareHook hook);
    void setTlsHandshakeMessageHook(TlsHandshakeMessageHook hook, std::optional<std::string> hostname);
    // Without a handshake-message hook: the anchors (PEM file; empty: the device root's
    // "/System/Library/Kestros/TrustAnchors.pem") and the name the chain is checked against.
    void setTlsTrust(std::string trustAnchorsFile, std::string host);

    // Connects off the queue; events and completions come on the queue. Only the first call starts.
    void start();
    // Fails outstanding reads and writes with 89; no event after this.
    void cancel();
    bool isCancelled() const;

    // Completes once at least `minimum` bytes (at most `maximum`) were read, or with fewer at the
    // end of the stream (error 0) or on an error. Reads complete in the order they were asked.
    void read(size_t minimum, size_t maximum, ReadCompletion completion);
    // Writes complete in order; 0 when all bytes were handed to the kernel.
    void write(dispatch::Data data, WriteCompletion completion);
    // Half-closes the sending side once earlier writes went out.
    void writeEOF(WriteCompletion completion);

    // The switches as set before start().
    bool noDelay() const;
    bool lowLatency() const;
    bool waitsIndefinitely() const;
    bool isMultipath() const;
    bool didFallBack() const;
    bool isViable() const;
    bool hasBetterRoute() const;
    bool isWaiting() const;
    int error() const;
    const std::string& address() const;
    uint16_t port() const;
    std::string description() const;

    // Multipath controls (recorded; see above).
    void multipathFastJoin();
    void suspendSubflows();
    void resumeSubflows();
    bool fastJoinRequested() const;
    bool subflowsSuspended() const;
    int subflowResumeCount() const;

    // Tests and the device simulator: what the network says about this connection. Each change
    // that the connection would report comes as its event on the queue.
    void simulateViability(bool viable);
    void simulateBetterRoute(bool better);
    void simulateWaiting();
    void simulateFallBack(bool fellBack);
    void simulateDisconnect(int error);
    // Before start(): the far end refuses multipath, so the connection runs plain TCP.
    void simulateMultipathRefused();
    // The next `count` createUpgrade calls of the process find no route to derive an upgrade from.
    static void simulateUpgradesUnavailable(int count);

    struct State;

private:
    explicit TcpConnection(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace kestros::net
