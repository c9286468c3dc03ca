#pragma once

// Filters over lists of dictation sessions: each returns the matching sessions in list order.

#include <functional>
#include <memory>
#include <vector>

class VLDDictationSession;

using VLDDictationSessionList = std::vector<std::shared_ptr<VLDDictationSession>>;

// Empty without a predicate.
VLDDictationSessionList VLDDictationSessionsFilter(const VLDDictationSessionList& sessions,
                                                   const std::function<bool(const VLDDictationSession&)>& predicate);
VLDDictationSessionList VLDDictationSessionsWithSpeechRecognitionEnded(const VLDDictationSessionList& sessions);
VLDDictationSessionList VLDDictationSessionsWithAudioFileIOEnded(const VLDDictationSessionList& sessions);
// A transcription or audio-file transaction beginning or active.
VLDDictationSessionList VLDDictationSessionsWithActiveTransaction(const VLDDictationSessionList& sessions);
bool VLDDictationSessionUsesAudioFile(const VLDDictationSession& session);
