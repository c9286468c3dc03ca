#pragma once

// What a client asks the assistant to do when it does not speak: typed text, a direct action,
// hand-over data from another device, a corrected utterance, or (with a notify state) a request
// that the paired device started. The daemon turns it into the ACE command that starts the request.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace kestros::root {
class UniqueFd;
}

namespace kestros::af {

struct AFRequestInfo {
    std::optional<std::string> text;
    std::optional<plist::Value> directAction;
    std::optional<std::vector<uint8_t>> relavoRequestData;
    std::optional<std::string> relavoURLString;
    std::optional<std::string> correctedSpeech;
    std::optional<plist::Value> correctedSpeechContext;
    std::optional<int64_t> notifyState;
};

// Keys of a corrected utterance's context.
inline constexpr const char* AFCorrectionContextInteractionIdKey = "interactionId";
inline constexpr const char* AFCorrectionContextSessionIdKey = "sessionId";

// Names the fields that are set, never their values (they hold what the user typed or said).
inline std::string AFRequestInfoDescription(const AFRequestInfo& info) {
    std::string out = "<AFRequestInfo";
    if (info.text) out += " text";
    if (info.directAction) out += " directAction";
    if (info.relavoRequestData) out += " relavoRequestData";
    if (info.relavoURLString) out += " relavoURLString";
    if (info.correctedSpeech) out += " correctedSpeech";
    if (info.correctedSpeechContext) out += " correctedSpeechContext";
    if (info.notifyState) out += " notifyState=" + std::to_string(*info.notifyState);
    return out + ">";
}

// The speech event a request was started by.
inline constexpr int64_t kAFSpeechEventButton = 1;

// How a speech request is started; only the fields that callers set so far.
struct AFSpeechRequestOptions {
    int64_t activationEvent = 0;
    // The audio file the client asked to have written; 0 for none.
    int32_t audioFileType = 0;

    static AFSpeechRequestOptions initWithActivationEvent(int64_t event) {
        AFSpeechRequestOptions o;
        o.activationEvent = event;
        return o;
    }

    bool isEyesFree = false;
    bool useStreamingDictation = false;
    bool isInitialBringUp = false;
    std::optional<plist::Value> voiceTriggerEventInfo;
    // When the button went down, on the speech recorder's clock (seconds); 0 unknown.
    double homeButtonDownEventTime = 0;
    // From the start tone to the button release (seconds); none when the button was not held.
    std::optional<double> homeButtonUpFromBeep;
    // The client gives up the audio session once the recording is over.
    bool releaseAudioSessionOnRecordingCompletion = false;
    // Capture stops by itself at the end of speech.
    bool useAutomaticEndpointing = true;
    // When the activation happened (system uptime, seconds) and the Bluetooth device that
    // activated it, if one did.
    double activationEventTime = 0;
    std::optional<std::string> btDeviceAddress;
    // When the start alert was expected to follow the activation (system uptime, seconds).
    double expectedActivationEventTime = 0;
    bool acousticIdEnabled = false;
    // Where the client wants its audio file written; none lets the daemon choose.
    std::shared_ptr<root::UniqueFd> audioFileHandle;
    // The server command a pronunciation request answers; none for a request of its own.
    std::optional<std::string> serverCommandId;
};

}  // namespace kestros::af
