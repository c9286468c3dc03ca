#pragma once

// The rotor: the dial of modes the wearer turns to choose what an up or down gesture moves by or
// adjusts. SPTRotor keeps an ordered list of rotor types and the current one, turns through the
// list with wrap-around, names the current type in speech and on screen, saves it in the
// preferences and announces every change on the main thread. SPTElementRotor is the element
// manager's rotor (its list is rebuilt for each focused element); SPTSpeechRotor the rotor of
// speech settings.
//
// Rotor state is used on the element-manager thread; a mutex guards it anyway because the
// workspace reads the current names from the main thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace spokeltouch {

class SPTElement;
class SPTElementManagerBase;
class SPTOutputRequest;

using SPTRotorType = int32_t;

// The rotor types that have a name (and a few that are tested by number).
enum : SPTRotorType {
    kSPTRotorTypeNone = 0,
    kSPTRotorTypeAdjust = 1,
    kSPTRotorTypeAutofill = 2,
    kSPTRotorTypeCharacter = 3,
    kSPTRotorTypeWord = 4,
    kSPTRotorTypeLine = 5,
    kSPTRotorTypeTextSelection = 6,
    kSPTRotorTypeVerticalNavigation = 7,
    kSPTRotorTypeHeader = 8,
    kSPTRotorTypeLink = 9,
    kSPTRotorTypeFormElement = 10,
    kSPTRotorTypeTable = 11,
    kSPTRotorTypeList = 12,
    kSPTRotorTypeVisitedLink = 13,
    kSPTRotorTypeNonVisitedLink = 14,
    kSPTRotorTypeImage = 15,
    kSPTRotorTypeStaticText = 16,
    kSPTRotorTypeTextOperation = 17,
    kSPTRotorTypeZoom = 18,
    kSPTRotorTypeTypingMode = 19,
    kSPTRotorTypeLanguages = 20,
    kSPTRotorTypeLandmark = 21,
    kSPTRotorTypeButton = 22,
    kSPTRotorTypeTextField = 23,
    kSPTRotorTypeInternalLink = 24,
    kSPTRotorTypeTableRow = 25,
    kSPTRotorTypeContainer = 26,
    kSPTRotorTypeSearchResults = 27,
    kSPTRotorTypeSearchField = 28,
    kSPTRotorTypeExplorationMode = 29,
    kSPTRotorTypeSameItem = 30,
    kSPTRotorTypeAllItems = 31,
    kSPTRotorTypeHeaderLevel1 = 32,  // 32-37: heading levels 1-6, no name
    kSPTRotorTypeHeaderLevel6 = 37,
    kSPTRotorTypeCustom = 38,
    kSPTRotorTypeCustomActions = 39,
    kSPTRotorTypeMathGranularity1 = 40,
    kSPTRotorTypeMathGranularity4 = 43,
    kSPTRotorTypeHints = 44,
    kSPTRotorTypeHandwriting = 45,
    kSPTRotorTypeBrailleGesture = 46,
    kSPTRotorTypeTrackingDetail = 47,
    kSPTRotorTypeVolume = 48,
    kSPTRotorTypeRate = 49,
    kSPTRotorTypeTypingEcho = 50,
    kSPTRotorTypePhonetics = 51,
    kSPTRotorTypeUsePitch = 52,
    kSPTRotorTypePunctuation = 53,
    kSPTRotorTypeSounds = 54,
    kSPTRotorTypeAudioDucking = 55,
    kSPTRotorTypeAudioDestination = 56,
    kSPTRotorTypeNavigationDirection = 57,
    kSPTRotorTypeTVNavigation = 58,
    kSPTRotorTypeTVExplorerElements = 59,
    kSPTRotorTypeTVSpeakNonFocusable = 60,
    kSPTRotorTypeTVSilenceAnnouncements = 61,
};

// The preference key of the element rotor's current type.
inline constexpr const char* kSPTRotorTypePreferenceKey = "CurrentRotorTypeSimple";
// The speech rotor's own: under the element rotor's key, a speech-rotor turn would bring the
// element rotor up on a speech setting at the next start, so that a flick changed the volume.
inline constexpr const char* kSPTSpeechRotorTypePreferenceKey = "CurrentSpeechRotorTypeSimple";
// The key an element-rotor settings item gets for its rotor type.
inline constexpr const char* kSPTRotorTypeItemKey = "SPTRotorType";
// The settings item's identifier key.
inline constexpr const char* kSPTRotorItemKey = "RotorItem";
inline constexpr const char* kSPTWebRotorItemQueueLabel = "spt-web-rotor-item-access-queue";
// The change notification (also in SPTDisplayManager.h, which listens for it).
inline constexpr const char* kSPTRotorDidChangeNotification = "SPTRotorChangedNotification";
inline constexpr const char* kSPTRotorDidChangeOldRotorKey = "kSPTRotorChangedNotificationOldRotor";
inline constexpr const char* kSPTRotorDidChangeNewRotorKey = "kSPTRotorChangedNotificationNewRotor";

bool SPTRotorTypeIsTextUnit(SPTRotorType type);          // 3, 4, 5
bool SPTRotorTypeIsMathGranularity(SPTRotorType type);   // 40-43
// 45, 46 (the display manager, which hides the cursor for them, defines it).
bool SPTRotorTypeIsTextInputMode(int32_t rotorType);
// The strings-table key of a type's name ("search.rotor.word" ...); none for 0, 32-38 and > 61
// (38 is named by its custom rotor title instead).
std::optional<std::string> SPTRotorTypeNameKey(SPTRotorType type);

class SPTRotor : public std::enable_shared_from_this<SPTRotor> {
public:
    SPTRotor();
    virtual ~SPTRotor();

    SPTRotor(const SPTRotor&) = delete;
    SPTRotor& operator=(const SPTRotor&) = delete;

    const std::string& typeKey() const { return typeKey_; }

    int32_t rotorCount() const;
    // Index of the current type in the list; -1 when it is not there.
    int32_t rotorIndex() const;
    int32_t indexOfRotorItem(SPTRotorType type) const;

    SPTRotorType currentRotorType() const;
    // The last current type that was a text unit (3, 4 or 5); 0 until there was one.
    SPTRotorType currentSelectionRotorType() const;
    int32_t customRotorIndex() const;

    // Nothing for the current type; else posts the change on main (after this turn), stores it,
    // saves it under typeKey and gives it to the workspace.
    void setCurrentRotorType(SPTRotorType type);

    // Turn forwards / backwards. didWrap (may be null) is set only when the turn really moved
    // through the list (see the cpp for the cases that leave it untouched).
    void increment(bool* didWrap);
    void decrement(bool* didWrap);

    // The custom rotor title while on 38 (index clamped), else the type's name.
    std::optional<std::string> currentRotorString();
    std::optional<std::string> currentVisualRotorString();
    // Type 6 only: "rotor.text.selection.hint".
    std::optional<std::string> currentRotorHint() const;
    // Speaks the current name (and the hint after 0.8 s when hints are on); braille type 2. The
    // request leaves through the output gate when one is set.
    void speakRotorType();
    // The element manager's output gate (its sendRequest: it drops output while dictation listens
    // and marks what is said over a secure field). Without one, requests are sent as they are.
    void setOutputGate(std::weak_ptr<SPTElementManagerBase> gate);

    // The list as an ascending set, and replacing it from one (ascending order).
    std::set<SPTRotorType> rotorItems() const;
    void setRotorItems(const std::set<SPTRotorType>& items);
    // The list in its own order.
    std::vector<SPTRotorType> currentRotors() const;
    void setCurrentRotors(std::vector<SPTRotorType> rotors);

    std::vector<std::string> customRotorTitles() const;
    void setCustomRotorTitles(std::vector<std::string> titles);
    // The focused element's custom actions (dictionaries with "CustomActionName").
    std::vector<kestros::plist::Value> customRotorActions() const;
    void setCustomRotorActions(std::vector<kestros::plist::Value> actions);

    // The type of an accessibility settings rotor item identifier ("header", "speaking rate" ...),
    // none when the identifier is not one of the 33 known.
    static std::optional<SPTRotorType> rotorTypeForPreferenceString(std::string_view identifier);
    // The localized name; with visual, the key + ".visual" first when the table has it.
    static std::optional<std::string> stringForRotorType(SPTRotorType type, bool visual);

protected:
    void moveRotor(bool forward, bool* didWrap);
    void saveCurrentType(SPTRotorType type);
    void sendThroughGate(const std::shared_ptr<SPTOutputRequest>& request);

    mutable std::recursive_mutex mutex_;
    std::string typeKey_;
    std::vector<SPTRotorType> currentRotors_;
    SPTRotorType currentRotorType_ = 0;
    SPTRotorType currentSelectionRotorType_ = 0;
    int32_t customRotorIndex_ = 0;
    std::vector<std::string> customRotorTitles_;
    std::vector<kestros::plist::Value> customRotorActions_;
    std::weak_ptr<SPTElementManagerBase> outputGate_;
};

// The element manager's rotor. Created through create() (the settings listener holds it weakly).
class SPTElementRotor : public SPTRotor {
public:
    static std::shared_ptr<SPTElementRotor> create();
    ~SPTElementRotor() override;

    // Rebuilds the list for the focused element: 1 when adjustable, 39 when it has a named custom
    // action; the current type stays when the list is unchanged, else becomes its first (39 when
    // empty).
    void peltoUpdateRotorForElement(const std::shared_ptr<SPTElement>& element);
    // The flag has no effect on this device.
    void updateRotorForElement(const std::shared_ptr<SPTElement>& element, bool shouldPreserveRotorNavigation);

    bool showsWebSearchResults() const { return showsWebSearchResults_.load(); }
    void setShowsWebSearchResults(bool shows) { showsWebSearchResults_ = shows; }
    // Never set in this system.
    SPTRotorType temporaryRotorTypeNeedingPromotion() const { return temporaryRotorTypeNeedingPromotion_; }

    // Re-reads the settings rotor items (the settings listener calls it).
    void updateWebRotorItems();
    // The settings items, each with "SPTRotorType" when its identifier has a type.
    std::vector<kestros::plist::Value> currentEnabledWebRotorItems() const;
    // The type of the first item that is not a text input mode (an item without type counts 0).
    SPTRotorType firstNonGesturedTextInputRotorTypeWithFallback(SPTRotorType fallback) const;

private:
    SPTElementRotor();
    void start();

    kestros::dispatch::QueuePtr enabledWebRotorItemsQueue_;
    std::vector<kestros::plist::Value> enabledWebRotorItems_;  // only on the queue
    std::atomic<bool> showsWebSearchResults_{false};
    SPTRotorType temporaryRotorTypeNeedingPromotion_ = 0;
};

// The speech settings rotor: 48, 49, 53, 50, 54, 51, 52, 55, and 56 when an external audio route
// is selected at creation.
class SPTSpeechRotor : public SPTRotor {
public:
    static std::shared_ptr<SPTSpeechRotor> create();
    SPTSpeechRotor();
};

}  // namespace spokeltouch
