#pragma once

// The daemon's additions to the ACE speech commands: filling start-speech, update-audio and
// finish-speech commands from a recording and the client's options, errors of the server's failure
// commands, and speech-correction statistics. Commands are filled once, right before they are sent.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kestros/af/AFDictationOptions.h"
#include "kestros/af/AFRequestInfo.h"
#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "kestros/vco/VCOClasses.h"

class VLDRecordingInfo;
class VLDSystemMuteModeObserver;

// ---- start-speech commands -------------------------------------------------------------------------
// The origin for a speech event of the assistant-services layer; none clears it.
void vldSetAFSpeechEvent(kestros::vco::VCOSStartSpeech& command, int64_t speechEvent);
// The origin from the activation event and, when the command has none yet, the voice-trigger
// information; a speech request also takes eyes-free use, partial results and whether it was
// launched for the request. No options is activation event 0.
void vldSetAFSpeechRequestOptions(kestros::vco::VCOSStartSpeech& command,
                                  const kestros::af::AFSpeechRequestOptions* options);
// The recording's audio fields; a speech request also takes its voice-trigger information.
void vldSetVLDRecordingInfo(kestros::vco::VCOSStartSpeech& command, const VLDRecordingInfo& info);
// The language model a dictation asks for; none for other speech commands.
std::optional<std::string> vld_languageModel(const kestros::vco::VCOSStartSpeech& command);
// A voice search when the options ask for a search type, otherwise a dictation.
std::shared_ptr<kestros::vco::VCOSStartSpeechDictation> vldStartSpeechDictationWithAFDictationOptions(
    const kestros::af::AFDictationOptions& options);

// The request a pronunciation request belongs to, kept with the command (never sent).
kestros::vco::AceObjectPtr vldParentRequest(const kestros::vco::VCOSStartPronunciationRequest& command);
void vldSetParentRequest(kestros::vco::VCOSStartPronunciationRequest& command, kestros::vco::AceObjectPtr request);

// ---- other speech commands ----------------------------------------------------------------------------
// YES when the update names another codec or another route or device than the start command.
bool vldIsDifferentFromStartSpeech(const kestros::vco::VCOSUpdateAudioInfo& update,
                                   const kestros::vco::VCOSStartSpeech& startSpeech);
// The recording's audio fields and, when any is known, the ringer, alert and timing details of its
// recording info. The mute mode comes from the observer (none: unknown).
void vldUpdateWithRecordingInfo(kestros::vco::VCOSUpdateAudioInfo& command, const VLDRecordingInfo& info,
                                const kestros::af::AFSpeechRequestOptions* options);
void vldUpdateWithRecordingInfo(kestros::vco::VCOSUpdateAudioInfo& command, const VLDRecordingInfo& info,
                                const kestros::af::AFSpeechRequestOptions* options,
                                VLDSystemMuteModeObserver* muteModeObserver);
// 1 automatic, 2 manual; anything else clears the endpoint.
void vldSetAFEndpointMode(kestros::vco::VCOSFinishSpeech& command, int64_t endpointMode);

// ---- failures -----------------------------------------------------------------------------------------
kestros::Error vld_error(const kestros::vco::VCOCommandFailed& command);
kestros::Error vld_error(const kestros::vco::VCOSSpeechFailure& command);
// With what the server tells the user and what it recognised, where it says so.
kestros::Error vld_error(const kestros::vco::VCOStructuredDictationFailed& command);

// ---- corrections ----------------------------------------------------------------------------------------
// Nothing without an info.
void vldSetAFSpeechCorrectionInfo(kestros::vco::VCOSSpeechCorrectionStatistics& command,
                                  const kestros::af::AFSpeechCorrectionInfo* info);
// The interaction and session identifiers of a correction context; nothing unless it is a dictionary.
void vldSetAFCorrectionContext(kestros::vco::VCOSStartCorrectedSpeechRequest& command,
                               const std::optional<kestros::plist::Value>& context);
void vldSetAFCorrectionContext(kestros::vco::VCOSSpeechCorrectionStatistics& command,
                               const std::optional<kestros::plist::Value>& context);
