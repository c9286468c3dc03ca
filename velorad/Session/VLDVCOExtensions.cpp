#include "velorad/Session/VLDVCOExtensions.h"

#include <array>

#include "kestros/af/AFDevice.h"
#include "kestros/af/AFError.h"
#include "kestros/af/AFLog.h"
#include "kestros/af/AFPreferences.h"
#include "velorad/Daemon/VLDSystemMuteModeObserver.h"
#include "velorad/Speech/VLDRecordingInfo.h"

using namespace kestros;

namespace {

constexpr const char* kParentRequestKey = "parentRequest";

template <class... Args>
void speechInfo(fmt::format_string<Args...> format, Args&&... args) {
    af::AFLog(6, af::AFLogContext::Speech, format, std::forward<Args>(args)...);
}

// The audio fields a start-speech and an update-audio command share.
template <class Command>
void setAudioFields(Command& command, const VLDRecordingInfo& info) {
    command.setAudioSource(info.source());
    std::optional<int64_t> codec;
    if (info.codec())
        if (auto c = vco::VCOSCodecForString(*info.codec())) codec = *c;
    command.setCodec(codec);
    command.setDeviceIdentifier(info.deviceId());
    command.setDeviceModel(info.modelName());
    command.setDspStatus(info.dspStatus());
    command.setHeadsetAddress(info.headsetAddress());
    command.setHeadsetName(info.headsetName());
}

std::optional<std::string> fromTable(std::span<const char* const> table, int64_t value) {
    if (value < 1 || value > int64_t(table.size())) return std::nullopt;
    return std::string(table[size_t(value - 1)]);
}

constexpr std::array<const char*, 13> kKeyboardTypes = {
    vco::VCOSStartSpeechDictationFieldKeyboardTypeDefaultValue,
    vco::VCOSStartSpeechDictationFieldKeyboardTypeASCIICapableValue,
    vco::VCOSStartSpeechDictationFieldKeyboardTypeAlphabetValue,
    vco::VCOSStartSpeechDictationFieldKeyboardTypeNumbersAndPunctuationValue,
    vco::VCOSStartSpeechDictationFieldKeyboardTypeNumberPadValue,
    vco::VCOSStartSpeechDictationFieldKeyboardTypeDecimalPadValue,
    vco::VCOSStartSpeechDictationFieldKeyboardTypeURLValue,
    vco::VCOSStartSpeechDictationFieldKeyboardTypeEmailAddressValue,
    vco::VCOSStartSpeechDictationFieldKeyboardTypePhonePadValue,
    vco::VCOSStartSpeechDictationFieldKeyboardTypeNamePhonePadValue,
    vco::VCOSStartSpeechDictationFieldKeyboardTypeTwitterValue,
    vco::VCOSStartSpeechDictationFieldKeyboardTypeWebSearchValue,
    vco::VCOSStartSpeechDictationFieldKeyboardTypeAssistantValue,
};

constexpr std::array<const char*, 11> kReturnKeys = {
    vco::VCOSStartSpeechDictationFieldKeyboardReturnKeyDefaultValue,
    vco::VCOSStartSpeechDictationFieldKeyboardReturnKeyGoValue,
    vco::VCOSStartSpeechDictationFieldKeyboardReturnKeyGoogleValue,
    vco::VCOSStartSpeechDictationFieldKeyboardReturnKeyJoinValue,
    vco::VCOSStartSpeechDictationFieldKeyboardReturnKeyNextValue,
    vco::VCOSStartSpeechDictationFieldKeyboardReturnKeyRouteValue,
    vco::VCOSStartSpeechDictationFieldKeyboardReturnKeySearchValue,
    vco::VCOSStartSpeechDictationFieldKeyboardReturnKeySendValue,
    vco::VCOSStartSpeechDictationFieldKeyboardReturnKeyYahooValue,
    vco::VCOSStartSpeechDictationFieldKeyboardReturnKeyDoneValue,
    vco::VCOSStartSpeechDictationFieldKeyboardReturnKeyEmergencyCallValue,
};

template <class Command>
void setCorrectionContext(Command& command, const std::optional<plist::Value>& context) {
    if (!context || !context->isDictionary()) return;
    command.setInteractionId(context->getString(af::AFCorrectionContextInteractionIdKey));
    command.setSessionId(context->getString(af::AFCorrectionContextSessionIdKey));
}

}  // namespace

// ---- start-speech commands -------------------------------------------------------------------------

void vldSetAFSpeechEvent(vco::VCOSStartSpeech& command, int64_t speechEvent) {
    const char* origin = nullptr;
    switch (speechEvent) {
    case 1: origin = vco::VCOInputOriginHomeButtonValue; break;
    case 2:
    case 3:
    case 9:
    case 10: origin = vco::VCOInputOriginRemoteButtonValue; break;
    case 4: origin = vco::VCOInputOriginAssistantSpeechButtonValue; break;
    case 5: origin = vco::VCOInputOriginServerGeneratedValue; break;
    case 6: origin = vco::VCOInputOriginMotionGestureValue; break;
    case 8:
    case 11: origin = vco::VCOInputOriginVoiceTriggerValue; break;
    default: break;
    }
    command.setOrigin(origin ? std::optional<std::string>(origin) : std::nullopt);
}

void vldSetAFSpeechRequestOptions(vco::VCOSStartSpeech& command, const af::AFSpeechRequestOptions* options) {
    if (auto* request = dynamic_cast<vco::VCOSStartSpeechRequest*>(&command)) {
        const bool eyesFree = options && options->isEyesFree;
        request->setEyesFree(eyesFree || af::RIVevodazuvudAlwaysEyesFreeEnabled());
        request->setEnablePartialResults(options && options->useStreamingDictation &&
                                         af::RIVevodazuvudStreamingDictationEnabled());
        request->setWasLaunchedForRequest(options && options->isInitialBringUp);
    }
    vldSetAFSpeechEvent(command, options ? options->activationEvent : 0);
    if (!command.voiceTriggerEventInfo() && options) command.setVoiceTriggerEventInfo(options->voiceTriggerEventInfo);
}

void vldSetVLDRecordingInfo(vco::VCOSStartSpeech& command, const VLDRecordingInfo& info) {
    setAudioFields(command, info);
    if (dynamic_cast<vco::VCOSStartSpeechRequest*>(&command))
        command.setVoiceTriggerEventInfo(info.voiceTriggerEventInfo());
}

std::optional<std::string> vld_languageModel(const vco::VCOSStartSpeech& command) {
    if (auto* dictation = dynamic_cast<const vco::VCOSStartSpeechDictation*>(&command)) return dictation->language();
    return std::nullopt;
}

std::shared_ptr<vco::VCOSStartSpeechDictation> vldStartSpeechDictationWithAFDictationOptions(
    const af::AFDictationOptions& options) {
    std::shared_ptr<vco::VCOSStartSpeechDictation> command;
    if (options.voiceSearchTypeOptions != 0) {
        auto search = vco::VCOSStartVoiceSearchRequest::create();
        std::vector<std::string> types;
        if (options.voiceSearchTypeOptions & af::kAFVoiceSearchTypeVoiceSearch)
            types.emplace_back(vco::VCOSearchTypeVOICE_SEARCHValue);
        if (options.voiceSearchTypeOptions & af::kAFVoiceSearchTypeWebSearch)
            types.emplace_back(vco::VCOSearchTypeWEB_SEARCHValue);
        search->setSearchTypes(types);
        search->setHeaders(options.voiceSearchHeaderFields);
        search->setQueryParameters(options.voiceSearchQueryParameters);
        command = search;
    } else {
        command = vco::VCOSStartSpeechDictation::create();
    }
    command->setApplicationName(options.applicationName);
    command->setApplicationVersion(options.applicationVersion);
    command->setFieldLabel(options.fieldLabel);
    command->setFieldId(options.fieldIdentifier);
    command->setInteractionId(options.interactionIdentifier);
    command->setAceId(options.requestIdentifier);
    command->setKeyboardType(fromTable(kKeyboardTypes, options.keyboardType));
    command->setPostfixText(options.postfixText);
    command->setPrefixText(options.prefixText);
    command->setSelectedText(options.selectedText);
    command->setKeyboardReturnKey(fromTable(kReturnKeys, options.returnKeyType));
    command->setEnablePartialResults(af::RIVevodazuvudStreamingDictationEnabled());
    command->setInlineItemList(options.inlineItemList);
    command->setVoiceTriggerEventInfo(options.voiceTriggerEventInfo);
    return command;
}

vco::AceObjectPtr vldParentRequest(const vco::VCOSStartPronunciationRequest& command) {
    return std::dynamic_pointer_cast<vco::AceObject>(command.associatedObject(kParentRequestKey));
}

void vldSetParentRequest(vco::VCOSStartPronunciationRequest& command, vco::AceObjectPtr request) {
    command.setAssociatedObject(kParentRequestKey, std::move(request));
}

// ---- other speech commands ----------------------------------------------------------------------------

bool vldIsDifferentFromStartSpeech(const vco::VCOSUpdateAudioInfo& update, const vco::VCOSStartSpeech& startSpeech) {
    if (update.codec() != startSpeech.codec()) return true;
    return update.audioSource() != startSpeech.audioSource() ||
           update.deviceIdentifier() != startSpeech.deviceIdentifier() ||
           update.deviceModel() != startSpeech.deviceModel() || update.dspStatus() != startSpeech.dspStatus() ||
           update.headsetAddress() != startSpeech.headsetAddress() || update.headsetId() != startSpeech.headsetId() ||
           update.headsetName() != startSpeech.headsetName();
}

void vldUpdateWithRecordingInfo(vco::VCOSUpdateAudioInfo& command, const VLDRecordingInfo& info,
                                const af::AFSpeechRequestOptions* options) {
    vldUpdateWithRecordingInfo(command, info, options, VLDSystemMuteModeObserver::sharedInstance());
}

void vldUpdateWithRecordingInfo(vco::VCOSUpdateAudioInfo& command, const VLDRecordingInfo& info,
                                const af::AFSpeechRequestOptions* options, VLDSystemMuteModeObserver* muteModeObserver) {
    setAudioFields(command, info);
    command.setTriggeredTwoShotVesperon(info.triggeredTwoShotVesperon());

    // The command keeps its recording info unless something below is known.
    std::shared_ptr<vco::VCOSRecordingInfo> recording;
    if (auto existing = command.recordingInfo()) recording = vco::VCOCast<vco::VCOSRecordingInfo>(existing->copy());
    if (!recording) recording = vco::VCOSRecordingInfo::create();
    bool changed = false;

    const int64_t muteMode = muteModeObserver ? muteModeObserver->muteMode() : kVLDMuteModeUnknown;
    speechInfo("muteMode = {}", muteMode);
    if (muteMode != kVLDMuteModeUnknown) {
        recording->setRingerSwitchOff(muteMode != kVLDMuteModeRingerOn);
        speechInfo("VCOSRecordingInfo.ringerSwitchOff = {}", int(recording->ringerSwitchOff()));
        changed = true;
    }

    const int32_t style = info.audioAlertStyle();
    if (style != kVLDAudioAlertStyleUnspecified) {
        speechInfo("audioAlertStyle = {}", style);
        const char* alertType = nullptr;
        switch (style) {
        case kVLDAudioAlertStyleHaptic:
            alertType = af::AFHasHapticEngine() ? vco::VCOSRecordingInfoAlertTypeHapticValue
                                                : vco::VCOSRecordingInfoAlertTypeVibrationValue;
            break;
        case kVLDAudioAlertStyleSound: alertType = vco::VCOSRecordingInfoAlertTypeBeepValue; break;
        case kVLDAudioAlertStyleNone: alertType = vco::VCOSRecordingInfoAlertTypeNoneValue; break;
        default: break;
        }
        speechInfo("VCOSRecordingInfo.alertType = {}", alertType ? alertType : "(null)");
        if (alertType) {
            recording->setAlertType(std::string(alertType));
            changed = true;
        }
    }

    const double baseline = info.firstBufferTimestamp();
    if (baseline > 0) {
        speechInfo("firstBufferTimestamp (baseline) = {:f}", baseline);
        // Milliseconds after the first buffer; negative for what happened before it.
        auto sinceBaseline = [baseline](double t) { return int64_t((t - baseline) * 1000.0); };
        if (options && options->activationEvent == af::kAFSpeechEventButton) {
            const double buttonDown = options->homeButtonDownEventTime;
            speechInfo("homeButtonDownTimestamp = {:f}", buttonDown);
            if (buttonDown > 0) {
                recording->setButtonDowntime(sinceBaseline(buttonDown));
                speechInfo("VCOSRecordingInfo.buttonDowntime = {}", uint64_t(*recording->buttonDowntime()));
                changed = true;
            }
        }
        const double start = info.startRecordingTimestamp();
        speechInfo("startRecordingTimestamp = {:f}", start);
        if (start > 0) {
            recording->setActivationTime(sinceBaseline(start));
            speechInfo("VCOSRecordingInfo.activationTime = {}", uint64_t(*recording->activationTime()));
            recording->setZeroLatencyLaunch(baseline < start);
            speechInfo("VCOSRecordingInfo.zeroLatencyLaunch = {}", int(recording->zeroLatencyLaunch()));
            changed = true;
        }
        const double alertStart = info.activationAlertStartTimestamp();
        speechInfo("activationAlertStartTimestamp = {:f}", alertStart);
        if (alertStart > 0) {
            if (style == kVLDAudioAlertStyleHaptic) {
                recording->setActivationHapticAlertStartTime(sinceBaseline(alertStart));
                speechInfo("VCOSRecordingInfo.activationHapticAlertStartTime = {}",
                           uint64_t(*recording->activationHapticAlertStartTime()));
                changed = true;
            } else if (style == kVLDAudioAlertStyleSound) {
                recording->setActivationAudioAlertStartTime(sinceBaseline(alertStart));
                speechInfo("VCOSRecordingInfo.activationAudioAlertStartTime = {}",
                           uint64_t(*recording->activationAudioAlertStartTime()));
                changed = true;
            }
        }
    }

    if (changed) command.setRecordingInfo(recording);
}

void vldSetAFEndpointMode(vco::VCOSFinishSpeech& command, int64_t endpointMode) {
    if (endpointMode == 1) command.setEndpoint(std::string(vco::VCOSFinishSpeechEndPointAUTOMATICValue));
    else if (endpointMode == 2) command.setEndpoint(std::string(vco::VCOSFinishSpeechEndPointMANUALValue));
    else command.setEndpoint(std::nullopt);
}

// ---- failures -----------------------------------------------------------------------------------------

Error vld_error(const vco::VCOCommandFailed& command) {
    return Error(af::AFVeloraAceErrorDomain, command.errorCode().value_or(0));
}

Error vld_error(const vco::VCOSSpeechFailure& command) {
    return Error(af::AFVeloraSpeechErrorDomain, command.errorCode().value_or(0));
}

Error vld_error(const vco::VCOStructuredDictationFailed& command) {
    Error::UserInfo userInfo;
    if (auto title = command.userFacingReasonTitle()) userInfo[af::AFVeloraLocalizedFailureTitleKey] = *title;
    if (auto text = command.userFacingReasonDescription())
        userInfo[af::AFVeloraLocalizedFailureDescriptionKey] = *text;
    if (auto recognition = command.recognition()) userInfo[af::AFVeloraRecognitionKey] = *recognition;
    return Error(af::AFVeloraStructuredDictationErrorDomain, command.errorCode().value_or(0), {}, std::move(userInfo));
}

// ---- corrections ----------------------------------------------------------------------------------------

void vldSetAFSpeechCorrectionInfo(vco::VCOSSpeechCorrectionStatistics& command, const af::AFSpeechCorrectionInfo* info) {
    if (!info) return;
    command.setAlternativeSelectCount(info->alternativeSelectionCount);
    command.setCharacterChangeCount(info->characterModificationCount);
    command.setCorrectionText(info->correctedText);
    command.setCorrectionSource(std::string(vco::VCOSSpeechCorrectionStatisticsSourceDictationValue));
}

void vldSetAFCorrectionContext(vco::VCOSStartCorrectedSpeechRequest& command, const std::optional<plist::Value>& context) {
    setCorrectionContext(command, context);
}

void vldSetAFCorrectionContext(vco::VCOSSpeechCorrectionStatistics& command, const std::optional<plist::Value>& context) {
    setCorrectionContext(command, context);
}
