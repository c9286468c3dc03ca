#include "velorad/Connection/VLDVeloraBackgroundConnection.h"

#include "velorad/Peer/VLDPeerInfo.h"

#include <fmt/format.h>

#include <set>

#include "kestros/af/AFAggregator.h"
#include "kestros/af/AFConstants.h"
#include "kestros/af/AFLog.h"
#include "kestros/base/Assert.h"
#include "kestros/dispatch/Source.h"
#include "kestros/log/Log.h"
#include "kestros/net/StreamTask.h"
#include "kestros/time/Clock.h"
#include "kestros/vco/VCOClasses.h"
#include "kestros/vco/VCOConstants.h"
#include "velorad/Connection/VLDAceConnectionAnalysisInfo.h"
#include "velorad/Connection/VLDNetworkStreamProvider.h"
#include "velorad/Connection/VLDPeerStreamProvider.h"
#include "velorad/Connection/VLDVeloraConnectionErrors.h"
#include "velorad/Connection/VLDWiFiManagerClient.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Session/VLDConnectionType.h"

using kestros::Error;
using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::dispatch::TimerSource;
using kestros::net::StreamEvent;
using kestros::vco::AceObjectPtr;

namespace {

constexpr AFLogContext kContext = AFLogContext::Connection;
// Write-stream statuses as the logs number them.
constexpr long kStreamStatusOpen = 2;
constexpr long kStreamStatusAtEnd = 5;
constexpr long kStreamStatusError = 7;
constexpr long kStreamStatusNone = 6;

double now() { return kestros::time::uptimeSeconds(); }

kestros::time::Duration seconds(double s) {
    return std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(s));
}

Error connectionError(int64_t code, std::string description) {
    return Error(VLDVeloraConnectionErrorDomain, code, std::move(description));
}

std::string describe(const std::optional<Error>& e) { return e ? e->description() : "(null)"; }

// What the ACE stream reads from: the read stream of the current pair.
struct InputStreamSource final : VLDAceReadSource {
    explicit InputStreamSource(std::shared_ptr<kestros::net::InputStream> s) : stream(std::move(s)) {}
    long read(uint8_t* buffer, size_t length) override {
        const long n = stream->read(buffer, length);
        return n > 0 ? n : 0;  // the end and errors come as their own events
    }
    bool hasBytesAvailable() const override { return stream->hasBytesAvailable(); }
    std::shared_ptr<kestros::net::InputStream> stream;
};

std::shared_ptr<VLDStreamProvider> defaultProvider(VLDConnectionMethod method, const VLDVeloraConnectionInfo& info,
                                                   kestros::dispatch::QueuePtr queue) {
    if (method == kVLDConnectionMethodPeer) return std::make_shared<VLDPeerStreamProvider>();
    auto provider = VLDNetworkStreamProvider::initWithQueue(std::move(queue));
    provider->setPolicyRoute(info.connectionPolicyRoute);
    provider->setPrefersWWAN(info.prefersWWAN);
    provider->setConnectByPOPEnabled(method == kVLDConnectionMethodPOP);
    return provider;
}

}  // namespace

const char* VLDConnectionMethodName(VLDConnectionMethod method) {
    switch (method) {
        case kVLDConnectionMethodPipenel: return "Pipenel";
        case kVLDConnectionMethodNetwork: return "Network";
        case kVLDConnectionMethodPeer: return "Peer";
        case kVLDConnectionMethodPOP: return "POP";
        default: return "Unknown";
    }
}

std::shared_ptr<VLDVeloraBackgroundConnection> VLDVeloraBackgroundConnection::initWithQueue(
    kestros::dispatch::QueuePtr queue) {
    if (!queue) return nullptr;
    std::shared_ptr<VLDVeloraBackgroundConnection> self(new VLDVeloraBackgroundConnection(std::move(queue)));
    self->stream_ = std::make_unique<VLDAceStream>(std::weak_ptr<VLDAceStreamDelegate>(self));
    return self;
}

VLDVeloraBackgroundConnection::VLDVeloraBackgroundConnection(kestros::dispatch::QueuePtr queue)
    : queue_(std::move(queue)), providerFactory_(defaultProvider) {}

VLDVeloraBackgroundConnection::~VLDVeloraBackgroundConnection() {
    delegate_.reset();
    if (stream_) _closeConnectionAndPrepareForReconnect(false);
}

std::string VLDVeloraBackgroundConnection::description() const {
    const auto& route = connectionInfo_.connectionPolicyRoute;
    return fmt::format("<VLDVeloraBackgroundConnection: {}> url={}, connectionPolicyRoute={}, aceHost={}",
                       static_cast<const void*>(this), connectionInfo_.url.text.empty() ? "(null)" : connectionInfo_.url.text,
                       route && route->routeId() ? *route->routeId() : "(null)",
                       connectionInfo_.aceHost.value_or("(null)"));
}

// ---- methods and fall-back ---------------------------------------------------------------------

void VLDVeloraBackgroundConnection::startWithConnectionInfo(const VLDVeloraConnectionInfo& info) {
    queue_->assertCurrent();
    _startWithConnectionInfo(info, true);
}

void VLDVeloraBackgroundConnection::startWithConnectionInfo(const VLDVeloraConnectionInfo& info,
                                                            VLDConnectionMethod firstMethod) {
    queue_->assertCurrent();
    if (firstMethod != kVLDConnectionMethodUnknown) firstMethod_ = firstMethod;
    _startWithConnectionInfo(info, true);
}

VLDConnectionMethod VLDVeloraBackgroundConnection::_nextConnectionMethod() const {
    std::set<int32_t> passed = {connectionMethod_};
    VLDConnectionMethod next = kVLDConnectionMethodUnknown;
    switch (connectionMethod_) {
        case kVLDConnectionMethodUnknown:
            next = VLDIsPeltoDevice() ? kVLDConnectionMethodPeer : kVLDConnectionMethodNetwork;
            break;
        case kVLDConnectionMethodPipenel:
            next = VLDPreferences::sharedPreferences().pipenelFallbackDisabled() ? kVLDConnectionMethodUnknown
                                                                                 : kVLDConnectionMethodNetwork;
            break;
        case kVLDConnectionMethodPeer:
        case kVLDConnectionMethodPOP:
            next = kVLDConnectionMethodNetwork;
            break;
        default:
            break;
    }
    return passed.count(next) ? kVLDConnectionMethodUnknown : next;
}

void VLDVeloraBackgroundConnection::_startWithConnectionInfo(const VLDVeloraConnectionInfo& info,
                                                             bool allowFallbackToNewConnectionMethod) {
    if (streamProvider_) kestros::assertionFailed("Can't start a connection twice");
    connectionInfo_ = info;
    currentStartTime_ = now();
    if (startCount_ == 0) firstStartTime_ = currentStartTime_;
    currentOpenTime_ = 0;
    ++startCount_;

    if (firstMethod_) {
        connectionMethod_ = *firstMethod_;
        firstMethod_.reset();
    } else if (!allowFallbackToNewConnectionMethod && connectionMethod_ != kVLDConnectionMethodUnknown) {
        AFLog(6, kContext, "Fallback not allowed for this attempt, sticking with {}", VLDConnectionMethodName(connectionMethod_));
    } else {
        connectionMethod_ = _nextConnectionMethod();
    }
    if (connectionMethod_ == kVLDConnectionMethodPeer && connectionInfo_.skipPeer) {
        errorsForConnectionMethods_.insert_or_assign(
            kVLDConnectionMethodPeer, connectionInfo_.skipPeerErrorReason.value_or(connectionError(
                                          kVLDVeloraConnectionErrorPeerSkipped, "the peer method was left out")));
        connectionMethod_ = _nextConnectionMethod();
    }
    if (connectionMethod_ == kVLDConnectionMethodUnknown) {
        // Only a chain started with a method of its own can run out here.
        _didEncounterError(connectionError(kVLDVeloraConnectionErrorStreamNotCreated, "no connection method is left"));
        return;
    }

    if (startCount_ == 1) {
        AFLog(6, kContext, "{} using {} connection method", __func__, VLDConnectionMethodName(connectionMethod_));
    } else {
        const size_t netBytes = safetyNetBuffer_ ? safetyNetBuffer_->size() : 0;
        const auto& unwritten = stream_->bufferedGeneralOutputData();
        AFLog(6, kContext, "{} falling back to {} connection method; safety net has {} bytes, output buffer has {} bytes",
              __func__, VLDConnectionMethodName(connectionMethod_), netBytes, unwritten ? unwritten->size() : 0);
        VLDAceStream::Bytes replay = safetyNetBuffer_ ? *safetyNetBuffer_ : VLDAceStream::Bytes{};
        if (unwritten) replay.insert(replay.end(), unwritten->begin(), unwritten->end());
        if (replay.empty()) stream_->replaceGeneralOutputData(std::nullopt);
        else stream_->replaceGeneralOutputData(std::move(replay));
    }
    safetyNetBuffer_.emplace();

    if (connectionMethod_ == kVLDConnectionMethodPeer) AFLog(6, kContext, "Using Peer Stream Provider");
    else AFLog(6, kContext, "Using Network Stream Provider");
    streamProvider_ = providerFactory_(connectionMethod_, connectionInfo_, queue_);
    if (!streamProvider_) {
        _didEncounterError(connectionError(kVLDVeloraConnectionErrorStreamNotCreated, "no stream provider"));
        return;
    }
    streamProvider_->setDelegate(std::weak_ptr<VLDStreamProviderDelegate>(shared_from_this()));
    if (auto d = delegate()) d->veloraBackgroundConnectionWillStartWithConnectionType(this, streamProvider_->connectionType());

    std::weak_ptr<VLDVeloraBackgroundConnection> weak = shared_from_this();
    const uint64_t attempt = attempt_;
    auto queue = queue_;
    streamProvider_->openStreamPairForURL(
        connectionInfo_.url.text, connectionInfo_.aceHost,
        [weak, attempt, queue](std::shared_ptr<kestros::net::InputStream> input,
                               std::shared_ptr<kestros::net::OutputStream> output, std::optional<Error> error) {
            queue->async([weak, attempt, input = std::move(input), output = std::move(output),
                          error = std::move(error)]() mutable {
                auto self = weak.lock();
                if (!self || self->attempt_ != attempt || self->isCanceled_) return;
                self->streamPairReady(std::move(input), std::move(output), std::move(error));
            });
        });
}

bool VLDVeloraBackgroundConnection::_canFallBackFromError(const Error& error) {
    return !error.is(VLDPeerStreamConnectionErrorDomain, kVLDPeerStreamConnectionErrorUnrecoverable);
}

void VLDVeloraBackgroundConnection::_fallBackToNextConnectionMethodWithError(const Error& error,
                                                                             const std::function<void()>& orElse) {
    if (_nextConnectionMethod() != kVLDConnectionMethodUnknown && safetyNetBuffer_ && _canFallBackFromError(error)) {
        _fallBackToNextConnectionMethodWithError(error);
        return;
    }
    safetyNetBuffer_.reset();
    if (orElse) orElse();
}

void VLDVeloraBackgroundConnection::_fallBackToNextConnectionMethodWithError(const Error& error) {
    AFLog(6, kContext, "{} {}", __func__, error.description());
    bool allowNewMethod = true;
    if (!errorsForConnectionMethods_.count(connectionMethod_)) {
        // A peer link that lost its socket is worth one more try before the chain moves on.
        const bool retrySameMethod = _usingPeer() && (error.isPosix(9) || error.isPosix(57));
        allowNewMethod = !retrySameMethod;
    }
    errorsForConnectionMethods_.insert_or_assign(connectionMethod_, error);
    _closeConnectionAndPrepareForReconnect(true);
    _startWithConnectionInfo(connectionInfo_, allowNewMethod);
}

void VLDVeloraBackgroundConnection::_didEncounterError(const Error& error) {
    Error finalError = error;
    std::optional<Error> peerError;
    if (auto it = errorsForConnectionMethods_.find(kVLDConnectionMethodPeer); it != errorsForConnectionMethods_.end()) {
        peerError = it->second;
        const Error underlying = peerError->underlying() ? *peerError->underlying() : *peerError;
        if (vld_isPeerConnectionError(*peerError)) {
            finalError = Error(kestros::af::kAFAssistantErrorDomain, 1000, "Couldn't reach companion for peer connection");
        } else {
            finalError = Error(kestros::af::kAFAssistantErrorDomain, 1001, "Companion couldn't reach Velora");
        }
        finalError.setUnderlying(underlying);
    }
    AFLog(3, kContext, "{}: connection ({}) error=({}) peerError=({}) finalyError=({})", __func__, description(),
          error.description(), describe(peerError), finalError.description());
    if (auto d = delegate()) d->veloraBackgroundConnectionDidEncounterError(this, finalError, analysisInfo());
}

bool VLDVeloraBackgroundConnection::_usingBrisolo() const {
    const auto& route = connectionInfo_.connectionPolicyRoute;
    return connectionMethod_ == kVLDConnectionMethodNetwork && route &&
           route->type() == std::string(kestros::vco::VCOConnectionPolicyTypeCUSTOM_DNSValue);
}

std::string VLDVeloraBackgroundConnection::getConnectionMethodUsed() const {
    switch (connectionMethod_) {
        case kVLDConnectionMethodNetwork:
            if (_usingBrisolo()) return "Brisolo";
            if (writeStream_ && writeStream_->isMultipath()) return "MPTCP";
            return "TCP";
        case kVLDConnectionMethodPeer: return "Peer";
        case kVLDConnectionMethodPOP: return "Vendarra";
        default: return "TCP";
    }
}

// ---- commands and pings ------------------------------------------------------------------------

void VLDVeloraBackgroundConnection::sendCommand(const AceObjectPtr& command, const ErrorHandler& errorHandler) {
    queue_->assertCurrent();
    stream_->sendCommand(command, errorHandler);
}

void VLDVeloraBackgroundConnection::sendCommand(const AceObjectPtr& command,
                                                const kestros::Result<std::vector<uint8_t>>& serialized,
                                                const ErrorHandler& errorHandler) {
    queue_->assertCurrent();
    stream_->sendCommand(command, serialized, errorHandler);
}

void VLDVeloraBackgroundConnection::setSendPings(bool sendPings) {
    queue_->assertCurrent();
    if (sendPings && !pingTimerSource_) {
        AFLog(6, kContext, "Start sending pings");
        auto timer = TimerSource::create(queue_);
        std::weak_ptr<VLDVeloraBackgroundConnection> weak = shared_from_this();
        timer->setHandler([weak] {
            if (auto self = weak.lock()) self->_pingTimerFired();
        });
        pingTimerSource_ = timer;
        if (isOpened_) _resumePingTimer();
    } else if (!sendPings && pingTimerSource_) {
        AFLog(6, kContext, "Stop sending pings");
        pingTimerSource_->cancel();
        pingTimerSource_.reset();
    }
}

void VLDVeloraBackgroundConnection::_resumePingTimer() {
    if (!pingTimerSource_) return;
    stream_->pingInfo() = VLDPingInfo();
    hasPingRecord_ = false;
    pingTimeoutReported_ = false;
    stalledTicks_ = 0;
    progressCountAtLastTick_ = progressCount_;
    pingTimerSource_->setTimer(seconds(1), seconds(1), kestros::time::Duration::zero());
    pingTimerSource_->resume();
}

bool VLDVeloraBackgroundConnection::_shouldDeferAcePingTimer() const {
    const auto& output = stream_->bufferedGeneralOutputData();
    return stream_->bufferedInputData().has_value() || (output && !output->empty());
}

void VLDVeloraBackgroundConnection::_pingTimerFired() {
    if (isCanceled_ || !pingTimerSource_) return;
    // A tick with buffered data sends no ping (it would queue behind the data), but a stream
    // that moved nothing since the last tick is stalled all the same: such ticks count as
    // unanswered pings, so that a server that stops halfway through an item is still caught.
    const bool progressed = progressCount_ != progressCountAtLastTick_;
    progressCountAtLastTick_ = progressCount_;
    if (progressed) stalledTicks_ = 0;
    if (_shouldDeferAcePingTimer()) {
        if (progressed) return;
        ++stalledTicks_;
    } else {
        const auto timer = pingTimerSource_;
        ++currentPingIndex_;
        hasPingRecord_ = true;
        stream_->pingInfo().markPingSentWithIndex(static_cast<int32_t>(currentPingIndex_));
        stream_->sendAcePingWithId(currentPingIndex_);
        // Writing the ping may have ended the attempt.
        if (pingTimerSource_ != timer || !streamProvider_) return;
    }

    const uint32_t unacknowledged = stream_->pingInfo().numberOfUnacknowledgedPings() + stalledTicks_;
    if (unacknowledged >= kPingLimitLinkLogging && kestros::log::enabled(6)) (void)_tcpInfoIndicatesPoorLinkQuality();

    const uint32_t methodLimit = streamProvider_->shouldFallbackQuickly() ? kPingLimitQuickFallback : kPingLimitNetwork;
    bool methodSpecific = false;
    bool skipPeerNextTime = false;
    if (unacknowledged == methodLimit) {
        if (_usingPeer()) {
            if (!_wifiMayBeBetterThanCurrentStream()) {
                AFLog(6, kContext, "Ignoring Ping timeout since wifi isn't available to fall back to.");
                return;
            }
            skipPeerNextTime = true;
        } else if (_usingPOP() || _usingBrisolo()) {
            AFLog(6, kContext, "Ping timeout while using POP or Brisolo method");
            methodSpecific = true;
        } else {
            return;
        }
    } else if (unacknowledged < kPingLimitGeneral) {
        return;
    }

    // Past the general limit every tick would time out again: the session hears of it once.
    if (pingTimeoutReported_) return;
    AFLog(4, kContext, "Ping timeout");
    int64_t code = kVLDVeloraConnectionErrorPingTimeout;
    if (!stream_->hasReadHTTPHeader()) {
        AFLog(6, kContext, "Overriding ping error since we haven't read our ace header yet.");
        code = methodSpecific ? kVLDVeloraConnectionErrorMethodTimeout : kVLDVeloraConnectionErrorTimeout;
    }
    Error error = connectionError(code, "the server did not answer pings");
    if (skipPeerNextTime) error.set(VLDVeloraConnectionShouldSkipLKSOnNextAttemptKey, true);
    _fallBackToNextConnectionMethodWithError(error, [this, error] {
        pingTimeoutReported_ = true;
        kestros::af::AFAggregator::logPingTimeout();
        _didEncounterError(error);
    });
}

// ---- ACE-header time-out -------------------------------------------------------------------------

void VLDVeloraBackgroundConnection::_scheduleAceHeaderTimeoutTimerWithInterval(double interval) {
    AFLog(6, kContext, "Scheduling Ace Header timeout for {} seconds", static_cast<int>(interval));
    if (aceHeaderTimerSource_) aceHeaderTimerSource_->cancel();
    aceHeaderTimerSource_.reset();
    if (interval <= 0) return;
    auto timer = TimerSource::create(queue_);
    std::weak_ptr<VLDVeloraBackgroundConnection> weak = shared_from_this();
    std::weak_ptr<TimerSource> weakTimer = timer;
    timer->setHandler([weak, weakTimer, interval] {
        auto self = weak.lock();
        auto fired = weakTimer.lock();
        if (self && fired) self->_aceHeaderTimeoutFired(fired, interval);
    });
    timer->setTimer(seconds(interval));
    aceHeaderTimerSource_ = timer;
    timer->resume();
}

void VLDVeloraBackgroundConnection::_aceHeaderTimeoutFired(const std::shared_ptr<TimerSource>& timer, double interval) {
    timer->cancel();
    if (timer != aceHeaderTimerSource_) return;
    aceHeaderTimerSource_.reset();
    ++aceHeaderTimerFireCount_;
    if (stream_->hasReadACEHeader()) return;

    Error error = connectionError(kVLDVeloraConnectionErrorTimeout, "the server sent no ACE header in time");
    if (aceHeaderTimerFireCount_ >= 2) {
        // the whole wait is over
    } else if (_usingPOP()) {
        AFLog(6, kContext, "ACE Header timeout while using POP Connection Method");
        error = connectionError(kVLDVeloraConnectionErrorMethodTimeout, "the server sent no ACE header over POP");
    } else if (_usingBrisolo()) {
        AFLog(6, kContext, "ACE Header timeout while using Brisolo");
        error = connectionError(kVLDVeloraConnectionErrorMethodTimeout, "the server sent no ACE header over the route");
    } else if (_usingPeer() && _wifiMayBeBetterThanCurrentStream()) {
        error.set(VLDVeloraConnectionShouldSkipLKSOnNextAttemptKey, true);
    } else {
        AFLog(6, kContext, "Rescheduling aceheader timeout since wifi isn't available or bt link is ok");
        _scheduleAceHeaderTimeoutTimerWithInterval(kAceHeaderTotalWait - interval);
        return;
    }
    AFLog(4, kContext, "Ace Header Timeout");
    _fallBackToNextConnectionMethodWithError(error, [this, error] { _didEncounterError(error); });
}

// ---- link quality ----------------------------------------------------------------------------------

bool VLDVeloraBackgroundConnection::_tcpInfoIndicatesPoorLinkQuality() {
    if (!writeStream_) return false;
    const auto statistics = writeStream_->tcpStatistics();
    if (statistics) {
        for (const auto& [name, info] : statistics->tcpInfoByInterfaceName) {
            AFLog(6, kContext, "TCP srtt: {} rttcur:{} rttvar:{} sbbytes:{} txunacked:{} for if={}", info.rttSmoothed,
                  info.rttCurrent, info.rttVariance, info.sendBufferBytes, info.bytesUnacked, name);
            const bool goodState = info.state == kestros::net::kTcpStateEstablished ||
                                   info.state == kestros::net::kTcpStateCloseWait;
            if (goodState && info.bytesUnacked <= kGoodLinkMaxUnackedBytes) {
                AFLog(6, kContext, "Treating {} as ok quality", name);
                return false;
            }
        }
    }
    AFLog(6, kContext, "{} has poor quality.", statistics ? fmt::format("{} interfaces", statistics->tcpInfoByInterfaceName.size())
                                                         : std::string("(no TCP info)"));
    return true;
}

bool VLDVeloraBackgroundConnection::_wifiIsAvailable() { return VLDWiFiManagerClient().hasAssociatedNetwork(); }

bool VLDVeloraBackgroundConnection::_wifiMayBeBetterThanCurrentStream() {
    return _tcpInfoIndicatesPoorLinkQuality() && _wifiIsAvailable();
}

// ---- streams ---------------------------------------------------------------------------------------

void VLDVeloraBackgroundConnection::streamPairReady(std::shared_ptr<kestros::net::InputStream> input,
                                                    std::shared_ptr<kestros::net::OutputStream> output,
                                                    std::optional<Error> error) {
    if (error || !input || !output) {
        const Error e = error ? *error
                              : connectionError(kVLDVeloraConnectionErrorStreamNotCreated, "the provider gave no stream pair");
        AFLog(3, kContext, "Error opening stream pair to {}: {}", connectionInfo_.url.text, e.description());
        _fallBackToNextConnectionMethodWithError(e, [this, e] { _didEncounterError(e); });
        return;
    }
    AFLog(7, kContext, "Completion called for {}", description());

    // Replaced, never kept: an earlier provider's header that never went out must not reach this one.
    stream_->sendProviderHeader(streamProvider_->headerData().value_or(VLDAceStream::Bytes{}));
    VLDAceRequestHeaderInfo headerInfo;
    headerInfo.url = connectionInfo_.url;
    headerInfo.aceHost = connectionInfo_.aceHost;
    headerInfo.languageCode = connectionInfo_.languageCode;
    headerInfo.assistantIdentifier = connectionInfo_.assistantIdentifier;
    headerInfo.peerAssistantIdentifier = connectionInfo_.peerAssistantIdentifier;
    if (VLDIsPeltoDevice()) {
        const auto& peer = VLDPeerInfo::sharedPeerInfo();
        headerInfo.linkedProductType = peer.productType();
        headerInfo.linkedBuildVersion = peer.buildVersion();
    }
    stream_->initializeAndSendBufferedGeneralOutputData(headerInfo);

    readStream_ = std::move(input);
    writeStream_ = std::move(output);
    std::weak_ptr<VLDVeloraBackgroundConnection> weak = shared_from_this();
    const uint64_t attempt = attempt_;
    readStream_->setClient(queue_, [weak, attempt](StreamEvent event) {
        auto self = weak.lock();
        if (!self || self->attempt_ != attempt || self->isCanceled_) return;
        self->readStreamEvent(static_cast<int>(event));
    });
    // Writes never wait on the queue: what the socket does not take now goes at its next
    // can-accept-bytes event, and the timers keep running meanwhile.
    writeStream_->setWriteClient(queue_, [weak, attempt](StreamEvent event) {
        auto self = weak.lock();
        if (!self || self->attempt_ != attempt || self->isCanceled_) return;
        self->writeStreamEvent(static_cast<int>(event));
    });
    stream_->prepareForStreamOpen();

    _scheduleAceHeaderTimeoutTimerWithInterval(streamProvider_->shouldFallbackQuickly() ? kAceHeaderTimeoutQuickFallback
                                                                                         : kAceHeaderTimeoutNetwork);

    // The stream task hands over connected streams: they are open already unless they failed or
    // the server hung up before the clients were registered.
    const auto streamError = writeStream_->error();
    const bool atEnd = !streamError && writeStream_->atEnd();
    AFLog(7, kContext, "Current stream status is {}",
          streamError ? kStreamStatusError : atEnd ? kStreamStatusAtEnd : kStreamStatusOpen);
    if (!_validateTrustForStream()) return;
    if (streamError) _writeStreamErrorOccurred(*streamError);
    else if (atEnd) _streamEndEncountered("Write");
    else _writeStreamDidOpen();
}

bool VLDVeloraBackgroundConnection::_validateTrustForStream() {
    if (hasFoundTrust_ || !writeStream_) return true;
    const auto trust = writeStream_->serverTrust();
    if (!trust) return true;  // no TLS, nothing to check
    hasFoundTrust_ = true;
    if (trust->extendedValidation) {
        AFLog(6, kContext, "Extended validation succeeded, organization is {}", trust->companyName.value_or("(null)"));
        return true;
    }
    AFLog(3, kContext, "Extended validation failed, aborting: {}",
          fmt::format("{{host = {}; extendedValidation = NO; organization = {}}}", trust->host,
                      trust->companyName.value_or("(null)")));
    _didEncounterError(connectionError(kVLDVeloraConnectionErrorExtendedValidation,
                                       "the server's certificate is not an extended-validation certificate"));
    cancel();
    return false;
}

void VLDVeloraBackgroundConnection::readStreamEvent(int event) {
    if (!_validateTrustForStream()) return;
    switch (static_cast<StreamEvent>(event)) {
        case StreamEvent::HasBytesAvailable: {
            InputStreamSource source(readStream_);
            stream_->readStreamHasBytesAvailable(source);
            break;
        }
        case StreamEvent::ErrorOccurred: {
            const auto e = readStream_->error();
            AFLog(3, kContext, "Read Stream Error {} with error domain {} and code {}", describe(e),
                  e ? e->domain() : "(null)", e ? e->code() : 0);
            // Both streams of a pair run over one socket: its failure is the write side's too,
            // which is where the attempt ends.
            if (writeStream_) {
                if (auto writeError = writeStream_->error()) _writeStreamErrorOccurred(*writeError);
            }
            break;
        }
        case StreamEvent::EndEncountered:
            _streamEndEncountered("Read");
            break;
        default:
            AFLog(6, kContext, "Unhandled read stream event {}", event);
            break;
    }
}

void VLDVeloraBackgroundConnection::writeStreamEvent(int event) {
    if (!_validateTrustForStream()) return;
    switch (static_cast<StreamEvent>(event)) {
        case StreamEvent::OpenCompleted:
            _writeStreamDidOpen();
            break;
        case StreamEvent::CanAcceptBytes:
            if (!isOpened_) break;  // the open writes what waits
            _tryToWriteBufferedOutputData();
            if (writeStream_ && stream_->nextOutputBytes().empty())
                _flushOutgoingCommandsAndDispatchSendCompletionWithResult(kestros::vco::kVCOSendCompletionSent,
                                                                         std::nullopt);
            break;
        case StreamEvent::ErrorOccurred:
            _writeStreamErrorOccurred(
                writeStream_->error().value_or(Error(kestros::net::kURLErrorDomain, 2, "the write stream failed")));
            break;
        case StreamEvent::EndEncountered:
            _streamEndEncountered("Write");
            break;
        default:
            AFLog(6, kContext, "Unhandled write stream event {}", event);
            break;
    }
}

void VLDVeloraBackgroundConnection::_writeStreamDidOpen() {
    AFLog(7, kContext, "{}", __func__);
    if (isOpened_) {
        AFLog(3, kContext, "Received open callback when we're already open?");
        return;
    }
    isOpened_ = true;
    currentOpenTime_ = now();
    if (pingTimerSource_) _resumePingTimer();
    const auto& route = connectionInfo_.connectionPolicyRoute;
    if (auto d = delegate())
        d->veloraBackgroundConnectionDidOpenWithConnectionType(this, streamProvider_->connectionType(),
                                                               route ? route->routeId() : std::nullopt,
                                                               currentOpenTime_ - currentStartTime_);
    // Open streams take bytes at once: what waited goes out now, provider header first.
    if (isCanceled_ || !writeStream_) return;
    _tryToWriteBufferedOutputData();
    if (writeStream_ && stream_->nextOutputBytes().empty())
        _flushOutgoingCommandsAndDispatchSendCompletionWithResult(kestros::vco::kVCOSendCompletionSent, std::nullopt);
}

void VLDVeloraBackgroundConnection::_tryToWriteBufferedOutputData() {
    while (writeStream_) {
        const auto bytes = stream_->nextOutputBytes();
        if (bytes.empty()) return;
        if (!writeStream_->hasSpaceAvailable()) {
            if (auto e = writeStream_->error()) _writeStreamErrorOccurred(*e);
            return;
        }
        const bool general = stream_->bufferedProviderHeaderOutputData().empty();
        const long n = writeStream_->write(bytes.data(), bytes.size());
        if (n < 0) {
            _writeStreamErrorOccurred(writeStream_->error().value_or(Error::posix(EPIPE, "the write failed")));
            return;
        }
        if (n == 0) {
            AFLog(4, kContext, "Have {} bytes but failed writing any of it", bytes.size());
            return;
        }
        const size_t written = std::min(static_cast<size_t>(n), bytes.size());
        AFLog(7, kContext, "Wrote {} bytes", written);
        ++progressCount_;
        // Only general output is replayed: a new provider brings its own header.
        if (general && safetyNetBuffer_) safetyNetBuffer_->insert(safetyNetBuffer_->end(), bytes.begin(), bytes.begin() + static_cast<long>(written));
        stream_->didWriteOutputBytes(written);
    }
}

void VLDVeloraBackgroundConnection::_writeStreamErrorOccurred(const Error& error) {
    AFLog(4, kContext, "Write Stream Error {}", error.description());
    _fallBackToNextConnectionMethodWithError(error, [this, error] {
        _didEncounterError(error);
        cancel();
    });
}

void VLDVeloraBackgroundConnection::_streamEndEncountered(const char* which) {
    AFLog(6, kContext, "{} {}", __func__, which);
    const Error error = connectionError(kVLDVeloraConnectionErrorStreamEnd, "the stream reached its end");
    const std::string message = fmt::format("{} Stream End Encountered", which);
    _fallBackToNextConnectionMethodWithError(error, [this, error, message] {
        AFLog(6, kContext, "{}", message);
        if (stream_->hasBufferedDataOrOutstandingPings()) {
            AFLog(3, kContext, "Stream end is unexpected, returning error");
            _didEncounterError(error);
        }
        cancel();
    });
}

void VLDVeloraBackgroundConnection::streamProvider(VLDStreamProvider* provider, const Error& receivedError) {
    std::weak_ptr<VLDVeloraBackgroundConnection> weak = weak_from_this();
    queue_->async([weak, provider, receivedError] {
        auto self = weak.lock();
        if (!self || self->isCanceled_ || self->streamProvider_.get() != provider) return;
        AFLog(3, kContext, "{} {}", "streamProvider:receivedError:", receivedError.description());
        self->_fallBackToNextConnectionMethodWithError(receivedError, [raw = self.get(), receivedError] {
            if (raw->stream_->hasBufferedDataOrOutstandingPings()) {
                AFLog(3, kContext, "Error Occurred mid request");
                raw->_didEncounterError(receivedError);
            }
            raw->cancel();
        });
    });
}

void VLDVeloraBackgroundConnection::_flushOutgoingCommandsAndDispatchSendCompletionWithResult(
    int64_t result, const std::optional<Error>& error) {
    if (!outgoingCommandsWithSendCompletions_) return;
    auto commands = std::move(*outgoingCommandsWithSendCompletions_);
    outgoingCommandsWithSendCompletions_.reset();
    for (const auto& command : commands) command->afDispatchSendCompletionsWithResult(result, error);
}

void VLDVeloraBackgroundConnection::_closeConnectionAndPrepareForReconnect(bool reconnect) {
    ++attempt_;
    if (readStream_) {
        readStream_->setClient(nullptr, nullptr);
        readStream_->close();
    }
    if (writeStream_) {
        writeStream_->setWriteClient(nullptr, nullptr);
        writeStream_->close();
    }
    readStream_.reset();
    writeStream_.reset();
    if (streamProvider_) {
        streamProvider_->setDelegate({});
        streamProvider_->close();
        streamProvider_.reset();
    }
    stream_->closeInput();
    if (!reconnect) {
        stream_->dropOutput();
        _flushOutgoingCommandsAndDispatchSendCompletionWithResult(kestros::vco::kVCOSendCompletionNotSent, std::nullopt);
    }
    if (aceHeaderTimerSource_) aceHeaderTimerSource_->cancel();
    aceHeaderTimerSource_.reset();
    if (pingTimerSource_) pingTimerSource_->cancel();
    pingTimerSource_.reset();
    isOpened_ = false;
    isCanceled_ = false;
    hasFoundTrust_ = false;
}

void VLDVeloraBackgroundConnection::cancel() {
    queue_->assertCurrent();
    if (isCanceled_) return;
    _closeConnectionAndPrepareForReconnect(false);
    isCanceled_ = true;
    auto d = delegate();
    delegate_.reset();
    if (d) d->veloraBackgroundConnectionDidClose(this);
}

std::shared_ptr<VLDAceConnectionAnalysisInfo> VLDVeloraBackgroundConnection::analysisInfo() {
    return streamProvider_ ? streamProvider_->analysisInfo() : nullptr;
}

// ---- the ACE stream ---------------------------------------------------------------------------------

void VLDVeloraBackgroundConnection::aceStreamDidReceiveAceObject(const AceObjectPtr& object) {
    if (auto d = delegate()) d->veloraBackgroundConnectionDidReceiveAceObject(this, object);
}

void VLDVeloraBackgroundConnection::aceStreamDidEncounterError(const Error& error) { _didEncounterError(error); }

void VLDVeloraBackgroundConnection::aceStreamDidReceiveEnd() {
    // The stream is still inside its read: the close waits until it has returned.
    std::weak_ptr<VLDVeloraBackgroundConnection> weak = weak_from_this();
    const uint64_t attempt = attempt_;
    queue_->async([weak, attempt] {
        auto self = weak.lock();
        if (self && self->attempt_ == attempt) self->cancel();
    });
}

void VLDVeloraBackgroundConnection::aceStreamDidReadBytes() {
    ++progressCount_;
    if (!safetyNetBuffer_) return;
    safetyNetBuffer_.reset();
    firstByteReadTime_ = now();
}

void VLDVeloraBackgroundConnection::aceStreamWillQueueCommand(const AceObjectPtr& command) {
    if (!command || !command->afSupportsSendCompletions()) return;
    if (!outgoingCommandsWithSendCompletions_) outgoingCommandsWithSendCompletions_.emplace();
    outgoingCommandsWithSendCompletions_->push_back(command);
}

void VLDVeloraBackgroundConnection::aceStreamDidQueueOutput() {
    if (!isCanceled_ && isOpened_ && writeStream_) {
        _tryToWriteBufferedOutputData();
        if (writeStream_ && stream_->nextOutputBytes().empty())
            _flushOutgoingCommandsAndDispatchSendCompletionWithResult(kestros::vco::kVCOSendCompletionSent, std::nullopt);
        return;
    }
    AFLog(7, kContext, "Stream is not open status {}. buffering data", writeStream_ ? 1L : kStreamStatusNone);
}

// ---- metrics -----------------------------------------------------------------------------------------

VLDConnectionMetricsPtr VLDVeloraBackgroundConnection::_connectionMetrics() {
    auto metrics = std::make_shared<VLDConnectionMetrics>();
    ++metricsCount_;
    if (currentOpenTime_ > firstStartTime_) metrics->setTimeUntilOpen(currentOpenTime_ - firstStartTime_);
    if (firstByteReadTime_ > firstStartTime_) metrics->setTimeUntilFirstByteRead(firstByteReadTime_ - firstStartTime_);
    metrics->setAttemptCount(startCount_);
    metrics->setMetricsCount(metricsCount_);
    if (hasPingRecord_) {
        metrics->setMeanPing(stream_->pingInfo().avgPingTime());
        metrics->setPingCount(stream_->pingInfo().pingCount());
    }
    if (writeStream_)
        if (auto statistics = writeStream_->tcpStatistics()) metrics->setConnectionMetricsFromStream(*statistics);
    metrics->setConnectionMethod(getConnectionMethodUsed());
    if (_usingPeer()) metrics->setConnectionEdgeID(std::string("Peer"));
    else if (streamProvider_) metrics->setConnectionEdgeID(streamProvider_->getResolvedHost());
    return metrics;
}

void VLDVeloraBackgroundConnection::getConnectionMetrics(std::vector<std::string> methodHistory,
                                                         std::function<void(VLDConnectionMetricsPtr)> completion) {
    queue_->assertCurrent();
    auto metrics = _connectionMetrics();
    metrics->setConnectionMethodHistory(std::move(methodHistory));
    if (!streamProvider_) {
        if (completion) completion(metrics);
        return;
    }
    AFLog(7, kContext, "Asking for metrics from stream provider");
    auto queue = queue_;
    streamProvider_->getRemoteMetrics([queue, metrics, completion](VLDConnectionMetricsPtr remote) {
        queue->async([metrics, completion, remote = std::move(remote)] {
            AFLog(7, kContext, "Got remote metrics from stream provider {}", remote ? "(a record)" : "(null)");
            metrics->setRemoteMetrics(remote);
            if (completion) completion(metrics);
        });
    });
}
