#pragma once

// Acoustic identification as the command centre runs it: the session helper, the server's three
// acoustic-ID commands, fingerprints from capture, and the partial-result timer that ends a
// request that identified music but heard no words. The command centre holds one (made on first
// use), answers its host calls and forwards its own acoustic-ID operations to it, all on the
// command centre's queue.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/af/AFRequestInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Speech/VLDAcousticIDHelper.h"

class VLDRequestStatistics;
namespace kestros::dispatch {
class TimerSource;
}

// Activation event of a capture that only takes fingerprints.
inline constexpr int64_t kVLDAcousticIDActivationEvent = 5;

// What the controller needs of the command centre.
class VLDAcousticIDControllerHost {
public:
    virtual ~VLDAcousticIDControllerHost() = default;
    virtual void acousticIDSendCommandToServer(const kestros::vco::AceObjectPtr& command) = 0;
    // The current client: music heard, a server-asked request starts, a session ended.
    virtual void acousticIDTellClientMusicWasDetected() = 0;
    virtual void acousticIDTellClientRequestWillStart() = 0;
    virtual void acousticIDTellClientRequestDidFinishSuccessfully(bool success) = 0;
    // Starts an acoustic-ID request for the current client.
    virtual void acousticIDStartRequestWithOptionsContext(const kestros::af::AFSpeechRequestOptions& options,
                                                          const std::optional<kestros::plist::Value>& context) = 0;
    // The speech manager: end fingerprinting, and stop a fingerprint-only capture.
    virtual void acousticIDStopFingerprintingForSuccess(bool success) = 0;
    virtual void acousticIDStopSpeechCaptureIfFingerprintingOnly(const kestros::af::AFSpeechRequestOptions& options,
                                                                bool suppressAlert) = 0;
    // The aceId of the speech manager's context (the running speech request).
    virtual std::optional<std::string> acousticIDCurrentSpeechRequestId() = 0;
    virtual bool acousticIDSpeechDelegateHasReceivedPartialResult() = 0;
    virtual void acousticIDCancelCurrentSpeechRequest() = 0;
    virtual VLDRequestStatistics* acousticIDRequestStatistics() = 0;
};

class VLDAcousticIDController : public VLDAcousticIDHelperDelegate,
                                public std::enable_shared_from_this<VLDAcousticIDController> {
public:
    static std::shared_ptr<VLDAcousticIDController> create(kestros::dispatch::QueuePtr commandCenterQueue,
                                                           std::weak_ptr<VLDAcousticIDControllerHost> host);
    ~VLDAcousticIDController() override;

    void startSessionWithContext(const std::optional<std::string>& context);
    void startSessionForSpeechRequest(const std::optional<std::string>& speechRequestAceId);
    void handleFingerprintDuration(const kestros::plist::Bytes& fingerprint, double duration);
    void musicWasDetected();
    bool hasCommandForRefId(const std::optional<std::string>& refId) const;
    void speechCaptureCompleted();
    void commandFailed(const std::shared_ptr<kestros::vco::VCOCommandFailed>& command);
    void sessionFailed();
    void reset();
    void clearPartialResultTimer();

    // The server's commands; each replies with no result and no error.
    using Completion = std::function<void(kestros::vco::AceObjectPtr, std::optional<kestros::Error>)>;
    void vcoAIRequestSearch(const std::shared_ptr<kestros::vco::VCOAIRequestSearch>& command, Completion completion);
    void vcoAISearchCompleted(const std::shared_ptr<kestros::vco::VCOAISearchCompleted>& command, Completion completion);
    void vcoAIRetrySearch(const std::shared_ptr<kestros::vco::VCOAIRetrySearch>& command, Completion completion);

    VLDAcousticIDHelper& helper() { return _helper; }
    bool hasPartialResultTimer() const { return static_cast<bool>(_partialResultTimer); }

    void acousticIDHelperDidStartSession(VLDAcousticIDHelper&) override;
    void acousticIDHelperDidCompleteSessionSuccessfully(VLDAcousticIDHelper&, bool success) override;

private:
    VLDAcousticIDController(kestros::dispatch::QueuePtr queue, std::weak_ptr<VLDAcousticIDControllerHost> host);
    void _partialResultTimerFired();

    kestros::dispatch::QueuePtr _queue;
    std::weak_ptr<VLDAcousticIDControllerHost> _host;
    VLDAcousticIDHelper _helper;
    std::shared_ptr<kestros::dispatch::TimerSource> _partialResultTimer;
};
