#pragma once

// One attempt chain to the assistant server. It takes a stream pair from a stream provider,
// writes and reads the ACE stream over it, watches the attempt with the ACE-header time-out, the
// ping timer and the link-quality test, checks the server's certificate, and while the server has
// sent nothing falls back to the next connection method and replays from the first byte what the
// chain had sent. Everything runs on the queue it is created with (the server connection's);
// callbacks from other threads are re-queued there first.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/vco/AceObject.h"
#include "velorad/Connection/VLDAceStream.h"
#include "velorad/Connection/VLDConnectionMetrics.h"
#include "velorad/Connection/VLDStreamProvider.h"
#include "velorad/Connection/VLDVeloraConnectionInfo.h"

namespace kestros::dispatch {
class TimerSource;
}
namespace kestros::net {
class InputStream;
class OutputStream;
}  // namespace kestros::net

class VLDAceConnectionAnalysisInfo;
class VLDConnectionType;
class VLDVeloraBackgroundConnection;

enum VLDConnectionMethod : int32_t {
    kVLDConnectionMethodUnknown = 0,
    kVLDConnectionMethodPipenel = 1,
    kVLDConnectionMethodNetwork = 2,
    kVLDConnectionMethodPeer = 3,
    kVLDConnectionMethodPOP = 4,
};
const char* VLDConnectionMethodName(VLDConnectionMethod method);

class VLDVeloraBackgroundConnectionDelegate {
public:
    virtual ~VLDVeloraBackgroundConnectionDelegate() = default;
    virtual void veloraBackgroundConnectionWillStartWithConnectionType(
        VLDVeloraBackgroundConnection* connection, const std::shared_ptr<VLDConnectionType>& type) = 0;
    virtual void veloraBackgroundConnectionDidOpenWithConnectionType(VLDVeloraBackgroundConnection* connection,
                                                                     const std::shared_ptr<VLDConnectionType>& type,
                                                                     const std::optional<std::string>& routeId,
                                                                     double delay) = 0;
    virtual void veloraBackgroundConnectionDidReceiveAceObject(VLDVeloraBackgroundConnection* connection,
                                                               const kestros::vco::AceObjectPtr& object) = 0;
    virtual void veloraBackgroundConnectionDidClose(VLDVeloraBackgroundConnection* connection) = 0;
    virtual void veloraBackgroundConnectionDidEncounterError(
        VLDVeloraBackgroundConnection* connection, const kestros::Error& error,
        const std::shared_ptr<VLDAceConnectionAnalysisInfo>& analysisInfo) = 0;
};

class VLDVeloraBackgroundConnection final : public VLDStreamProviderDelegate,
                                            public VLDAceStreamDelegate,
                                            public std::enable_shared_from_this<VLDVeloraBackgroundConnection> {
public:
    using ErrorHandler = VLDAceStream::ErrorHandler;
    // Makes the provider of an attempt; the default makes the peer provider for Peer and the
    // network provider (with the info's route, WWAN preference and POP switch) otherwise.
    using StreamProviderFactory = std::function<std::shared_ptr<VLDStreamProvider>(
        VLDConnectionMethod method, const VLDVeloraConnectionInfo& info, kestros::dispatch::QueuePtr queue)>;

    static constexpr double kAceHeaderTimeoutQuickFallback = 5.0;
    static constexpr double kAceHeaderTimeoutNetwork = 7.0;
    static constexpr double kAceHeaderTotalWait = 30.0;
    static constexpr uint32_t kPingLimitNetwork = 7;
    static constexpr uint32_t kPingLimitQuickFallback = 3;
    static constexpr uint32_t kPingLimitGeneral = 31;
    static constexpr uint32_t kPingLimitLinkLogging = 3;
    static constexpr uint64_t kGoodLinkMaxUnackedBytes = 256;

    static std::shared_ptr<VLDVeloraBackgroundConnection> initWithQueue(kestros::dispatch::QueuePtr queue);
    ~VLDVeloraBackgroundConnection() override;
    VLDVeloraBackgroundConnection(const VLDVeloraBackgroundConnection&) = delete;
    VLDVeloraBackgroundConnection& operator=(const VLDVeloraBackgroundConnection&) = delete;

    void setDelegate(std::weak_ptr<VLDVeloraBackgroundConnectionDelegate> delegate) { delegate_ = std::move(delegate); }
    void setStreamProviderFactory(StreamProviderFactory factory) { providerFactory_ = std::move(factory); }

    // All of these on the queue.
    void startWithConnectionInfo(const VLDVeloraConnectionInfo& info);
    // Starts the chain with the given method instead of the device's first (as a connection
    // policy that names the method would); later attempts fall back from it as usual.
    void startWithConnectionInfo(const VLDVeloraConnectionInfo& info, VLDConnectionMethod firstMethod);
    void sendCommand(const kestros::vco::AceObjectPtr& command, const ErrorHandler& errorHandler);
    // With the wire form its sender took (see VLDAceStream::sendCommand).
    void sendCommand(const kestros::vco::AceObjectPtr& command, const kestros::Result<std::vector<uint8_t>>& serialized,
                     const ErrorHandler& errorHandler);
    void setSendPings(bool sendPings);
    void cancel();
    std::shared_ptr<VLDAceConnectionAnalysisInfo> analysisInfo();
    std::string getConnectionMethodUsed() const;
    void getConnectionMetrics(std::vector<std::string> methodHistory,
                              std::function<void(VLDConnectionMetricsPtr)> completion);
    VLDConnectionMetricsPtr _connectionMetrics();
    std::string description() const;

    // Any thread.
    void streamProvider(VLDStreamProvider* provider, const kestros::Error& receivedError) override;

    // ---- state, for the server connection and tests --------------------------------------------
    VLDConnectionMethod connectionMethod() const { return connectionMethod_; }
    bool isCanceled() const { return isCanceled_; }
    bool isOpened() const { return isOpened_; }
    bool hasPingTimer() const { return pingTimerSource_ != nullptr; }
    uint32_t currentPingIndex() const { return currentPingIndex_; }
    uint32_t aceHeaderTimerFireCount() const { return aceHeaderTimerFireCount_; }
    unsigned startCount() const { return startCount_; }
    const std::optional<VLDAceStream::Bytes>& safetyNetBuffer() const { return safetyNetBuffer_; }
    const std::map<int32_t, kestros::Error>& errorsForConnectionMethods() const { return errorsForConnectionMethods_; }
    const VLDAceStream& aceStream() const { return *stream_; }
    bool _tcpInfoIndicatesPoorLinkQuality();
    bool _wifiIsAvailable();
    bool _wifiMayBeBetterThanCurrentStream();

private:
    explicit VLDVeloraBackgroundConnection(kestros::dispatch::QueuePtr queue);

    // ---- methods and fall-back --------------------------------------------------------------------
    void _startWithConnectionInfo(const VLDVeloraConnectionInfo& info, bool allowFallbackToNewConnectionMethod);
    VLDConnectionMethod _nextConnectionMethod() const;
    void _fallBackToNextConnectionMethodWithError(const kestros::Error& error, const std::function<void()>& orElse);
    void _fallBackToNextConnectionMethodWithError(const kestros::Error& error);
    static bool _canFallBackFromError(const kestros::Error& error);
    void _didEncounterError(const kestros::Error& error);
    bool _usingPeer() const { return connectionMethod_ == kVLDConnectionMethodPeer; }
    bool _usingPOP() const { return connectionMethod_ == kVLDConnectionMethodPOP; }
    bool _usingBrisolo() const;

    // ---- streams ----------------------------------------------------------------------------------
    void streamPairReady(std::shared_ptr<kestros::net::InputStream> input,
                         std::shared_ptr<kestros::net::OutputStream> output, std::optional<kestros::Error> error);
    void readStreamEvent(int event);
    void writeStreamEvent(int event);
    void _writeStreamDidOpen();
    bool _validateTrustForStream();
    void _tryToWriteBufferedOutputData();
    void _writeStreamErrorOccurred(const kestros::Error& error);
    void _streamEndEncountered(const char* which);
    void _closeConnectionAndPrepareForReconnect(bool reconnect);
    void _flushOutgoingCommandsAndDispatchSendCompletionWithResult(int64_t result,
                                                                  const std::optional<kestros::Error>& error);

    // ---- timers -----------------------------------------------------------------------------------
    void _scheduleAceHeaderTimeoutTimerWithInterval(double interval);
    void _aceHeaderTimeoutFired(const std::shared_ptr<kestros::dispatch::TimerSource>& timer, double interval);
    void _resumePingTimer();
    void _pingTimerFired();
    bool _shouldDeferAcePingTimer() const;

    // ---- the ACE stream's questions -------------------------------------------------------------
    void aceStreamDidReceiveAceObject(const kestros::vco::AceObjectPtr& object) override;
    void aceStreamDidEncounterError(const kestros::Error& error) override;
    void aceStreamDidReceiveEnd() override;
    void aceStreamDidReadBytes() override;
    void aceStreamWillQueueCommand(const kestros::vco::AceObjectPtr& command) override;
    void aceStreamDidQueueOutput() override;
    bool aceStreamHasPingTimer() const override { return pingTimerSource_ != nullptr; }

    std::shared_ptr<VLDVeloraBackgroundConnectionDelegate> delegate() const { return delegate_.lock(); }

    kestros::dispatch::QueuePtr queue_;
    std::weak_ptr<VLDVeloraBackgroundConnectionDelegate> delegate_;
    StreamProviderFactory providerFactory_;
    std::shared_ptr<VLDStreamProvider> streamProvider_;
    std::shared_ptr<kestros::net::InputStream> readStream_;
    std::shared_ptr<kestros::net::OutputStream> writeStream_;
    VLDVeloraConnectionInfo connectionInfo_;
    std::unique_ptr<VLDAceStream> stream_;
    bool isOpened_ = false;
    bool isCanceled_ = false;
    bool hasFoundTrust_ = false;
    bool hasPingRecord_ = false;
    std::map<int32_t, kestros::Error> errorsForConnectionMethods_;
    std::shared_ptr<kestros::dispatch::TimerSource> aceHeaderTimerSource_;
    uint32_t aceHeaderTimerFireCount_ = 0;
    std::shared_ptr<kestros::dispatch::TimerSource> pingTimerSource_;
    uint32_t currentPingIndex_ = 0;
    // A ping time-out that could not fall back has been reported for this attempt.
    bool pingTimeoutReported_ = false;
    std::optional<VLDConnectionMethod> firstMethod_;
    // Bytes moved either way (counted per read and write), and ticks that found data buffered
    // and nothing moved since the tick before.
    uint64_t progressCount_ = 0;
    uint64_t progressCountAtLastTick_ = 0;
    uint32_t stalledTicks_ = 0;
    VLDConnectionMethod connectionMethod_ = kVLDConnectionMethodUnknown;
    std::optional<VLDAceStream::Bytes> safetyNetBuffer_;
    double firstStartTime_ = 0;
    double currentStartTime_ = 0;
    double currentOpenTime_ = 0;
    double firstByteReadTime_ = 0;
    unsigned startCount_ = 0;
    unsigned metricsCount_ = 0;
    std::optional<std::vector<kestros::vco::AceObjectPtr>> outgoingCommandsWithSendCompletions_;
    // Tells stream and provider callbacks of an earlier attempt from those of the current one.
    uint64_t attempt_ = 0;
};
