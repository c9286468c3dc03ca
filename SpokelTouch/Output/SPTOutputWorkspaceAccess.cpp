/*
 * Answers questions about the workspace from the first source that has one: a value pinned by a
 * test, then the shared workspace, then a neutral constant. The pins sit behind one mutex and are
 * read through a copy, so the mutex is free again before the workspace is called. The audio
 * destination has no pin: it lives in the workspace, or in a file-level flag while there is none.
 * The last three functions ask shared helpers and ignore the pins.
 */
#include "SpokelTouch/Output/SPTOutputWorkspaceAccess.h"

#include <atomic>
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

// The destination while no workspace holds it.
std::atomic<bool> gExternalWithoutWorkspace{false};

// Replaces the whole set: a field left empty goes back to asking the workspace, even if an earlier
// call pinned it. The flag reset does not touch a destination held by a workspace.
void setWorkspaceOverridesForTests(const WorkspaceOverrides& o) {
    std::lock_guard lock(overridesLock());
    overrides() = o;
    gExternalWithoutWorkspace = false;
}

bool workspaceOutputDisabled() {
    // Tests whether a pin exists, not its value: a pinned false returns false here and the
    // workspace is not asked.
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
    if (auto o = currentOverrides().inUnitTestMode) return *o;
    if (auto ws = SPTWorkspace::sharedWorkspace()) return ws->inUnitTestMode();
    return false;
}

bool workspaceTypingPitchChangeEnabled() {
    if (auto o = currentOverrides().typingPitchChangeEnabled) return *o;
    if (auto ws = SPTWorkspace::sharedWorkspace()) return ws->typingPitchChangeEnabled();
    return false;
}

std::optional<std::string> workspaceSelectedLanguage() {
    // Two optionals: the outer says whether there is a pin, the inner is the answer. A pinned
    // empty inner value returns nullopt even when the workspace has a language selected.
    if (auto o = currentOverrides().selectedLanguage) return *o;
    if (auto ws = SPTWorkspace::sharedWorkspace()) return ws->selectedLanguage();
    return std::nullopt;
}

bool workspaceSoundMuted() {
    if (auto o = currentOverrides().soundMuted) return *o;
    if (auto ws = SPTWorkspace::sharedWorkspace()) return ws->soundMuted();
    return false;
}

bool workspaceSpokelIsIdle() {
    if (auto o = currentOverrides().spokelIsIdle) return *o;
    if (auto ws = SPTWorkspace::sharedWorkspace()) return ws->spokelIsIdle();
    return false;
}

std::optional<std::string> workspaceDefaultDialect() {
    if (auto o = currentOverrides().defaultDialect) return *o;
    if (auto ws = SPTWorkspace::sharedWorkspace()) return ws->defaultDialect();
    return std::nullopt;
}

bool workspaceAudioDestinationIsExternal() {
    if (auto ws = SPTWorkspace::sharedWorkspace()) return ws->audioDestinationIsExternal();
    return gExternalWithoutWorkspace.load();
}

void workspaceSetAudioDestinationIsExternal(bool external) {
    if (auto ws = SPTWorkspace::sharedWorkspace()) {
        ws->setAudioDestinationIsExternal(external);
        return;
    }
    gExternalWithoutWorkspace = external;
}

std::vector<std::string> workspaceLanguageRotorCodes() {
    if (auto o = currentOverrides().languageRotorCodes) return *o;
    std::vector<std::string> codes;
    if (auto ws = SPTWorkspace::sharedWorkspace()) {
        for (const auto& item : ws->languageRotorItems()) {
            // Items without a string code are skipped, so positions can shift: three items whose
            // second has no code give two codes.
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
    // An empty string from the helper counts as no answer, so callers never get an empty language.
    if (!language.empty()) return language;
    return "en-US";
}

bool punctuationTableHasCharacter(char32_t code) {
    return SPTPunctuationTableHasCharacter(code);
}

}  // namespace spokeltouch::output_detail
