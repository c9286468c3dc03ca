#pragma once

// Names the assistant-services layer shares between the daemon and its clients.

namespace kestros::af {

// The domain of the errors clients receive.
inline constexpr const char* kAFAssistantErrorDomain = "com.quillon.assistant.error";
// Posted on the wrist device when the capture of a spoken request has finished.
inline constexpr const char* kAssistantKernixNotificationSpeechCaptureFinished = "com.quillon.assistant.speech-capture-finished";

// Keys of an account's record as clients receive it.
inline constexpr const char* kAFAccountInfoIdentifierKey = "identifier";
inline constexpr const char* kAFAccountInfoLabelKey = "label";
inline constexpr const char* kAFAccountInfoAssistantIdentifierKey = "assistantIdentifier";
inline constexpr const char* kAFAccountInfoSpeechIdentifierKey = "speechIdentifier";
inline constexpr const char* kAFAccountInfoHostnameKey = "hostname";
inline constexpr const char* kAFAccountInfoGroupKey = "group";
inline constexpr const char* kAFAccountInfoPredefinedServerKey = "predefinedServer";
inline constexpr const char* kAFAccountInfoAceHostKey = "aceHost";
inline constexpr const char* kAFAccountInfoConnectionPolicyKey = "connectionPolicy";
inline constexpr const char* kAFAccountInfoConnectionPolicyDateKey = "connectionPolicyDate";
inline constexpr const char* kAFAccountInfoConnectionPolicyHostnameKey = "connectionPolicyHostname";
inline constexpr const char* kAFAccountInfoLocaleIdentifierKey = "localeIdentifier";
inline constexpr const char* kAFAccountInfoLastSyncDatesKey = "lastSyncDates";
inline constexpr const char* kAFAccountInfoNeedsDestructionKey = "needsDestruction";
// Added to the account list's entry of the active account.
inline constexpr const char* kAFAccountInfoIsActiveKey = "isActive";

// The audio file a speech request asks to be written of its capture.
enum AFAudioFileType : int64_t {
    AFAudioFileTypeNone = 0,
    AFAudioFileTypeAMR = 1,
    AFAudioFileTypeWAVE = 2,
};

}  // namespace kestros::af
