#include "velorad/Speech/VLDDictationSessionTracker.h"

#include "kestros/af/AFLog.h"
#include "kestros/qpc/Api.h"
#include "kestros/time/Clock.h"
#include "velorad/Daemon/VLDUtilities.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;

namespace {

constexpr const char* kQueueLabel = "com.quillon.velorad.dictation.session-controller";

}  // namespace

std::shared_ptr<VLDDictationSessionTracker> VLDDictationSessionTracker::create() {
    return std::shared_ptr<VLDDictationSessionTracker>(new VLDDictationSessionTracker());
}

VLDDictationSessionTracker::VLDDictationSessionTracker()
    : queue_(kestros::dispatch::Queue::createSerial(kQueueLabel, kestros::dispatch::Queue::global())) {}

void VLDDictationSessionTracker::perform(std::function<void(VLDDictationSessionTracker&)> work) {
    // The daemon must not be ended between the call and its work.
    kestros::qpc::qpc_transaction_begin();
    queue_->async([self = shared_from_this(), work = std::move(work)] {
        work(*self);
        kestros::qpc::qpc_transaction_end();
    });
}

std::string VLDDictationSessionTracker::startSessionForReason(
    const std::string& reason, const std::optional<std::string>& languageCode,
    std::shared_ptr<const kestros::af::AFDictationOptions> options,
    const std::optional<kestros::af::AFSpeechRequestOptions>& speechRequestOptions) {
    std::string uuid = VLDCreateUUIDString();
    const uint64_t timestamp = kestros::time::ticks();
    perform([=](VLDDictationSessionTracker& self) {
        auto session =
            std::make_shared<VLDDictationSession>(uuid, timestamp, languageCode, options, speechRequestOptions);
        AFLog(6, AFLogContext::Speech, "{} sessionUUID = {}", "startSessionForReason", uuid);
        if (!self._beginSpeechRecognitionTransaction(*session, reason)) return;
        if (!self._beginAudioFileIOTransaction(*session, reason)) {
            // Refused as a whole: the transcription transaction taken above goes with the session.
            session->_setSpeechRecognitionTransactionState(VLDDictationSession::kTransactionNone);
            return;
        }
        self.sessions_.push_back(session);
        self.sessionsByUUID_[uuid] = session;
    });
    return uuid;
}

void VLDDictationSessionTracker::stopSessionForReason(const std::string& reason) {
    perform([reason](VLDDictationSessionTracker& self) {
        auto session = self._startedOrStartingSession();
        if (!session) {
            AFLog(6, AFLogContext::Speech, "{} Can not find an active session", "stopSessionForReason");
            return;
        }
        AFLog(6, AFLogContext::Speech, "Stopping dictation session {} because {}", session->uuid(), reason);
        if (session->speechRecognitionTransactionState() != VLDDictationSession::kTransactionNone) {
            session->_setSpeechRecognitionTransactionState(VLDDictationSession::kTransactionEnded);
        }
        if (session->audioFileIOTransactionState() != VLDDictationSession::kTransactionNone) {
            session->_setAudioFileIOTransactionState(VLDDictationSession::kTransactionEnded);
        }
    });
}

void VLDDictationSessionTracker::notifySpeechRecognitionTransactionStoppedForReason(
    const std::string& reason, const std::optional<std::string>& sessionUUID) {
    perform([reason, sessionUUID](VLDDictationSessionTracker& self) {
        std::shared_ptr<VLDDictationSession> session;
        if (sessionUUID) {
            session = self.sessionForUUID(*sessionUUID);
        } else {
            auto ended = VLDDictationSessionsWithSpeechRecognitionEnded(self.sessions_);
            session = ended.empty() ? self._startedOrStartingSession() : ended.back();
        }
        if (!session) {
            AFLog(6, AFLogContext::Speech, "{} Can not find an active session with UUID {}",
                  "notifySpeechRecognitionTransactionStoppedForReason", sessionUUID.value_or("(null)"));
            return;
        }
        self._endSpeechRecognitionTransaction(*session, reason);
    });
}

void VLDDictationSessionTracker::notifyAudioFileIOTransactionStoppedForReason(
    const std::string& reason, const std::optional<std::string>& sessionUUID) {
    perform([reason, sessionUUID](VLDDictationSessionTracker& self) {
        std::shared_ptr<VLDDictationSession> session;
        if (sessionUUID) {
            session = self.sessionForUUID(*sessionUUID);
        } else {
            auto ended = VLDDictationSessionsWithAudioFileIOEnded(self.sessions_);
            session = ended.empty() ? self._startedOrStartingSession() : ended.back();
        }
        if (!session) {
            AFLog(6, AFLogContext::Speech, "{} Can not find an active session with UUID {}",
                  "notifyAudioFileIOTransactionStoppedForReason", sessionUUID.value_or("(null)"));
            return;
        }
        self._endAudioFileIOTransaction(*session, reason);
    });
}

std::shared_ptr<VLDDictationSession> VLDDictationSessionTracker::sessionForUUID(const std::string& uuid) const {
    queue_->assertCurrent();
    auto it = sessionsByUUID_.find(uuid);
    return it == sessionsByUUID_.end() ? nullptr : it->second;
}

std::shared_ptr<VLDDictationSession> VLDDictationSessionTracker::_startedOrStartingSession() const {
    const auto active = VLDDictationSessionsWithActiveTransaction(sessions_);
    if (active.size() >= 2) {
        // Which one is meant cannot be told: none is taken.
        AFLog(3, AFLogContext::Speech, "Trying to retrieve the active session, but found {} active sessions.",
              active.size());
        return nullptr;
    }
    return active.empty() ? nullptr : active.front();
}

bool VLDDictationSessionTracker::_beginSpeechRecognitionTransaction(VLDDictationSession& session,
                                                                    const std::string& reason) {
    AFLog(6, AFLogContext::Speech, "{} sessionUUID = {}", __func__, session.uuid());
    const size_t active = VLDDictationSessionsWithActiveTransaction(sessions_).size();
    if (active >= 2) {
        AFLog(3, AFLogContext::Speech,
              "Trying to begin a dictation transcription transaction (reason: {}), but found {} active session(s).",
              reason, active);
        return false;
    }
    if (session.speechRecognitionTransactionState() != VLDDictationSession::kTransactionNone) {
        AFLog(3, AFLogContext::Speech,
              "Trying to begin a dictation transcription transaction (reason: {}), but the transaction state is {}.",
              reason, session.speechRecognitionTransactionState());
        return false;
    }
    AFLog(6, AFLogContext::Speech, "Beginning dictation transcription QPC transaction because {}", reason);
    session._setSpeechRecognitionTransactionState(VLDDictationSession::kTransactionBeginning);
    return true;
}

bool VLDDictationSessionTracker::_beginAudioFileIOTransaction(VLDDictationSession& session,
                                                              const std::string& reason) {
    if (!VLDDictationSessionUsesAudioFile(session)) return true;
    AFLog(6, AFLogContext::Speech, "{} sessionUUID = {}", __func__, session.uuid());
    const size_t active = VLDDictationSessionsWithActiveTransaction(sessions_).size();
    if (active >= 2) {
        AFLog(3, AFLogContext::Speech,
              "Trying to begin a dictation audio file transaction (reason: {}), but found {} active session(s).",
              reason, active);
        return false;
    }
    if (session.audioFileIOTransactionState() != VLDDictationSession::kTransactionNone) {
        AFLog(3, AFLogContext::Speech,
              "Trying to begin a dictation audio file transaction (reason: {}), but the transaction state is {}.",
              reason, session.audioFileIOTransactionState());
        return false;
    }
    AFLog(6, AFLogContext::Speech, "Beginning dictation audio file QPC transaction because {}", reason);
    session._setAudioFileIOTransactionState(VLDDictationSession::kTransactionBeginning);
    return true;
}

void VLDDictationSessionTracker::_endSpeechRecognitionTransaction(VLDDictationSession& session,
                                                                  const std::string& reason) {
    if (session.speechRecognitionTransactionState() == VLDDictationSession::kTransactionNone) {
        AFLog(3, AFLogContext::Speech,
              "Trying to end a dictation transcription transaction (reason: {}), but the transaction state is stopped",
              reason);
        return;
    }
    AFLog(6, AFLogContext::Speech, "Ending dictation transcription QPC transaction because {}", reason);
    session._setSpeechRecognitionTransactionState(VLDDictationSession::kTransactionNone);
}

void VLDDictationSessionTracker::_endAudioFileIOTransaction(VLDDictationSession& session, const std::string& reason) {
    if (!VLDDictationSessionUsesAudioFile(session)) return;
    if (session.audioFileIOTransactionState() == VLDDictationSession::kTransactionNone) {
        AFLog(3, AFLogContext::Speech,
              "Trying to end a dictation audio file transaction (reason: {}), but the transaction state is stopped",
              reason);
        return;
    }
    AFLog(6, AFLogContext::Speech, "Ending dictation audio file QPC transaction because {}", reason);
    session._setAudioFileIOTransactionState(VLDDictationSession::kTransactionNone);
}
