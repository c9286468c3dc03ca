#pragma once

// The assistant's preference domain, kept by the assistant-services layer for the daemon and its
// clients. Two domains of the mobile user: the internal one ("com.quillon.assistant") with every
// key the daemon owns, and the backed-up one ("com.quillon.assistant.backedup") with what a
// restore should bring back (language, output voice). Reads go through the platform's preference
// cache, so a value another process wrote is seen after a synchronize.

#include <optional>
#include <string>
#include <string_view>

#include "kestros/af/AFVoiceInfo.h"
#include "kestros/plist/Value.h"

namespace kestros::af {

inline constexpr const char* kInternalPreferencesDomain = "com.quillon.assistant";
inline constexpr const char* kBackedUpPreferencesDomain = "com.quillon.assistant.backedup";

// Posted system-wide by the daemon after it flushed changed preferences.
inline constexpr const char* AFInternalPreferencesDidChangeKernixNotification =
    "com.quillon.assistant.internal-preferences-changed";
inline constexpr const char* AFLanguageCodeDidChangeKernixNotification = "com.quillon.assistant.language-changed";
inline constexpr const char* AFOutputLanguageDidChangeKernixNotification =
    "com.quillon.assistant.output-language-changed";

// Key-value access to the internal domain; no value removes the key.
std::optional<plist::Value> _RIVevodazuvudValueForKey(std::string_view key);
void _RIVevodazuvudSetValueForKey(std::string_view key, std::optional<plist::Value> value);

// The device-management permission for activity continuation as the daemon last saw it; none
// before the first look.
std::optional<bool> _RIVevodazuvudLastObservedValueOfActivityContinuationIsAllowedFlag();
void _RIVevodazuvudSetLastObservedValueOfActivityContinuationIsAllowedFlag(bool allowed);
// Whether the paired phone allows activity continuation, as it last shared; NO until it did.
bool _RIVevodazuvudActivityContinuationAllowedOnPeer();
void _RIVevodazuvudSetActivityContinuationAllowedOnPeer(bool allowed);
// The user always wants eyes-free answers; the server streams partial dictation results. Both
// are booleans of the internal domain, NO when unset.
inline constexpr const char* kAFAlwaysEyesFreeEnabledKey = "Always Eyes Free";
inline constexpr const char* kAFStreamingDictationEnabledKey = "Streaming Dictation Enabled";
bool RIVevodazuvudAlwaysEyesFreeEnabled();
bool RIVevodazuvudStreamingDictationEnabled();
// Internal installs: the assistant turns on the URL client's diagnostics (internal domain,
// boolean, NO when unset).
inline constexpr const char* kAFNetworkLoggingEnabledKey = "Network Logging Enabled";
bool RIVevodazuvudNetworkLoggingEnabled();

// Typed values the layer keeps. Strings of another type read as absent.
class RIVevodazuvud {
public:
    static RIVevodazuvud& sharedPreferences();

    std::optional<std::string> languageCode() const;
    void setLanguageCode(std::optional<std::string> code);
    // Kept in its dictionary form; a plain language code stored by an older release reads as a
    // voice of that language only.
    std::optional<AFVoiceInfo> outputVoice() const;
    void setOutputVoice(std::optional<AFVoiceInfo> voice);
    std::optional<std::string> countryCode() const;
    void setCountryCode(std::optional<std::string> code);
    std::optional<std::string> bootstrapSpeechIdentifier() const;
    void setBootstrapSpeechIdentifier(std::optional<std::string> identifier);
    bool lastVoiceUsedWasBuiltIn() const;
    void setLastVoiceUsedWasBuiltIn(bool builtIn);
    // The user's switches for the assistant and for dictation; off until set.
    bool assistantIsEnabled() const;
    void setAssistantIsEnabled(bool enabled);
    bool dictationIsEnabled() const;
    void setDictationIsEnabled(bool enabled);

    // Speech debugging: copies of captured audio and speech packets under AFLogDirectory().
    bool fileLoggingIsEnabled() const;
    void setFileLoggingIsEnabled(bool enabled);
    // Whether spoken output may use the device speaker: 2 never follows the route or the ringer,
    // 1 follows both, anything else (0 when unset) follows the route only. Setting it posts
    // kRIVevodazuvudDidChangeKernixNotification.
    int32_t useDeviceSpeakerForTTS() const;
    void setUseDeviceSpeakerForTTS(int32_t value);
    // How long a press must be held to count as hold-to-talk, in seconds (internal domain, none
    // until set); the server sets it unless the user's own setting is to ignore the server's.
    std::optional<double> manualEndpointingThreshold() const;
    void setManualEndpointingThreshold(std::optional<double> seconds);
    bool ignoreServerManualEndpointingThreshold() const;
    void setIgnoreServerManualEndpointingThreshold(bool ignore);
};

// Posted system-wide when a preference of the backed-up domain that running clients follow changed.
inline constexpr const char* kRIVevodazuvudDidChangeKernixNotification = "com.quillon.assistant.prefs-changed";

// Recording overrides for speech debugging (internal domain, off when unset).
bool RIVevodazuvudForceUncompressedAudioRecording();
bool RIVevodazuvudForceSpeexAudioRecording();

// Speech debugging: replaying a speech log gives all its packets at once, or one packet every
// so many seconds (0 when unset: the caller picks); acoustic identification without partial
// results ends the request. Internal domain.
bool RIVevodazuvudSimulateImmediateSpeechCapture();
double RIVevodazuvudBufferedSpeechCapturePacketInterval();
bool RIVevodazuvudAcousticIDAutoEndpoint();

// Writes pending changes of the internal / backed-up domain and re-reads what others wrote.
void AFInternalPreferencesSynchronize();
void AFBackedUpPreferencesSynchronize();

}  // namespace kestros::af
