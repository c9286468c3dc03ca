#include "SpokelTouch/Output/SPTOutputWorkspaceAccess.h"

#include <mutex>

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"

namespace spokeltouch::output_detail {

namespace {

std::mutex& overridesLock() {
    static std::mutex lock;
    return lock;
}
WorkspaceOverrides& overrides() {
    static WorkspaceOverrides o;
    return o;
}
WorkspaceOverrides currentOverrides() {
    std::lock_guard lock(overridesLock());
    return overrides();
}

}  // namespace

void setWorkspaceOverridesForTests(const WorkspaceOverrides& o) {
    std::lock_guard lock(overridesLock());
    overrides() = o;
}

bool workspaceOutputDisabled() {
    if (auto o = currentOverrides().outputDisabled) return *o;
    if (auto ws = SPTWorkspace::sharedWorkspace()) return ws->outputDisabled();
    return false;
}

bool workspaceInspectorMode() {
    if (auto o = currentOverrides().inspectorMode) return *o;
    if (auto ws = SPTWorkspace::sharedWorkspace()) return ws->inspectorModeEnabled();
    return false;
}

bool workspaceScreenOn() {
    if (auto o = currentOverrides().screenOn) return *o;
    if (auto ws = SPTWorkspace::sharedWorkspace()) return ws->screenOn();
    return true;
}

bool workspaceInUnitTestMode() {
    if (auto ws = SPTWorkspace::sharedWorkspace()) return ws->inUnitTestMode();
    return false;
}

bool workspaceTypingPitchChangeEnabled() {
    if (auto o = currentOverrides().typingPitchChangeEnabled) return *o;
    if (auto ws = SPTWorkspace::sharedWorkspace()) return ws->typingPitchChangeEnabled();
    return false;
}

std::optional<std::string> workspaceSelectedLanguage() {
    if (auto o = currentOverrides().selectedLanguage) return *o;
    if (auto ws = SPTWorkspace::sharedWorkspace()) return ws->selectedLanguage();
    return std::nullopt;
}

std::vector<std::string> workspaceLanguageRotorCodes() {
    if (auto o = currentOverrides().languageRotorCodes) return *o;
    std::vector<std::string> codes;
    if (auto ws = SPTWorkspace::sharedWorkspace()) {
        for (const auto& item : ws->languageRotorItems()) {
            if (const auto* code = item.get("RotorItem"); code && code->isString()) codes.push_back(code->stringValue());
        }
    }
    return codes;
}

std::optional<std::string> localizedString(const std::string& key) {
    return SPTLocalizedString("SPTLocalizedStrings", key);
}

std::string systemSpeechLanguage() {
    std::string language = SPTSystemSpeechLanguage();
    if (!language.empty()) return language;
    return "en-US";
}

bool punctuationTableHasCharacter(char32_t code) {
    return SPTPunctuationTableHasCharacter(code);
}

}  // namespace spokeltouch::output_detail
