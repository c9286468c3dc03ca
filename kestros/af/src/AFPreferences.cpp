#include "kestros/af/AFPreferences.h"

#include "kestros/log/Log.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/prefs/Preferences.h"

namespace kestros::af {

namespace {

// Preferences of the device's user, whatever account the reading process runs as.
constexpr const char* kUser = "mobile";

std::optional<plist::Value> read(std::string_view domain, std::string_view key) {
    return prefs::copyValue(key, domain, kUser, prefs::kAnyHost);
}

void write(std::string_view domain, std::string_view key, std::optional<plist::Value> value) {
    if (auto st = prefs::setValue(key, std::move(value), domain, kUser, prefs::kAnyHost); !st) {
        log::message(log::kErr, "assistant preferences: cannot write \"{}\" in {}: {}", key, domain,
                     st.error().description());
    }
}

std::optional<std::string> readString(std::string_view domain, std::string_view key) {
    auto v = read(domain, key);
    if (!v || !v->isString()) return std::nullopt;
    return v->stringValue();
}

void writeString(std::string_view domain, std::string_view key, std::optional<std::string> s) {
    write(domain, key, s ? std::optional<plist::Value>(plist::Value(std::move(*s))) : std::nullopt);
}

constexpr const char* kLanguageCodeKey = "Session Language";
constexpr const char* kOutputVoiceKey = "Output Voice";
constexpr const char* kCountryCodeKey = "Country Code";
constexpr const char* kBootstrapSpeechIdentifierKey = "Bootstrap Speech Identifier";
constexpr const char* kLastVoiceBuiltInKey = "Last Voice Used Was Built In";
constexpr const char* kAssistantEnabledKey = "Assistant Enabled";
constexpr const char* kDictationEnabledKey = "Dictation Enabled";
constexpr const char* kLastObservedActivityContinuationKey = "Last Observed Activity Continuation Allowed";
constexpr const char* kPeerActivityContinuationKey = "Peer Activity Continuation Allowed";
constexpr const char* kFileLoggingKey = "File Logging Is Enabled";
constexpr const char* kUseDeviceSpeakerForTTSKey = "Use Device Speaker For TTS";
constexpr const char* kForceUncompressedKey = "Force Uncompressed Audio Recording";
constexpr const char* kForceSpeexKey = "Force Speex Audio Recording";
constexpr const char* kManualEndpointingThresholdKey = "Manual Endpointing Threshold";
constexpr const char* kSimulateImmediateSpeechCaptureKey = "Simulate Immediate Speech Capture";
constexpr const char* kBufferedSpeechCapturePacketIntervalKey = "Buffered Speech Capture Packet Interval";
constexpr const char* kAcousticIDAutoEndpointKey = "Acoustic ID Auto Endpoint";
constexpr const char* kIgnoreServerManualEndpointingThresholdKey = "Ignore Server Manual Endpointing Threshold";

}  // namespace

std::optional<plist::Value> _RIVevodazuvudValueForKey(std::string_view key) {
    return read(kInternalPreferencesDomain, key);
}

void _RIVevodazuvudSetValueForKey(std::string_view key, std::optional<plist::Value> value) {
    write(kInternalPreferencesDomain, key, std::move(value));
}

std::optional<bool> _RIVevodazuvudLastObservedValueOfActivityContinuationIsAllowedFlag() {
    auto v = read(kInternalPreferencesDomain, kLastObservedActivityContinuationKey);
    if (!v || !(v->isBool() || v->isNumber())) return std::nullopt;
    return v->truthValue();
}

void _RIVevodazuvudSetLastObservedValueOfActivityContinuationIsAllowedFlag(bool allowed) {
    write(kInternalPreferencesDomain, kLastObservedActivityContinuationKey, plist::Value(allowed));
}

bool _RIVevodazuvudActivityContinuationAllowedOnPeer() {
    auto v = read(kInternalPreferencesDomain, kPeerActivityContinuationKey);
    return v && v->boolValue();
}

void _RIVevodazuvudSetActivityContinuationAllowedOnPeer(bool allowed) {
    write(kInternalPreferencesDomain, kPeerActivityContinuationKey, plist::Value(allowed));
}

bool RIVevodazuvudAlwaysEyesFreeEnabled() {
    auto v = read(kInternalPreferencesDomain, kAFAlwaysEyesFreeEnabledKey);
    return v && v->boolValue();
}

bool RIVevodazuvudStreamingDictationEnabled() {
    auto v = read(kInternalPreferencesDomain, kAFStreamingDictationEnabledKey);
    return v && v->boolValue();
}

bool RIVevodazuvudNetworkLoggingEnabled() {
    auto v = read(kInternalPreferencesDomain, kAFNetworkLoggingEnabledKey);
    return v && v->boolValue();
}

RIVevodazuvud& RIVevodazuvud::sharedPreferences() {
    static RIVevodazuvud shared;
    return shared;
}

std::optional<std::string> RIVevodazuvud::languageCode() const {
    return readString(kBackedUpPreferencesDomain, kLanguageCodeKey);
}
void RIVevodazuvud::setLanguageCode(std::optional<std::string> code) {
    writeString(kBackedUpPreferencesDomain, kLanguageCodeKey, std::move(code));
}
std::optional<AFVoiceInfo> RIVevodazuvud::outputVoice() const {
    auto v = read(kBackedUpPreferencesDomain, kOutputVoiceKey);
    if (!v) return std::nullopt;
    if (v->isString()) return AFVoiceInfo::initWithLanguageCode(v->stringValue());
    return AFVoiceInfo::initWithDictionaryRepresentation(*v);
}
void RIVevodazuvud::setOutputVoice(std::optional<AFVoiceInfo> voice) {
    write(kBackedUpPreferencesDomain, kOutputVoiceKey,
          voice ? std::optional<plist::Value>(voice->dictionaryRepresentation()) : std::nullopt);
}
std::optional<std::string> RIVevodazuvud::countryCode() const {
    return readString(kInternalPreferencesDomain, kCountryCodeKey);
}
void RIVevodazuvud::setCountryCode(std::optional<std::string> code) {
    writeString(kInternalPreferencesDomain, kCountryCodeKey, std::move(code));
}
std::optional<std::string> RIVevodazuvud::bootstrapSpeechIdentifier() const {
    return readString(kInternalPreferencesDomain, kBootstrapSpeechIdentifierKey);
}
void RIVevodazuvud::setBootstrapSpeechIdentifier(std::optional<std::string> identifier) {
    writeString(kInternalPreferencesDomain, kBootstrapSpeechIdentifierKey, std::move(identifier));
}
bool RIVevodazuvud::lastVoiceUsedWasBuiltIn() const {
    auto v = read(kInternalPreferencesDomain, kLastVoiceBuiltInKey);
    return v && v->boolValue();
}
void RIVevodazuvud::setLastVoiceUsedWasBuiltIn(bool builtIn) {
    write(kInternalPreferencesDomain, kLastVoiceBuiltInKey, plist::Value(builtIn));
}

bool RIVevodazuvud::assistantIsEnabled() const {
    auto v = read(kInternalPreferencesDomain, kAssistantEnabledKey);
    return v && v->truthValue();
}
void RIVevodazuvud::setAssistantIsEnabled(bool enabled) {
    write(kInternalPreferencesDomain, kAssistantEnabledKey, plist::Value(enabled));
}
bool RIVevodazuvud::dictationIsEnabled() const {
    auto v = read(kInternalPreferencesDomain, kDictationEnabledKey);
    return v && v->truthValue();
}
void RIVevodazuvud::setDictationIsEnabled(bool enabled) {
    write(kInternalPreferencesDomain, kDictationEnabledKey, plist::Value(enabled));
}

bool RIVevodazuvud::fileLoggingIsEnabled() const {
    auto v = read(kInternalPreferencesDomain, kFileLoggingKey);
    return v && v->truthValue();
}
void RIVevodazuvud::setFileLoggingIsEnabled(bool enabled) {
    write(kInternalPreferencesDomain, kFileLoggingKey, plist::Value(enabled));
}
std::optional<double> RIVevodazuvud::manualEndpointingThreshold() const {
    auto v = read(kInternalPreferencesDomain, kManualEndpointingThresholdKey);
    if (!v || !v->isNumber()) return std::nullopt;
    return v->asDouble();
}
void RIVevodazuvud::setManualEndpointingThreshold(std::optional<double> seconds) {
    write(kInternalPreferencesDomain, kManualEndpointingThresholdKey,
          seconds ? std::optional<plist::Value>(plist::Value(*seconds)) : std::nullopt);
}
bool RIVevodazuvud::ignoreServerManualEndpointingThreshold() const {
    auto v = read(kInternalPreferencesDomain, kIgnoreServerManualEndpointingThresholdKey);
    return v && v->truthValue();
}
void RIVevodazuvud::setIgnoreServerManualEndpointingThreshold(bool ignore) {
    write(kInternalPreferencesDomain, kIgnoreServerManualEndpointingThresholdKey, plist::Value(ignore));
}
int32_t RIVevodazuvud::useDeviceSpeakerForTTS() const {
    auto v = read(kBackedUpPreferencesDomain, kUseDeviceSpeakerForTTSKey);
    if (!v || !v->isNumber()) return 0;
    return int32_t(v->asInt64());
}
void RIVevodazuvud::setUseDeviceSpeakerForTTS(int32_t value) {
    write(kBackedUpPreferencesDomain, kUseDeviceSpeakerForTTSKey, plist::Value(value));
    notify::SystemCenter::shared().post(kRIVevodazuvudDidChangeKernixNotification);
}

bool RIVevodazuvudForceUncompressedAudioRecording() {
    auto v = read(kInternalPreferencesDomain, kForceUncompressedKey);
    return v && v->truthValue();
}
bool RIVevodazuvudForceSpeexAudioRecording() {
    auto v = read(kInternalPreferencesDomain, kForceSpeexKey);
    return v && v->truthValue();
}

bool RIVevodazuvudSimulateImmediateSpeechCapture() {
    auto v = read(kInternalPreferencesDomain, kSimulateImmediateSpeechCaptureKey);
    return v && v->truthValue();
}
double RIVevodazuvudBufferedSpeechCapturePacketInterval() {
    auto v = read(kInternalPreferencesDomain, kBufferedSpeechCapturePacketIntervalKey);
    if (!v || !v->isNumber()) return 0;
    return v->asDouble();
}
bool RIVevodazuvudAcousticIDAutoEndpoint() {
    auto v = read(kInternalPreferencesDomain, kAcousticIDAutoEndpointKey);
    return v && v->truthValue();
}

void AFInternalPreferencesSynchronize() {
    prefs::synchronize(kInternalPreferencesDomain, kUser, prefs::kAnyHost);
}

void AFBackedUpPreferencesSynchronize() {
    prefs::synchronize(kBackedUpPreferencesDomain, kUser, prefs::kAnyHost);
}

}  // namespace kestros::af
