#include "velorad/Connection/VLDVeloraConnectionRemote.h"

#include <algorithm>
#include <chrono>
#include <strings.h>

#include "kestros/af/AFLog.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/device/Power.h"
#include "kestros/dispatch/Source.h"
#include "kestros/net/HttpMessage.h"
#include "kestros/net/StreamTask.h"
#include "kestros/time/Clock.h"
#include "velorad/Connection/VLDNetworkStreamProvider.h"
#include "velorad/Connection/VLDNetworkStreamProviderUtilities.h"
#include "velorad/Connection/VLDPeerStreamProvider.h"
#include "velorad/Daemon/VLDAccount.h"

using kestros::Error;
using kestros::af::AFLog;
using kestros::af::AFLogContext;
namespace net = kestros::net;
namespace dispatch = kestros::dispatch;
namespace device = kestros::device;

namespace {

constexpr size_t kReadBufferSize = 4096;
// Stream statuses as the log reports them.
constexpr long kStreamStatusOpen = 2;
constexpr long kStreamStatusAtEnd = 5;
constexpr long kStreamStatusError = 7;

constexpr const char* kClass = "VLDVeloraConnectionRemote";

std::string method(const char* name) { return fmt::format("-[{} {}]", kClass, name); }
std::string describe(const std::optional<Error>& e) { return e ? e->description() : "(null)"; }
std::string describe(const std::optional<std::string>& s) { return s ? *s : "(null)"; }

long statusOf(const net::InputStream& s) {
    if (s.error()) return kStreamStatusError;
    return s.atEnd() ? kStreamStatusAtEnd : kStreamStatusOpen;
}
long statusOf(const net::OutputStream& s) {
    if (s.error()) return kStreamStatusError;
    return s.atEnd() ? kStreamStatusAtEnd : kStreamStatusOpen;
}

double uptime() { return kestros::time::uptimeSeconds(); }

// The proxy service's handle in the listening role.
class HandlePeerLink final : public VLDVeloraConnectionRemote::PeerLink {
public:
    explicit HandlePeerLink(std::shared_ptr<VLDPeerStreamConnection> handle) : handle_(std::move(handle)) {}
    void getStreamPair(VLDPeerStreamConnection::StreamPairCompletion completion) override {
        handle_->getStreamPair(std::move(completion));
    }
    void close() override { handle_->close(); }
    bool hasNearbyPeer() override { return handle_->hasNearbyPeer(); }

private:
    std::shared_ptr<VLDPeerStreamConnection> handle_;
};

}  // namespace

bool VLDVeloraConnectionRemote::isRelayableURL(const std::string& url, const std::optional<std::string>& accountURL,
                                               const std::string& trustedDomain) {
    const auto components = VLDServerURLComponentsFromString(url);
    if (!components || strcasecmp(components->scheme.c_str(), "https") != 0 || !components->host ||
        components->host->empty())
        return false;
    if (accountURL) {
        const auto account = VLDServerURLComponentsFromString(*accountURL);
        if (account && account->host && strcasecmp(account->host->c_str(), components->host->c_str()) == 0) return true;
    }
    return VLDIsServerOverrideTrusted(url, trustedDomain);
}

std::shared_ptr<VLDVeloraConnectionRemote> VLDVeloraConnectionRemote::init(Options options) {
    std::shared_ptr<VLDVeloraConnectionRemote> self(new VLDVeloraConnectionRemote(std::move(options)));
    self->start();
    return self;
}

VLDVeloraConnectionRemote::VLDVeloraConnectionRemote(Options options)
    : _options(std::move(options)),
      _queue(dispatch::Queue::createSerial(kClass, dispatch::Queue::global(dispatch::Priority::UserInteractive))),
      _buffer(kReadBufferSize) {
    const std::string host = VLDAccount::activeAccount()->hostname();
    if (!host.empty()) _networkURL = host + "/ace";
}

void VLDVeloraConnectionRemote::start() {
    _peerConnection = _options.peerLink;
    if (!_peerConnection) {
        _peerConnection = std::make_shared<HandlePeerLink>(
            VLDPeerStreamConnection::initWithServiceIdentifier(kVLDProxyServiceIdentifier, weak_from_this(), true));
    }
    std::weak_ptr<VLDVeloraConnectionRemote> weak = weak_from_this();
    _queue->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->_preheat();
        self->_registerForSleepNotifications();
    });
}

VLDVeloraConnectionRemote::~VLDVeloraConnectionRemote() {
    if (_powerConnection) (void)device::deregisterForSystemPower(_powerConnection);
    if (_staleNetworkTimerSource) _staleNetworkTimerSource->cancel();
    for (auto* s : {_peerReadStream.get(), _networkReadStream.get()})
        if (s) s->close();
    for (auto* s : {_peerWriteStream.get(), _networkWriteStream.get()})
        if (s) s->close();
    if (_networkStreamProvider) _networkStreamProvider->close();
}

void VLDVeloraConnectionRemote::teardown() {
    auto body = [this] {
        _unregisterForSleepNotifications();
        _closePeerStreams();
        _closeNetworkStreams();
    };
    if (dispatch::Queue::current() == _queue) {
        body();
    } else {
        _queue->sync(body);
    }
}

// ---- the peer side

void VLDVeloraConnectionRemote::_preheat() {
    if (!_peerConnection->hasNearbyPeer()) return;
    _establishPeerStreams();
    _establishNetworkStreamsToURL(_serverURL());
}

std::optional<std::string> VLDVeloraConnectionRemote::_serverURL() const {
    return _networkURLFromPeer ? _networkURLFromPeer : _networkURL;
}

void VLDVeloraConnectionRemote::_establishPeerStreams() {
    AFLog(6, AFLogContext::Connection, "{}", method("_establishPeerStreams"));
    if (_isEstablishingPeerStreams) {
        AFLog(4, AFLogContext::Connection, "Already establishing peer streams!");
        return;
    }
    _startCount = 0;
    _metricsCount = 0;
    _firstStartTime = -1.0;
    _isEstablishingPeerStreams = true;
    const uint64_t generation = ++_peerGeneration;
    std::weak_ptr<VLDVeloraConnectionRemote> weak = weak_from_this();
    _peerConnection->getStreamPair([weak, generation](std::shared_ptr<net::InputStream> input,
                                                      std::shared_ptr<net::OutputStream> output,
                                                      std::optional<Error> error) {
        auto self = weak.lock();
        if (!self) return;
        self->_queue->async([self, generation, input = std::move(input), output = std::move(output),
                             error = std::move(error)]() mutable {
            if (generation != self->_peerGeneration) return;
            self->_isEstablishingPeerStreams = false;
            AFLog(6, AFLogContext::Connection, "{} getStreamPair completion", method("_establishPeerStreams"));
            if (error || !input || !output) {
                AFLog(3, AFLogContext::Connection, "{} Error: {}", method("_establishPeerStreams"), describe(error));
                return;
            }
            std::weak_ptr<VLDVeloraConnectionRemote> weakSelf = self;
            const net::InputStream* in = input.get();
            const net::OutputStream* out = output.get();
            input->setClient(self->_queue, [weakSelf, in](net::StreamEvent e) {
                if (auto s = weakSelf.lock()) s->_peerReadEvent(in, e);
            });
            output->setWriteClient(self->_queue, [weakSelf, out](net::StreamEvent e) {
                if (auto s = weakSelf.lock()) s->_peerWriteEvent(out, e);
            });
            self->_peerReadStream = std::move(input);
            self->_peerWriteStream = std::move(output);
            self->_peerOutputBuffer.emplace();
            self->_networkOutputBuffer.emplace();
            self->_replayBytesPending = 0;
            self->_outgoingHTTPHeader = std::make_unique<net::HttpMessage>(net::HttpMessage::emptyRequest());
            const long status = statusOf(*self->_peerReadStream);
            AFLog(6, AFLogContext::Connection, "Current peer stream status is {}", status);
            if (status == kStreamStatusError) {
                self->_peerReadEvent(in, net::StreamEvent::ErrorOccurred);
            } else if (status == kStreamStatusAtEnd) {
                self->_peerReadEvent(in, net::StreamEvent::EndEncountered);
            }
        });
    });
}

void VLDVeloraConnectionRemote::_peerReadEvent(const net::InputStream* stream, net::StreamEvent event) {
    if (!stream || stream != _peerReadStream.get()) return;
    switch (event) {
        case net::StreamEvent::HasBytesAvailable:
            _peerReadStreamHasBytesAvailable();
            return;
        case net::StreamEvent::ErrorOccurred:
            AFLog(3, AFLogContext::Connection, "{} {}", "_PeerReadStreamClientCallBack", describe(_peerReadStream->error()));
            _peerStreamFailure();
            return;
        case net::StreamEvent::EndEncountered:
            AFLog(6, AFLogContext::Connection, "{}", "_PeerReadStreamClientCallBack");
            _peerStreamFailure();
            return;
        default:
            AFLog(4, AFLogContext::Connection, "{} Unexpected event {}", "_PeerReadStreamClientCallBack",
                  static_cast<long>(event));
    }
}

void VLDVeloraConnectionRemote::_peerWriteEvent(const net::OutputStream* stream, net::StreamEvent event) {
    if (!stream || stream != _peerWriteStream.get()) return;
    if (event == net::StreamEvent::CanAcceptBytes) {
        long written = _peerOutputBuffer ? _tryToWriteMutableData(*_peerOutputBuffer, _peerWriteStream.get(), nullptr) : 0;
        AFLog(6, AFLogContext::Connection, "{} written: {}", "_PeerWriteStreamClientCallBack", written);
        return;
    }
    // The read side reports the end of the pair.
    AFLog(4, AFLogContext::Connection, "{} Unexpected event {}", "_PeerWriteStreamClientCallBack", static_cast<long>(event));
}

long VLDVeloraConnectionRemote::_tryToReadPeerStreamHeaderFromData(std::optional<std::string>* url) {
    std::optional<std::string> read;
    const long used = VLDPeerStreamReadHeader(*_networkOutputBuffer, &read);
    if (used <= 0) return used;
    // Only a server this phone would itself talk to is relayed; anything else is refused whole.
    // The account is read now: its host may have changed since the last connection was opened.
    const std::string accountHost = VLDAccount::activeAccount()->hostname();
    const std::optional<std::string> accountURL =
        accountHost.empty() ? std::nullopt : std::optional<std::string>(accountHost);
    if (!read || !isRelayableURL(*read, accountURL, VLDTrustedServerDomain())) return -1;
    *url = std::move(read);
    return used;
}

void VLDVeloraConnectionRemote::_peerReadStreamHasBytesAvailable() {
    const std::string name = method("_peerReadStreamHasBytesAvailable");
    AFLog(6, AFLogContext::Connection, "{}", name);
    const long read = _readFromStream(_peerReadStream.get(), *_networkOutputBuffer,
                                      kVLDVeloraConnectionRemoteMaxBufferedBytes + _replayBytesPending);
    if (read < 0) {
        AFLog(3, AFLogContext::Connection, "{} too many bytes waiting for the server", name);
        _peerStreamFailure();
        return;
    }
    AFLog(6, AFLogContext::Connection, "{} read: {}", name, read);

    if (!_networkURLFromPeer) {
        std::optional<std::string> url;
        const long used = _tryToReadPeerStreamHeaderFromData(&url);
        if (used < 0) {
            AFLog(3, AFLogContext::Connection, "Bad Peer Header");
            // The streams this pass read from are gone with the restart.
            _peerStreamFailure();
            return;
        }
        if (used > 0) _networkOutputBuffer->erase(_networkOutputBuffer->begin(), _networkOutputBuffer->begin() + used);
        if (url) {
            _networkURLFromPeer = url;
            // A connection to that server, made or being made, is kept: opening it again would
            // spend the one fall-back on a connection that never failed.
            if (!((_networkWriteStream || _isEstablishingNetworkStreams) && _networkURL == url)) {
                _dropPendingNetworkOpen();
                _closeNetworkStreams();
                _establishNetworkStreamsToURL(url);
            }
        }
        AFLog(6, AFLogContext::Connection, "read peer header {}", describe(url));
    }

    if (_networkURLFromPeer && _outgoingHTTPHeader) {
        if (!_tryToReadHTTPHeaderIntoMessage()) {
            // Nothing could be relayed on this pair: it starts over.
            AFLog(3, AFLogContext::Connection, "{} bad request header from peer", name);
            _peerStreamFailure();
            return;
        }
        if (_outgoingHTTPHeader->isHeaderComplete()) {
            _insertCompanionSpecificDataIntoHeader();
            _prependHeaderToOutputBuffer();
            _outgoingHTTPHeader.reset();
        }
    }

    long written = 0;
    if (!_networkWriteStream) {
        if (!_isEstablishingNetworkStreams) _establishNetworkStreamsToURL(_serverURL());
    } else {
        written = _tryToWriteToNetworkStream();
    }
    AFLog(6, AFLogContext::Connection, "{} written: {}", name, written);
}

bool VLDVeloraConnectionRemote::_tryToReadHTTPHeaderIntoMessage() {
    if (!_outgoingHTTPHeader->appendBytes(*_networkOutputBuffer)) return false;
    _networkOutputBuffer->clear();
    return true;
}

void VLDVeloraConnectionRemote::_insertCompanionSpecificDataIntoHeader() {
    _outgoingHTTPHeader->setHeaderField("X-Companion-Type", device::productType());
    _outgoingHTTPHeader->setHeaderField("X-Companion-Build", device::buildVersion());
}

void VLDVeloraConnectionRemote::_prependHeaderToOutputBuffer() {
    std::vector<uint8_t> message = _outgoingHTTPHeader->serializedMessage();
    const auto& body = _outgoingHTTPHeader->body();
    message.insert(message.end(), body.begin(), body.end());
    _networkOutputBuffer->insert(_networkOutputBuffer->begin(), message.begin(), message.end());
}

void VLDVeloraConnectionRemote::_closePeerStreams() {
    if (!_peerReadStream) return;
    _peerReadStream->setClient(nullptr, nullptr);
    _peerWriteStream->setWriteClient(nullptr, nullptr);
    _peerReadStream->close();
    _peerWriteStream->close();
    _peerReadStream.reset();
    _peerWriteStream.reset();
    _peerConnection->close();
    _peerOutputBuffer.reset();
    _networkOutputBuffer.reset();
    _replayBytesPending = 0;
    _networkURLFromPeer.reset();
    _outgoingHTTPHeader.reset();
}

void VLDVeloraConnectionRemote::_peerStreamFailure() {
    AFLog(6, AFLogContext::Connection, "{}", method("_peerStreamFailure"));
    _restart();
}

void VLDVeloraConnectionRemote::_restart() {
    AFLog(6, AFLogContext::Connection, "{}", method("_restart"));
    _closeNetworkStreams();
    _closePeerStreams();
    _establishPeerStreams();
}

// ---- the server side

void VLDVeloraConnectionRemote::_establishNetworkStreamsToURL(const std::optional<std::string>& url, bool fallBack) {
    const std::string name = method("_establishNetworkStreamsToURL:");
    AFLog(6, AFLogContext::Connection, "{} {}", name, describe(url));
    if (!url) {
        AFLog(3, AFLogContext::Connection, "{} no server to connect to", name);
        return;
    }
    _networkURL = url;
    if (!_networkStreamProvider) {
        _networkStreamProvider = _options.makeNetworkProvider ? _options.makeNetworkProvider(_queue)
                                                              : VLDNetworkStreamProvider::initWithQueue(_queue);
        _networkStreamProvider->setDelegate(weak_from_this());
        ++_networkProviderGeneration;
    }
    // Only a server failure falls back: a connection closed for another reason (stale, sleep,
    // a restart, a header naming another server) left a safety net that belongs to no failure,
    // and the next open is a first start with a fall-back of its own.
    if (fallBack && _safetyNetBuffer) {
        AFLog(6, AFLogContext::Connection, "Falling back");
        _networkStreamProvider->setConnectByPOPEnabled(false);
        // What went to the failed connection goes again, followed by what it never got.
        std::vector<uint8_t> replay = std::move(*_safetyNetBuffer);
        _replayBytesPending = replay.size();
        if (_networkOutputBuffer) replay.insert(replay.end(), _networkOutputBuffer->begin(), _networkOutputBuffer->end());
        _networkOutputBuffer = std::move(replay);
        _safetyNetBuffer.reset();
    } else {
        _safetyNetBuffer.emplace();
    }
    _currentStartTime = uptime();
    if (_firstStartTime <= 0) _firstStartTime = _currentStartTime;
    _currentOpenTime = 0;
    _firstByteReadTime = 0;
    ++_startCount;
    _isEstablishingNetworkStreams = true;
    std::weak_ptr<VLDVeloraConnectionRemote> weak = weak_from_this();
    // A later provider may live at the same address: the generation tells them apart.
    const uint64_t provider = _networkProviderGeneration;
    _networkStreamProvider->openStreamPairForURL(
        *url, std::nullopt,
        [weak, provider, name](std::shared_ptr<net::InputStream> input, std::shared_ptr<net::OutputStream> output,
                               std::optional<Error> error) {
            auto self = weak.lock();
            if (!self) return;
            // Handled after what the provider does next: a failed open's report to its delegate
            // is then seen before any later open of the same provider can answer.
            self->_queue->async([self, provider, name, input = std::move(input), output = std::move(output),
                                 error = std::move(error)]() mutable {
                self->_networkStreamPairOpened(provider, name, std::move(input), std::move(output), std::move(error));
            });
        });
}

void VLDVeloraConnectionRemote::_networkStreamPairOpened(uint64_t provider, const std::string& name,
                                                         std::shared_ptr<net::InputStream> input,
                                                         std::shared_ptr<net::OutputStream> output,
                                                         std::optional<Error> error) {
    AFLog(6, AFLogContext::Connection, "{}", name);
    if (!_networkStreamProvider || provider != _networkProviderGeneration) {
        AFLog(6, AFLogContext::Connection, "Stream provider is no longer valid ignoring streams");
        return;
    }
    _isEstablishingNetworkStreams = false;
    if (error || !input || !output) {
        AFLog(3, AFLogContext::Connection, "{} {}", name, describe(error));
        _networkStreamFailure();
        return;
    }
    std::weak_ptr<VLDVeloraConnectionRemote> weakSelf = weak_from_this();
    const net::InputStream* in = input.get();
    const net::OutputStream* out = output.get();
    input->setClient(_queue, [weakSelf, in](net::StreamEvent e) {
        if (auto s = weakSelf.lock()) s->_networkReadEvent(in, e);
    });
    output->setWriteClient(_queue, [weakSelf, out](net::StreamEvent e) {
        if (auto s = weakSelf.lock()) s->_networkWriteEvent(out, e);
    });
    _networkReadStream = std::move(input);
    _networkWriteStream = std::move(output);
    _dataHasBeenWrittenToNetwork = false;
    _startStaleTimer();
    const long status = statusOf(*_networkWriteStream);
    AFLog(6, AFLogContext::Connection, "Current network stream status is {}", status);
    if (status == kStreamStatusOpen) {
        _networkWriteEvent(out, net::StreamEvent::OpenCompleted);
    } else if (status == kStreamStatusError) {
        _networkWriteEvent(out, net::StreamEvent::ErrorOccurred);
    } else {
        _networkWriteEvent(out, net::StreamEvent::EndEncountered);
    }
}

void VLDVeloraConnectionRemote::_dropPendingNetworkOpen() {
    if (!_isEstablishingNetworkStreams || _networkReadStream) return;
    AFLog(6, AFLogContext::Connection, "{}", method("_dropPendingNetworkOpen"));
    // Its answer, should it still come, is no longer the current provider's.
    if (_networkStreamProvider) _networkStreamProvider->close();
    _networkStreamProvider.reset();
    _isEstablishingNetworkStreams = false;
}

void VLDVeloraConnectionRemote::_networkWriteStreamOpenCompleted() {
    _currentOpenTime = uptime();
    AFLog(6, AFLogContext::Connection, "{}", method("_networkWriteStreamOpenCompleted"));
    // Platform streams are open when handed over and report room only after a short write:
    // what waits (a replay, a request that came first) goes now.
    if (_networkWriteStream && _networkWriteStream->hasSpaceAvailable())
        _networkWriteEvent(_networkWriteStream.get(), net::StreamEvent::CanAcceptBytes);
}

void VLDVeloraConnectionRemote::_networkReadEvent(const net::InputStream* stream, net::StreamEvent event) {
    if (!stream || stream != _networkReadStream.get()) return;
    switch (event) {
        case net::StreamEvent::HasBytesAvailable:
            _networkReadStreamHasBytesAvailable();
            return;
        case net::StreamEvent::ErrorOccurred:
            AFLog(3, AFLogContext::Connection, "{} {}", "_NetworkReadStreamClientCallBack",
                  describe(_networkReadStream->error()));
            _networkStreamFailure();
            return;
        case net::StreamEvent::EndEncountered:
            AFLog(6, AFLogContext::Connection, "{}", "_NetworkReadStreamClientCallBack");
            _networkStreamFailure();
            return;
        default:
            AFLog(4, AFLogContext::Connection, "{} Unexpected event {}", "_NetworkReadStreamClientCallBack",
                  static_cast<long>(event));
    }
}

void VLDVeloraConnectionRemote::_networkWriteEvent(const net::OutputStream* stream, net::StreamEvent event) {
    if (!stream || stream != _networkWriteStream.get()) return;
    switch (event) {
        case net::StreamEvent::OpenCompleted:
            _networkWriteStreamOpenCompleted();
            return;
        case net::StreamEvent::CanAcceptBytes: {
            const long written = _tryToWriteToNetworkStream();
            AFLog(6, AFLogContext::Connection, "{} written: {}", "_NetworkWriteStreamClientCallBack", written);
            return;
        }
        case net::StreamEvent::ErrorOccurred:
            AFLog(3, AFLogContext::Connection, "{} {}", "_NetworkWriteStreamClientCallBack",
                  describe(_networkWriteStream->error()));
            _networkStreamFailure();
            return;
        case net::StreamEvent::EndEncountered:
            AFLog(6, AFLogContext::Connection, "{}", "_NetworkWriteStreamClientCallBack");
            _networkStreamFailure();
            return;
        default:
            AFLog(4, AFLogContext::Connection, "{} Unexpected event {}", "_NetworkWriteStreamClientCallBack",
                  static_cast<long>(event));
    }
}

void VLDVeloraConnectionRemote::_networkReadStreamHasBytesAvailable() {
    std::vector<uint8_t> discard;
    // Without a peer pair the bytes have nowhere to go.
    auto& into = _peerOutputBuffer ? *_peerOutputBuffer : discard;
    const long read = _readFromStream(_networkReadStream.get(), into, kVLDVeloraConnectionRemoteMaxBufferedBytes);
    if (read != 0) {
        _safetyNetBuffer.reset();
        if (_firstByteReadTime == 0) _firstByteReadTime = uptime();
    }
    if (read < 0) {
        AFLog(3, AFLogContext::Connection, "{} too many bytes waiting for the peer",
              method("_networkReadStreamHasBytesAvailable"));
        _networkStreamFailure();
        return;
    }
    const long written = _tryToWriteMutableData(into, _peerWriteStream.get(), nullptr);
    AFLog(6, AFLogContext::Connection, "{} read: {} written: {}", method("_networkReadStreamHasBytesAvailable"), read,
          written);
}

long VLDVeloraConnectionRemote::_tryToWriteToNetworkStream() {
    if (_outgoingHTTPHeader || !_networkOutputBuffer) return 0;
    std::vector<uint8_t>* safetyNet = _safetyNetBuffer ? &*_safetyNetBuffer : nullptr;
    const long written = _tryToWriteMutableData(*_networkOutputBuffer, _networkWriteStream.get(), safetyNet);
    // The replay leads the buffer: what goes out first is replay.
    if (written > 0) _replayBytesPending -= std::min(_replayBytesPending, static_cast<size_t>(written));
    if (written > 0 && !_dataHasBeenWrittenToNetwork) {
        _dataHasBeenWrittenToNetwork = true;
        _cancelStaleTimer();
    }
    if (_safetyNetBuffer && _safetyNetBuffer->size() > kVLDVeloraConnectionRemoteMaxSafetyNetBytes) {
        AFLog(3, AFLogContext::Connection, "{} the server has not answered {} bytes", method("_tryToWriteToNetworkStream"),
              _safetyNetBuffer->size());
        _safetyNetBuffer.reset();
        _restart();
    }
    return written;
}

void VLDVeloraConnectionRemote::_closeNetworkStreams() {
    if (!_networkReadStream) return;
    AFLog(6, AFLogContext::Connection, "{}", method("_closeNetworkStreams"));
    _networkReadStream->setClient(nullptr, nullptr);
    _networkWriteStream->setWriteClient(nullptr, nullptr);
    _networkReadStream->close();
    _networkWriteStream->close();
    _networkReadStream.reset();
    _networkWriteStream.reset();
    if (_networkStreamProvider) _networkStreamProvider->close();
    _networkStreamProvider.reset();
    _cancelStaleTimer();
    _dataHasBeenWrittenToNetwork = false;
}

void VLDVeloraConnectionRemote::_networkStreamFailure() {
    AFLog(6, AFLogContext::Connection, "{}", method("_networkStreamFailure"));
    if (_safetyNetBuffer) {
        AFLog(6, AFLogContext::Connection, "{}", method("_networkStreamFailure"));
        _closeNetworkStreams();
        _establishNetworkStreamsToURL(_serverURL(), true);
    } else if (!_networkURLFromPeer) {
        AFLog(6, AFLogContext::Connection, "Waiting for peer header before restarting peer streams");
        _closeNetworkStreams();
    } else {
        _restart();
    }
}

void VLDVeloraConnectionRemote::_startStaleTimer() {
    _cancelStaleTimer();
    auto timer = dispatch::TimerSource::create(_queue);
    std::weak_ptr<VLDVeloraConnectionRemote> weak = weak_from_this();
    std::weak_ptr<net::OutputStream> madeFor = _networkWriteStream;
    const dispatch::TimerSource* raw = timer.get();
    timer->setHandler([weak, madeFor, raw] {
        auto self = weak.lock();
        if (!self || self->_staleNetworkTimerSource.get() != raw) return;
        AFLog(6, AFLogContext::Connection, "Stale network timer firing");
        self->_cancelStaleTimer();
        auto stream = madeFor.lock();
        if (stream && stream == self->_networkWriteStream && !self->_dataHasBeenWrittenToNetwork) {
            AFLog(6, AFLogContext::Connection, "Closing potentially stale network streams");
            self->_closeNetworkStreams();
        }
    });
    timer->setTimer(std::chrono::duration_cast<kestros::time::Duration>(
        std::chrono::duration<double>(kVLDVeloraConnectionRemoteStaleSeconds)));
    timer->resume();
    _staleNetworkTimerSource = std::move(timer);
}

void VLDVeloraConnectionRemote::_cancelStaleTimer() {
    if (!_staleNetworkTimerSource) return;
    _staleNetworkTimerSource->cancel();
    _staleNetworkTimerSource.reset();
}

// ---- reading and writing

long VLDVeloraConnectionRemote::_readFromStream(net::InputStream* stream, std::vector<uint8_t>& data, size_t limit) {
    if (!stream || !stream->hasBytesAvailable()) return 0;
    long total = 0;
    for (;;) {
        const long n = stream->read(_buffer.data(), _buffer.size());
        if (n <= 0) break;
        data.insert(data.end(), _buffer.begin(), _buffer.begin() + n);
        total += n;
        if (data.size() > limit) return -1;
        if (static_cast<size_t>(n) != _buffer.size() || !stream->hasBytesAvailable()) break;
    }
    return total;
}

long VLDVeloraConnectionRemote::_tryToWriteMutableData(std::vector<uint8_t>& data, net::OutputStream* stream,
                                                       std::vector<uint8_t>* safetyNetBuffer) {
    if (!stream || data.empty() || !stream->hasSpaceAvailable()) return 0;
    const long written = stream->write(data.data(), data.size());
    if (written > 0) {
        if (safetyNetBuffer) safetyNetBuffer->insert(safetyNetBuffer->end(), data.begin(), data.begin() + written);
        data.erase(data.begin(), data.begin() + written);
    }
    return written;
}

// ---- delegates

void VLDVeloraConnectionRemote::peerStreamConnectionFailedWithError(VLDPeerStreamConnection*, const Error& error) {
    AFLog(6, AFLogContext::Connection, "{} {}", method("peerStreamConnection:failedWithError:"), error.description());
    std::weak_ptr<VLDVeloraConnectionRemote> weak = weak_from_this();
    _queue->async([weak] {
        if (auto self = weak.lock()) self->_peerStreamFailure();
    });
}

void VLDVeloraConnectionRemote::peerStreamConnectionHasIncomingPeer(VLDPeerStreamConnection*) {
    AFLog(6, AFLogContext::Connection, "{}", method("peerStreamConnectionHasIncomingPeer:"));
    std::weak_ptr<VLDVeloraConnectionRemote> weak = weak_from_this();
    _queue->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (!self->_peerReadStream && !self->_isEstablishingPeerStreams) {
            self->_establishPeerStreams();
        } else {
            AFLog(6, AFLogContext::Connection, "Already {} peer streams",
                  self->_isEstablishingPeerStreams ? "establishing" : "have active");
        }
        if (!self->_networkReadStream && !self->_isEstablishingNetworkStreams) {
            self->_establishNetworkStreamsToURL(self->_networkURL);
        } else {
            AFLog(6, AFLogContext::Connection, "Already {} network streams",
                  self->_isEstablishingNetworkStreams ? "establishing" : "have active");
        }
        if (self->_options.updateLocationForPeer) self->_options.updateLocationForPeer();
    });
}

void VLDVeloraConnectionRemote::peerStreamConnectionRequestMetrics(
    VLDPeerStreamConnection*, std::function<void(VLDConnectionMetricsPtr)> completion) {
    std::weak_ptr<VLDVeloraConnectionRemote> weak = weak_from_this();
    _queue->async([weak, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) {
            if (completion) completion(nullptr);
            return;
        }
        AFLog(6, AFLogContext::Connection, "{}", method("peerStreamConnection:requestMetrics:"));
        auto metrics = self->_connectionMetrics();
        if (completion) completion(std::move(metrics));
    });
}

void VLDVeloraConnectionRemote::streamProvider(VLDStreamProvider* provider, const Error& receivedError) {
    AFLog(3, AFLogContext::Connection, "{} {}", method("streamProvider:receivedError:"), receivedError.description());
    // The provider itself, not its address: a later provider may be made where this one was.
    std::weak_ptr<VLDNetworkStreamProvider> reporter;
    if (auto* network = dynamic_cast<VLDNetworkStreamProvider*>(provider)) reporter = network->weak_from_this();
    std::weak_ptr<VLDVeloraConnectionRemote> weak = weak_from_this();
    _queue->async([weak, reporter] {
        auto self = weak.lock();
        auto current = reporter.lock();
        if (!self || !current || current != self->_networkStreamProvider) return;
        // A failed open reports to its completion first; its report here is that same failure,
        // already counted. Only a failure of the streams it handed over is a new one.
        if (!self->_networkReadStream) {
            AFLog(6, AFLogContext::Connection, "{} the open has already failed",
                  method("streamProvider:receivedError:"));
            return;
        }
        self->_networkStreamFailure();
    });
}

VLDConnectionMetricsPtr VLDVeloraConnectionRemote::_connectionMetrics() {
    ++_metricsCount;
    auto metrics = std::make_shared<VLDConnectionMetrics>();
    if (_currentOpenTime > _firstStartTime) metrics->setTimeUntilOpen(_currentOpenTime - _firstStartTime);
    if (_firstByteReadTime > _firstStartTime) metrics->setTimeUntilFirstByteRead(_firstByteReadTime - _firstStartTime);
    metrics->setAttemptCount(_startCount);
    metrics->setMetricsCount(_metricsCount);
    if (_networkWriteStream) {
        if (auto stats = _networkWriteStream->tcpStatistics()) metrics->setConnectionMetricsFromStream(*stats);
    }
    return metrics;
}

// ---- sleep

void VLDVeloraConnectionRemote::_registerForSleepNotifications() {
    std::weak_ptr<VLDVeloraConnectionRemote> weak = weak_from_this();
    auto registered = device::registerForSystemPower(_queue, [weak](uint32_t messageType, int64_t notificationId) {
        auto self = weak.lock();
        if (!self || !self->_powerConnection) return;
        if (messageType == device::kIOMessageCanSystemSleep) {
            self->_queue->async([weak] {
                if (auto s = weak.lock()) s->_prepareForSleep();
            });
            (void)device::allowPowerChange(self->_powerConnection, notificationId);
        } else if (messageType == device::kIOMessageSystemWillSleep) {
            (void)device::allowPowerChange(self->_powerConnection, notificationId);
        }
    });
    if (registered.ok()) _powerConnection = *registered;
}

void VLDVeloraConnectionRemote::_unregisterForSleepNotifications() {
    if (!_powerConnection) return;
    const auto status = device::deregisterForSystemPower(_powerConnection);
    if (!status) {
        AFLog(3, AFLogContext::Connection, "Error deregistering for power notifications {}", status.error().code());
        return;
    }
    _powerConnection.reset();
}

void VLDVeloraConnectionRemote::_prepareForSleep() {
    AFLog(6, AFLogContext::Connection, "Preparing for sleep, {}", _networkURLFromPeer ? "restarting" : "closing the server side");
    if (!_networkURLFromPeer) {
        _closeNetworkStreams();
    } else {
        _restart();
    }
}
