/*
 * Wraps one keyboard record and answers questions about it. Records normally enter through
 * create(), which may fill in missing characters from a small key table before it builds the
 * object; the constructor, which copy() also uses, takes a record as it stands. The down and up
 * flags are worked out from the record's type at construction and are separate state from then on,
 * so replacing the record leaves them alone and setting them leaves the record alone. Readers of
 * the record's optional key part give 0 or an empty string when it is absent.
 */
#include "SpokelTouch/Input/SPTKeyInfo.h"

#include <cstdio>

#include "kestros/accessibility/AXPreferences.h"
#include "SpokelTouch/Core/SPTWorkspace.h"

namespace spokeltouch {

using kestros::accessibility::AXEventRecord;
using kestros::accessibility::AXKeyInfo;

namespace {

// The characters of a keyboard usage on the plain (US) key map: what the platform's key map gives
// a record that arrives without them. Keys without characters give "".
std::string charactersForKeyCode(uint32_t code, bool shifted) {
    // Letters have consecutive usages, so the offset from 4 picks the letter: 4 gives "a", 29
    // gives "z", or "A" and "Z" when shifted.
    if (code >= 4 && code <= 29) {
        char c = static_cast<char>((shifted ? 'A' : 'a') + (code - 4));
        return std::string(1, c);
    }
    static const char kDigits[] = "1234567890";
    static const char kShiftedDigits[] = "!@#$%^&*()";
    // The digit usages run 1 to 9 and then 0, which is why both tables end with the zero key: code
    // 39 is index 9, "0" plain and ")" shifted.
    if (code >= 30 && code <= 39) return std::string(1, (shifted ? kShiftedDigits : kDigits)[code - 30]);
    switch (code) {
        case 40: return "\r";
        case 41: return "\x1b";
        case 42: return "\x7f";
        case 43: return "\t";
        case 44: return " ";
        case 45: return shifted ? "_" : "-";
        case 46: return shifted ? "+" : "=";
        case 47: return shifted ? "{" : "[";
        case 48: return shifted ? "}" : "]";
        case 49: return shifted ? "|" : "\\";
        case 51: return shifted ? ":" : ";";
        case 52: return shifted ? "\"" : "'";
        case 53: return shifted ? "~" : "`";
        case 54: return shifted ? "<" : ",";
        case 55: return shifted ? ">" : ".";
        case 56: return shifted ? "?" : "/";
        default: return {};
    }
}

// The workspace holds the mode the process was started in (-x sets only its flag); the
// preference domain answers only before the workspace exists.
bool inspectorModeOn() {
    if (auto ws = SPTWorkspace::sharedWorkspace()) return ws->inspectorModeEnabled();
    return kestros::accessibility::AXPreferences::inspectorModeEnabled();
}

}  // namespace

// The argument is const, so characters are filled in on a local copy, which is then moved into the
// new object.
std::shared_ptr<SPTKeyInfo> SPTKeyInfo::create(const std::optional<AXEventRecord>& record) {
    if (!record) return nullptr;
    AXEventRecord r = *record;
    // A record without its characters gets them from the key map, except in inspector mode,
    // where no key map is loaded.
    if (r.keyInfo && r.keyInfo->modifiedInput.empty() && !inspectorModeOn()) {
        bool shifted = (r.keyInfo->modifierState & (kSPTKeyModifierShift | kSPTKeyModifierCapsLockOn)) != 0;
        r.keyInfo->modifiedInput = charactersForKeyCode(r.keyInfo->keyCode, shifted);
        // Plain input that came with the record is kept. With neither given, key code 4 and the
        // shift bit (8) yield "A" as modified and "a" as unmodified input.
        if (r.keyInfo->unmodifiedInput.empty()) r.keyInfo->unmodifiedInput = charactersForKeyCode(r.keyInfo->keyCode, false);
    }
    return std::make_shared<SPTKeyInfo>(std::move(r));
}

// The flags read record_, not the parameter, which has been moved from by then; this relies on
// record_ being declared before them in the class. A type other than key down or key up leaves
// both false.
SPTKeyInfo::SPTKeyInfo(AXEventRecord record)
    : record_(std::move(record)),
      keyDown_(record_.type == kSPTKeyEventTypeKeyDown),
      keyUp_(record_.type == kSPTKeyEventTypeKeyUp) {}

std::shared_ptr<SPTKeyInfo> SPTKeyInfo::copy() const {
    // The constructor derives the flags from the type again, so they are assigned afterwards to
    // keep values changed through the setters.
    auto c = std::make_shared<SPTKeyInfo>(record_.copy());
    c->keyDown_ = keyDown_;
    c->keyUp_ = keyUp_;
    c->changedModifiers_ = changedModifiers_;
    return c;
}

uint32_t SPTKeyInfo::modifierState() const { return record_.keyInfo ? record_.keyInfo->modifierState : 0; }

std::string SPTKeyInfo::characters() const { return record_.keyInfo ? record_.keyInfo->modifiedInput : std::string(); }

std::string SPTKeyInfo::originalCharacters() const {
    return record_.keyInfo ? record_.keyInfo->unmodifiedInput : std::string();
}

uint32_t SPTKeyInfo::keyCode() const { return record_.keyInfo ? record_.keyInfo->keyCode : 0; }

// Makes an empty key part if there is none. The code is cut to 16 bits, so 65540 is stored as 4,
// and characters already held are not worked out again.
void SPTKeyInfo::setKeyCode(uint32_t code) {
    if (!record_.keyInfo) record_.keyInfo = AXKeyInfo{};
    record_.keyInfo->keyCode = static_cast<uint16_t>(code);
}

bool SPTKeyInfo::isMediaKey() const { return record_.type == kSPTKeyEventTypeSystemDefined; }

uint32_t SPTKeyInfo::mediaKeyCode() const { return isMediaKey() ? static_cast<uint32_t>(record_.subtype) : 0; }

std::string SPTKeyInfo::description() const {
    // The kind follows the record's type, not the settable down and up flags.
    const char* kind = record_.type == kSPTKeyEventTypeKeyDown ? "Key down"
                       : record_.type == kSPTKeyEventTypeKeyUp ? "Key up"
                                                               : "Flags changed";
    // Just the numbers go through the fixed buffer; the characters, whose length is not bounded
    // here, are joined as strings.
    char tail[160];
    std::snprintf(tail, sizeof tail, "), flags: %d, shift: %d, control: %d, option: %d, command: %d",
                  static_cast<int>(modifierState()), isShiftKeyPressed() ? 1 : 0, isControlKeyPressed() ? 1 : 0,
                  isOptionKeyPressed() ? 1 : 0, isCommandKeyPressed() ? 1 : 0);
    return std::string(kind) + ": code: " + std::to_string(keyCode()) + " (MODIFIED: " + characters() +
           " : UNMODIFIED: " + originalCharacters() + tail;
}

}  // namespace spokeltouch
