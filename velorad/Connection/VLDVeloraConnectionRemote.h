#pragma once

// The phone's relay of the wrist device's assistant-server stream. It takes the stream pair the
// wrist device opens over the proxy service, reads the stream header that names the server,
// opens its own server connection, adds the phone's product type and build to the request's HTTP
// header and then copies bytes both ways. Both sides are prepared ahead of use; a server
// connection that carries nothing is closed after 180 s; a server that fails before its first
// byte gets one fresh connection that receives again every byte already sent; a failing peer
// side restarts everything; system sleep closes or restarts.
//
// Only https servers on the account's own host or under the trusted server domain are relayed;
// any other header is refused and nothing is connected. The buffers are bounded: an overflow ends
// the stream with an error.
//
// Everything runs on the serial queue "VLDVeloraConnectionRemote".

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "velorad/Connection/VLDConnectionMetrics.h"
#include "velorad/Connection/VLDPeerStreamConnection.h"
#include "velorad/Connection/VLDStreamProvider.h"

namespace kestros::dispatch {
class TimerSource;
}
namespace kestros::device {
class PowerConnection;
}
namespace kestros::net {
class HttpMessage;
enum class StreamEvent;
}  // namespace kestros::net

class VLDNetworkStreamProvider;

// The bounds of the relay's buffers.
inline constexpr size_t kVLDVeloraConnectionRemoteMaxBufferedBytes = 4 * 1024 * 1024;
inline constexpr size_t kVLDVeloraConnectionRemoteMaxSafetyNetBytes = 4 * 1024 * 1024;
// How long a server connection may stay without a written byte.
inline constexpr double kVLDVeloraConnectionRemoteStaleSeconds = 180.0;

class VLDVeloraConnectionRemote final : public VLDStreamProviderDelegate,
                                        public VLDPeerStreamConnectionDelegate,
                                        public std::enable_shared_from_this<VLDVeloraConnectionRemote> {
public:
    // What the relay needs of the proxy service's handle.
    class PeerLink {
    public:
        virtual ~PeerLink() = default;
        virtual void getStreamPair(VLDPeerStreamConnection::StreamPairCompletion completion) = 0;
        virtual void close() = 0;
        virtual bool hasNearbyPeer() = 0;
    };

    struct Options {
        // None: the proxy service's handle in the listening role.
        std::shared_ptr<PeerLink> peerLink;
        // How a server provider is made (tests hand over streams of their own); none: the
        // network stream provider on the relay's queue.
        std::function<std::shared_ptr<VLDNetworkStreamProvider>(kestros::dispatch::QueuePtr)> makeNetworkProvider;
        // Sends this device's location to the paired device at an incoming peer.
        std::function<void()> updateLocationForPeer;
    };

    static std::shared_ptr<VLDVeloraConnectionRemote> init(Options options = {});
    ~VLDVeloraConnectionRemote() override;
    // Unregisters sleep notifications and closes both sides (on the queue, waiting).
    void teardown();

    const kestros::dispatch::QueuePtr& queue() const { return _queue; }

    // VLDPeerStreamConnectionDelegate
    void peerStreamConnectionFailedWithError(VLDPeerStreamConnection* connection, const kestros::Error& error) override;
    bool respondsToHasIncomingPeer() const override { return true; }
    void peerStreamConnectionHasIncomingPeer(VLDPeerStreamConnection* connection) override;
    bool respondsToRequestMetrics() const override { return true; }
    void peerStreamConnectionRequestMetrics(VLDPeerStreamConnection* connection,
                                            std::function<void(VLDConnectionMetricsPtr)> completion) override;
    // VLDStreamProviderDelegate
    void streamProvider(VLDStreamProvider* provider, const kestros::Error& receivedError) override;

    // State, on the queue (tests).
    bool hasPeerStreams() const { return _peerReadStream != nullptr; }
    bool hasNetworkStreams() const { return _networkReadStream != nullptr; }
    const std::optional<std::string>& networkURLFromPeer() const { return _networkURLFromPeer; }
    const std::optional<std::string>& networkURL() const { return _networkURL; }
    bool hasSafetyNet() const { return _safetyNetBuffer.has_value(); }
    uint32_t startCount() const { return _startCount; }
    uint32_t metricsCount() const { return _metricsCount; }
    const std::shared_ptr<kestros::device::PowerConnection>& powerConnection() const { return _powerConnection; }

    // The header's URL when the relay may connect to it: https, on the account's host or under
    // the trusted server domain.
    static bool isRelayableURL(const std::string& url, const std::optional<std::string>& accountURL,
                               const std::string& trustedDomain);

private:
    explicit VLDVeloraConnectionRemote(Options options);
    void start();

    void _preheat();
    void _establishPeerStreams();
    void _peerReadEvent(const kestros::net::InputStream* stream, kestros::net::StreamEvent event);
    void _peerWriteEvent(const kestros::net::OutputStream* stream, kestros::net::StreamEvent event);
    void _networkReadEvent(const kestros::net::InputStream* stream, kestros::net::StreamEvent event);
    void _networkWriteEvent(const kestros::net::OutputStream* stream, kestros::net::StreamEvent event);
    void _peerReadStreamHasBytesAvailable();
    void _networkReadStreamHasBytesAvailable();
    void _networkWriteStreamOpenCompleted();
    long _tryToReadPeerStreamHeaderFromData(std::optional<std::string>* url);
    bool _tryToReadHTTPHeaderIntoMessage();
    void _insertCompanionSpecificDataIntoHeader();
    void _prependHeaderToOutputBuffer();
    // fallBack: the open that follows a server failure (the only one that may use the safety net).
    void _establishNetworkStreamsToURL(const std::optional<std::string>& url, bool fallBack = false);
    void _networkStreamPairOpened(uint64_t provider, const std::string& name,
                                  std::shared_ptr<kestros::net::InputStream> input,
                                  std::shared_ptr<kestros::net::OutputStream> output,
                                  std::optional<kestros::Error> error);
    long _tryToWriteToNetworkStream();
    void _closeNetworkStreams();
    void _dropPendingNetworkOpen();
    void _closePeerStreams();
    void _peerStreamFailure();
    void _networkStreamFailure();
    void _restart();
    void _startStaleTimer();
    void _cancelStaleTimer();
    void _prepareForSleep();
    void _registerForSleepNotifications();
    void _unregisterForSleepNotifications();
    VLDConnectionMetricsPtr _connectionMetrics();
    // Bytes appended, or -1 when the buffer would pass its bound.
    long _readFromStream(kestros::net::InputStream* stream, std::vector<uint8_t>& data, size_t limit);
    long _tryToWriteMutableData(std::vector<uint8_t>& data, kestros::net::OutputStream* stream,
                                std::vector<uint8_t>* safetyNetBuffer);
    std::optional<std::string> _serverURL() const;

    Options _options;
    kestros::dispatch::QueuePtr _queue;
    std::shared_ptr<PeerLink> _peerConnection;
    std::shared_ptr<kestros::net::InputStream> _peerReadStream;
    std::shared_ptr<kestros::net::OutputStream> _peerWriteStream;
    std::optional<std::vector<uint8_t>> _networkOutputBuffer;
    std::optional<std::vector<uint8_t>> _peerOutputBuffer;
    std::optional<std::string> _networkURLFromPeer;
    std::optional<std::string> _networkURL;
    std::unique_ptr<kestros::net::HttpMessage> _outgoingHTTPHeader;
    std::shared_ptr<VLDNetworkStreamProvider> _networkStreamProvider;
    std::shared_ptr<kestros::net::InputStream> _networkReadStream;
    std::shared_ptr<kestros::net::OutputStream> _networkWriteStream;
    bool _dataHasBeenWrittenToNetwork = false;
    std::shared_ptr<kestros::dispatch::TimerSource> _staleNetworkTimerSource;
    std::optional<std::vector<uint8_t>> _safetyNetBuffer;
    // Replayed bytes still waiting in _networkOutputBuffer after a fall-back: they have a bound
    // of their own (the safety net's), so the replay never counts against the wrist's.
    size_t _replayBytesPending = 0;
    std::vector<uint8_t> _buffer;
    bool _isEstablishingPeerStreams = false;
    bool _isEstablishingNetworkStreams = false;
    std::shared_ptr<kestros::device::PowerConnection> _powerConnection;
    uint32_t _startCount = 0;
    uint32_t _metricsCount = 0;
    double _firstStartTime = -1.0;
    double _currentStartTime = 0;
    double _currentOpenTime = 0;
    double _firstByteReadTime = 0;
    uint64_t _peerGeneration = 0;  // a pair answer for an earlier attempt is not this one's
    uint64_t _networkProviderGeneration = 0;  // counts the providers made
};
