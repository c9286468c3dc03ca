#pragma once

// The state of one acoustic-identification session with the server, and the commands it sends:
// none -> started -> complete -> none. The command centre calls it only on its own queue.

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "kestros/plist/Value.h"
#include "kestros/vco/VCOClasses.h"

class VLDAcousticIDHelper;

class VLDAcousticIDHelperDelegate {
public:
    virtual ~VLDAcousticIDHelperDelegate() = default;
    virtual void acousticIDHelperDidStartSession(VLDAcousticIDHelper&) = 0;
    virtual void acousticIDHelperDidCompleteSessionSuccessfully(VLDAcousticIDHelper&, bool success) = 0;
};

class VLDAcousticIDHelper {
public:
    explicit VLDAcousticIDHelper(std::weak_ptr<VLDAcousticIDHelperDelegate> delegate = {}) : _delegate(std::move(delegate)) {}

    void setDelegate(std::weak_ptr<VLDAcousticIDHelperDelegate> delegate) { _delegate = std::move(delegate); }
    void reset();
    // Always from a reset helper.
    void startNewAcousticIDSessionWithRequestIdRefId(const std::optional<std::string>& requestId,
                                                     const std::optional<std::string>& refId);
    const std::shared_ptr<kestros::vco::VCOAIStartSession>& currentSession() const { return _currentSession; }
    bool sessionIsComplete() const { return _sessionIsComplete; }
    double minimumFingerprintDuration() const { return _minumumFingerprintDuration; }

    std::shared_ptr<kestros::vco::VCOAISearch> searchCommandForFingerprintDataWithDuration(const kestros::plist::Bytes& fingerprint,
                                                                                          double duration);
    std::shared_ptr<kestros::vco::VCOAICancelSession> cancelSessionCommand() const;
    bool hasRelatedCommandForRefId(const std::optional<std::string>& refId) const;
    void handleSearchCompleted(const std::shared_ptr<kestros::vco::VCOAISearchCompleted>& command);
    void handleRetrySearch(const std::shared_ptr<kestros::vco::VCOAIRetrySearch>& command);
    void handleCommandFailed(const std::shared_ptr<kestros::vco::VCOCommandFailed>& command);
    bool shouldSendFingerprintForDuration(double duration) const;
    void failCurrentSession();

private:
    void _forget(const std::optional<std::string>& refId);

    std::weak_ptr<VLDAcousticIDHelperDelegate> _delegate;
    std::shared_ptr<kestros::vco::VCOAIStartSession> _currentSession;
    std::optional<std::set<std::string>> _outstandingSearches;
    std::shared_ptr<kestros::vco::VCOAISearchCompleted> _completed;
    bool _sessionIsComplete = false;
    double _minumumFingerprintDuration = 0;
};
