// Typing keys on the wearer's behalf (the keyboard commands of the element manager) and the event
// factory's tap-and-hold state as the element model asks for it.

#include <chrono>
#include <thread>

#include <kestros/accessibility/AXEventRecord.h>
#include <kestros/accessibility/AXEventServer.h>
#include <kestros/accessibility/SRThread.h>
#include <kestros/time/Clock.h>

#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/Input/SPTEventFactory.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;

namespace {

constexpr const char* kPostKeyThread = "SPTPostKey";

// Mask bits and the HID usages of their left-hand keys (GUI, Alt, Control, Shift), in the order
// they go down.
struct ModifierKey {
    uint32_t bit;
    uint16_t usage;
};
constexpr ModifierKey kModifierKeys[] = {{1, 227}, {2, 226}, {4, 224}, {8, 225}};

void postModifiers(SPTWorkspace& workspace, uint32_t mask, bool down) {
    if (mask == 0) return;
    uint32_t pressed = 0;
    uint32_t released = 0;
    for (const auto& key : kModifierKeys) {
        if ((mask & key.bit) == 0) continue;
        uint32_t state;
        if (down) {
            pressed |= key.bit;
            state = pressed;
        } else {
            released |= key.bit;
            state = mask & ~released;
        }
        workspace.postKeyboardEventWithKeyCode(key.usage, std::string(), std::string(), state, down);
    }
}

}  // namespace

void SPTWorkspace::postKeyboardEventWithCharacters(const std::optional<std::string>& characters,
                                                   const std::optional<std::string>& originalCharacters,
                                                   uint32_t modifiers, uint16_t keyCode) {
    if (!characters || !originalCharacters) return;
    std::weak_ptr<SPTWorkspace> weak = weak_from_this();
    ax::SRThreadKeys::performWithThreadKey(
        kPostKeyThread, [weak, chars = *characters, original = *originalCharacters, modifiers, keyCode] {
            auto self = weak.lock();
            if (!self) return;
            postModifiers(*self, modifiers, true);
            self->postKeyboardEventWithKeyCode(keyCode, chars, original, modifiers, true);
            self->postKeyboardEventWithKeyCode(keyCode, chars, original, modifiers, false);
            postModifiers(*self, modifiers, false);
        });
}

void SPTWorkspace::postKeyboardEventWithKeyCode(uint16_t keyCode, const std::string& characters,
                                                const std::string& originalCharacters, uint32_t modifierState,
                                                bool isKeyDown) {
    ax::AXKeyInfo info;
    info.keyCode = keyCode;
    info.modifierState = modifierState;
    info.keyDown = isKeyDown;
    info.unmodifiedInput = originalCharacters;
    info.modifiedInput = characters;
    auto record = ax::AXEventRecord::key(isKeyDown ? ax::kAXEventTypeKeyDown : ax::kAXEventTypeKeyUp, info,
                                         kestros::time::ticks());
    const auto block = ax::keyboardHIDAttributeBlock();
    record.hidAttributes.assign(block.begin(), block.end());
    // The event server stamps the record with this process's identifier and keeps it on record.
    ax::AXEventServer::shared().postKeyEvent(record);
    handleKeyboardKeyEvent(record, 1);
    setLastKeyboardKeyPress(kestros::time::absoluteTime());
    isPostingKeyboardEvents_ = true;
    // Paces the keys as a keyboard would send them.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool SPTWorkspace::tapAndHoldMode() const {
    auto factory = eventFactory();
    return factory && factory->tapAndHoldMode();
}

void SPTWorkspace::cancelTapAndHoldMode() {
    if (auto factory = eventFactory()) factory->cancelTapAndHoldMode();
}

}  // namespace spokeltouch
