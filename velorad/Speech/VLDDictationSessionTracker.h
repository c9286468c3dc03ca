#pragma once

// Every dictation a client starts through one dictation connection, and the process transactions
// that keep the daemon alive while a dictation's transcription or audio file is still pending.
// The operations may be called from any thread; the work runs in order on the tracker's queue.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "velorad/Speech/VLDDictationSession.h"
#include "velorad/Speech/VLDDictationSessionUtilities.h"

class VLDDictationSessionTracker : public std::enable_shared_from_this<VLDDictationSessionTracker> {
public:
    static std::shared_ptr<VLDDictationSessionTracker> create();

    // The new session's identifier, at once.
    std::string startSessionForReason(const std::string& reason, const std::optional<std::string>& languageCode,
                                      std::shared_ptr<const kestros::af::AFDictationOptions> options,
                                      const std::optional<kestros::af::AFSpeechRequestOptions>& speechRequestOptions);
    void stopSessionForReason(const std::string& reason);
    void notifySpeechRecognitionTransactionStoppedForReason(const std::string& reason,
                                                            const std::optional<std::string>& sessionUUID);
    void notifyAudioFileIOTransactionStoppedForReason(const std::string& reason,
                                                      const std::optional<std::string>& sessionUUID);

    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    // On the queue only.
    const VLDDictationSessionList& sessions() const {
        queue_->assertCurrent();
        return sessions_;
    }
    std::shared_ptr<VLDDictationSession> sessionForUUID(const std::string& uuid) const;

private:
    VLDDictationSessionTracker();
    // Runs work on the queue inside a process transaction.
    void perform(std::function<void(VLDDictationSessionTracker&)> work);
    std::shared_ptr<VLDDictationSession> _startedOrStartingSession() const;
    bool _beginSpeechRecognitionTransaction(VLDDictationSession& session, const std::string& reason);
    bool _beginAudioFileIOTransaction(VLDDictationSession& session, const std::string& reason);
    void _endSpeechRecognitionTransaction(VLDDictationSession& session, const std::string& reason);
    void _endAudioFileIOTransaction(VLDDictationSession& session, const std::string& reason);

    kestros::dispatch::QueuePtr queue_;
    VLDDictationSessionList sessions_;
    std::map<std::string, std::shared_ptr<VLDDictationSession>> sessionsByUUID_;
};
