#include "velorad/Speech/VLDDictationSessionUtilities.h"

#include "velorad/Speech/VLDDictationSession.h"

namespace {

bool isActive(int64_t state) {
    return state == VLDDictationSession::kTransactionBeginning || state == VLDDictationSession::kTransactionActive;
}

}  // namespace

VLDDictationSessionList VLDDictationSessionsFilter(const VLDDictationSessionList& sessions,
                                                   const std::function<bool(const VLDDictationSession&)>& predicate) {
    VLDDictationSessionList out;
    if (!predicate) return out;
    for (const auto& s : sessions) {
        if (s && predicate(*s)) out.push_back(s);
    }
    return out;
}

VLDDictationSessionList VLDDictationSessionsWithSpeechRecognitionEnded(const VLDDictationSessionList& sessions) {
    return VLDDictationSessionsFilter(sessions, [](const VLDDictationSession& s) {
        return s.speechRecognitionTransactionState() == VLDDictationSession::kTransactionEnded;
    });
}

VLDDictationSessionList VLDDictationSessionsWithAudioFileIOEnded(const VLDDictationSessionList& sessions) {
    return VLDDictationSessionsFilter(sessions, [](const VLDDictationSession& s) {
        return s.audioFileIOTransactionState() == VLDDictationSession::kTransactionEnded;
    });
}

VLDDictationSessionList VLDDictationSessionsWithActiveTransaction(const VLDDictationSessionList& sessions) {
    return VLDDictationSessionsFilter(sessions, [](const VLDDictationSession& s) {
        return isActive(s.speechRecognitionTransactionState()) || isActive(s.audioFileIOTransactionState());
    });
}

bool VLDDictationSessionUsesAudioFile(const VLDDictationSession& session) {
    const auto& options = session.speechRequestOptions();
    return options && options->audioFileType != 0;
}
