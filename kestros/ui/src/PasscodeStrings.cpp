#include "kestros/ui/PasscodeStrings.h"

#include <mutex>

#include "kestros/ui/PasscodeServices.h"

namespace kestros::ui {

namespace {

const std::map<std::string, std::string>& builtIn() {
    static const std::map<std::string, std::string> table = {
        {"PASSCODE_LOCKOUT_TITLE", "Locked Out"},
        {"PASSCODE_LOCKOUT_TRY_AGAIN_BEFORE", "Try again in"},
        {"PASSCODE_LOCKOUT_TRY_AGAIN_AFTER", ""},
        {"PASSCODE_LOCKOUT_TIME_MINUTE_1", "%@ minute"},
        {"PASSCODE_LOCKOUT_TIME_MINUTES", "%@ min"},
        {"PASSCODE_LOCKOUT_INDEFINITE", "Too many wrong passcodes. Unlock from the paired phone."},
        {"UNLOCK_REQUIREMENT_TEXT", "A profile on this %@ needs it to unlock with the paired phone."},
        {"UNLOCK_REQUIREMENT_TEXT_NO_PASSCODE", "A profile on this %@ needs a passcode that unlocks with the paired phone."},
        {"PASSCODE_REQUIREMENT_MESSAGE", "A profile on this %@ needs a new passcode."},
        {"UNLOCK_REQUIREMENT_BUTTON_TITLE", "Continue"},
        {"PASSCODE_REQUIREMENT_BUTTON_TITLE", "Set Passcode"},
        {"UNLOCK_REQUIREMENT_UNLOCK_COMPANION_TEXT", "Unlock the paired phone to continue."},
        {"UNLOCK_PROMPT_TITLE", "Locked"},
        {"UNLOCK_PROMPT", "Unlock the paired phone to unlock this device."},
        {"UNLOCK_PROMPT_OFF_WRIST", "Put the device on your wrist, then unlock the paired phone."},
        {"UNLOCK_PROMPT_AIRPLANE_INSTRUCTIONS_TEXT", "Turn off airplane mode to unlock from the phone."},
        {"UNLOCK_PROMPT_AIRPLANE_STATUS_TEXT", "Airplane mode is on"},
    };
    return table;
}

std::mutex gMutex;
std::map<std::string, std::string> gOverride;

}  // namespace

std::string passcodeLocalizedString(std::string_view key) {
    std::lock_guard l(gMutex);
    const auto& table = gOverride.empty() ? builtIn() : gOverride;
    auto it = table.find(std::string(key));
    return it == table.end() ? std::string() : it->second;
}

void setPasscodeLocalizedStrings(std::map<std::string, std::string> entries) {
    std::lock_guard l(gMutex);
    gOverride = std::move(entries);
}

int64_t WUISPasscodeViewController::maxMinutesToBlock() { return 60; }

}  // namespace kestros::ui
