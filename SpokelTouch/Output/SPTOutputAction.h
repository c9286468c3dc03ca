#pragma once

// One item of an output request: a piece of text to speak, a sound file to play, a text to show or a
// text to braille, with the per-action options (variants) that the components read.
//
// Strings are UTF-8. Ranges handed along the output path (spoken ranges, literal ranges, braille line
// ranges) count UTF-16 code units of the action's string, as the synthesizer and the attributed strings
// of applications count them.

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace spokeltouch {

class SPTOutputRequest;

// An index or a range start that was not found (with length 0).
inline constexpr uint64_t kSPTOutputNotFound = 0x7FFFFFFF;

struct SPTOutputRange {
    uint64_t location = kSPTOutputNotFound;
    uint64_t length = 0;
    bool operator==(const SPTOutputRange&) const = default;
};

// A set of indexes kept as sorted, non-overlapping ranges (the literal-ranges variant).
using SPTOutputIndexSet = std::vector<SPTOutputRange>;

// Component types; the same numbers index the output manager's component map.
enum SPTOutputComponentType : int32_t {
    SPTOutputComponentSpeech = 0,
    SPTOutputComponentSound = 1,
    SPTOutputComponentTextDisplay = 2,  // no component is registered for it; runners pass it over
    SPTOutputComponentBraille = 3,
};

// Synchronization bits: how the runner schedules the action.
enum SPTOutputSync : int32_t {
    SPTOutputSyncDispatchAtStart = 1,   // dispatched in the first pass, before the ordered pass
    SPTOutputSyncWaitForCompletion = 2,  // the runner waits for the completion notice
};

// Output action variants. Values, by convention of every setter and reader:
//   "true" flags           bool
//   int numbers            int64_t
//   float numbers/seconds  double
//   language codes         std::string (the empty string: no specific language)
//   range                  SPTOutputRange
//   index set              SPTOutputIndexSet
//   objects                std::shared_ptr<T> of the setter's type (delegates, elements)
enum SPTOutputVariant : int32_t {
    SPTOutputVariantTextDisplayDirection = 11,
    SPTOutputVariantSoundDelegate = 12,  // std::shared_ptr<SPTSoundDelegate> (told sound:didFinishPlaying:)
    SPTOutputVariantLanguage = 15,
    SPTOutputVariantOverrideLanguage = 16,
    SPTOutputVariantSpokenLanguage = 17,
    SPTOutputVariantRangeObserver = 18,
    SPTOutputVariantCannotBeInterrupted = 23,
    SPTOutputVariantSpeakWhenMuted = 25,
    SPTOutputVariantWebContent = 26,  // true on every action of a web element's description
    SPTOutputVariantLongContent = 27,
    SPTOutputVariantLiteralText = 28,
    SPTOutputVariantLiteralRanges = 29,
    SPTOutputVariantPunctuationLevel = 30,  // int: 1 none, 3 all
    SPTOutputVariantSpeakDigits = 31,
    SPTOutputVariantPitch = 32,  // double, pitch multiplier
    SPTOutputVariantBrailleType = 34,
    SPTOutputVariantBrailleLineRange = 35,
    SPTOutputVariantBrailleAlertTimeout = 36,
    SPTOutputVariantElementValue = 37,  // the element model's; no component reads it
    SPTOutputVariantPauseDuration = 38,
    SPTOutputVariantRate = 39,
    SPTOutputVariantScreenDimmed = 40,
    SPTOutputVariantAlternateInterpretation = 41,
    SPTOutputVariantPhoneNumber = 42,
    SPTOutputVariantClockTime = 43,
    SPTOutputVariantNumber = 44,
    SPTOutputVariantDurationHourMinute = 45,
    SPTOutputVariantDurationMinuteSecond = 46,
    SPTOutputVariantDate = 47,
    SPTOutputVariantTextEcho = 48,
    SPTOutputVariantSecure = 49,
    SPTOutputVariantLink = 50,
    SPTOutputVariantHeader = 51,
    SPTOutputVariantPhoneContext = 52,
    SPTOutputVariantMathEquation = 53,
    SPTOutputVariantLongContentValue = 54,
    SPTOutputVariantDurationHourMinuteSecond = 55,
    SPTOutputVariantAssistantString = 56,
    SPTOutputVariantReadAllContinuation = 58,
    SPTOutputVariantPhoneticText = 59,
    SPTOutputVariantIgnoreLeadingCommas = 60,
    SPTOutputVariantValueElement = 61,
    SPTOutputVariantTouchTypingEcho = 62,
    SPTOutputVariantPronunciationHelp = 63,
};

using SPTOutputVariantMap = std::map<int32_t, std::any>;

// Reference-counted (always held by shared_ptr). The fields are guarded by a lock of the action
// because the runner's thread rewrites the string while other threads (inspection) read it.
class SPTOutputAction : public std::enable_shared_from_this<SPTOutputAction> {
public:
    SPTOutputAction();  // an empty action of component 0; use the makers below

    static std::shared_ptr<SPTOutputAction> initWithString(const std::string& string);
    static std::shared_ptr<SPTOutputAction> initWithSoundPath(const std::string& soundPath);
    static std::shared_ptr<SPTOutputAction> initWithTextDisplay(const std::string& string);

    // 64 random bits, the first 32-bit draw the high half.
    static uint64_t newOutputActionID();

    // Copies the strings and variants, keeps identifier, synchronization and component; not the
    // dispatched and divided flags or the request link.
    std::shared_ptr<SPTOutputAction> copy() const;

    bool hasSameOutputAs(const SPTOutputAction& other) const;  // equal strings

    // An empty value is ignored.
    void setObject(std::any object, int32_t variant);
    std::any objectForVariant(int32_t variant) const;  // empty when absent
    void removeObjectForVariant(int32_t variant);
    SPTOutputVariantMap outputVariants() const;
    bool hasVariant(int32_t variant) const;
    // Typed reads of a variant (see the value conventions above); bools, ints and doubles convert.
    bool boolForVariant(int32_t variant) const;  // false when absent or not a number
    std::optional<double> numberForVariant(int32_t variant) const;
    std::optional<std::string> stringForVariant(int32_t variant) const;

    std::string string() const;
    void setString(const std::string& string);
    std::string soundPath() const;
    void setSoundPath(const std::string& path);
    std::string originalString() const;
    int32_t component() const;
    void setComponent(int32_t component);
    int32_t synchronization() const;
    void setSynchronization(int32_t synchronization);
    bool hasBeenDispatched() const;
    void setHasBeenDispatched(bool dispatched);
    bool wasDivided() const;
    void setWasDivided(bool divided);
    // The request that holds the action (not owned); empty once unlinked.
    std::shared_ptr<SPTOutputRequest> outputRequest() const;
    void setOutputRequest(const std::shared_ptr<SPTOutputRequest>& request);
    uint64_t outputActionID() const;

    // "[SPTOutputAction:%p] [_component: %d] String: %@, Sound: %@, variants: %@"
    std::string description() const;

private:
    mutable std::mutex lock_;
    std::string string_;
    std::string originalString_;
    std::string soundPath_;
    int32_t component_ = SPTOutputComponentSpeech;
    bool hasBeenDispatched_ = false;
    int32_t synchronization_ = 0;
    std::optional<SPTOutputVariantMap> variants_;
    bool wasDivided_ = false;
    uint64_t outputActionID_ = 0;
    std::weak_ptr<SPTOutputRequest> outputRequest_;
};

using SPTOutputActionPtr = std::shared_ptr<SPTOutputAction>;

}  // namespace spokeltouch
