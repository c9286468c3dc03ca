#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kestros/accessibility/AXEventRecord.h"

namespace spokeltouch {

// Modifier state bits of a key record.
enum SPTKeyModifier : uint32_t {
    kSPTKeyModifierCommand = 1,
    kSPTKeyModifierOption = 2,
    kSPTKeyModifierControl = 4,
    kSPTKeyModifierShift = 8,
    kSPTKeyModifierCapsLockOn = 16,
};

// Keyboard usages (HID keyboard page) the screen reader looks at.
enum SPTKeyCode : uint32_t {
    kSPTKeyCodeEscape = 41,
    kSPTKeyCodeCapsLock = 57,
    kSPTKeyCodeRightArrow = 79,
    kSPTKeyCodeLeftArrow = 80,
    kSPTKeyCodeDownArrow = 81,
    kSPTKeyCodeUpArrow = 82,
};

// Record types a key record is told apart by; any other type is a modifier change.
inline constexpr int32_t kSPTKeyEventTypeKeyDown = 10;
inline constexpr int32_t kSPTKeyEventTypeKeyUp = 11;
inline constexpr int32_t kSPTKeyEventTypeSystemDefined = 1023;  // a media key

// The screen reader's record of one keyboard event (a key down or up, a modifier change or a media
// key). The workspace makes one for the media keys it takes; help mode and the element manager
// read it from a key event.
class SPTKeyInfo {
public:
    // initWithEventRepresentation: nullptr when there is no record.
    static std::shared_ptr<SPTKeyInfo> create(const std::optional<kestros::accessibility::AXEventRecord>& record);
    explicit SPTKeyInfo(kestros::accessibility::AXEventRecord record);
    // copyWithZone: keeps keyDown, keyUp and changedModifiers; modifiersChanged starts false.
    std::shared_ptr<SPTKeyInfo> copy() const;

    const kestros::accessibility::AXEventRecord& eventRecord() const { return record_; }
    void setEventRecord(kestros::accessibility::AXEventRecord record) { record_ = std::move(record); }

    uint32_t modifierState() const;
    std::string characters() const;          // the input with modifiers applied
    std::string originalCharacters() const;  // the plain input
    uint32_t keyCode() const;
    void setKeyCode(uint32_t code);
    bool isMediaKey() const;
    uint32_t mediaKeyCode() const;           // the subtype of a media key, else 0
    bool isBrightnessKey() const { return false; }  // no brightness keys on this device

    bool isCommandKeyPressed() const { return (modifierState() & kSPTKeyModifierCommand) != 0; }
    bool isOptionKeyPressed() const { return (modifierState() & kSPTKeyModifierOption) != 0; }
    bool isControlKeyPressed() const { return (modifierState() & kSPTKeyModifierControl) != 0; }
    bool isShiftKeyPressed() const { return (modifierState() & kSPTKeyModifierShift) != 0; }
    bool isCapsLockKeyToggledOn() const { return (modifierState() & kSPTKeyModifierCapsLockOn) != 0; }
    bool isCapsLockKeyDown() const { return keyCode() == kSPTKeyCodeCapsLock && keyDown_; }
    bool isCapsLockKeyUp() const { return keyCode() == kSPTKeyCodeCapsLock && keyUp_; }
    bool isArrowKey() const { return keyCode() >= kSPTKeyCodeRightArrow && keyCode() <= kSPTKeyCodeUpArrow; }
    bool isEscapeKey() const { return keyCode() == kSPTKeyCodeEscape; }

    bool keyDown() const { return keyDown_; }
    void setKeyDown(bool b) { keyDown_ = b; }
    bool keyUp() const { return keyUp_; }
    void setKeyUp(bool b) { keyUp_ = b; }
    bool modifiersChanged() const { return modifiersChanged_; }
    void setModifiersChanged(bool b) { modifiersChanged_ = b; }
    uint32_t changedModifiers() const { return changedModifiers_; }
    void setChangedModifiers(uint32_t m) { changedModifiers_ = m; }

    // "%@: code: %u (MODIFIED: %@ : UNMODIFIED: %@), flags: %d, shift: %d, control: %d, option: %d, command: %d"
    std::string description() const;

private:
    kestros::accessibility::AXEventRecord record_;
    bool keyDown_ = false;
    bool keyUp_ = false;
    bool modifiersChanged_ = false;
    uint32_t changedModifiers_ = 0;
};

// The hardware keyboard manager. There is no hardware keyboard handling on this device: the
// manager is never made, keyboardManager() answers nullptr, and whatever callers ask of the
// absent manager answers false or none without effect (see SPTKeyboardManagerAbsent below).
class SPTKeyboardManager {
public:
    static std::shared_ptr<SPTKeyboardManager> keyboardManager() { return nullptr; }
};

// The fixed answers of the absent keyboard managers, for callers that would ask one.
namespace SPTKeyboardManagerAbsent {
inline std::shared_ptr<SPTKeyInfo> keyDownInfo() { return nullptr; }
inline std::shared_ptr<SPTKeyInfo> threadSafeKeyDownInfo() { return nullptr; }
inline std::string singleLetterCommandForKeyInfo(const SPTKeyInfo&) { return {}; }
inline bool isQuickNavOn() { return false; }
inline bool modifierKeyLockEnabled() { return false; }
inline bool captureModeEnabled() { return false; }
// The event factory's direct-interaction keyboard manager is absent too.
inline bool directInteractionTypingMode() { return false; }
inline bool directInteractionGestureMode() { return false; }
}  // namespace SPTKeyboardManagerAbsent

}  // namespace spokeltouch
