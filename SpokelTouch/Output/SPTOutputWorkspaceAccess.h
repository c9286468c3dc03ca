#pragma once

// What the output path (requests, speech, sounds, volume, rates and the audio session) reads of
// the workspace and the shared helpers, in one place so that tests of the output path alone can
// pin the answers. Without a workspace (not yet made, or a test without one) the answers are the
// neutral ones: output and sounds on, screen on, not idle, no inspector or unit-test mode, no
// selected language or default dialect, the audio destination local.

#include <optional>
#include <string>
#include <vector>

namespace spokeltouch::output_detail {

bool workspaceOutputDisabled();
bool workspaceInspectorMode();
bool workspaceScreenOn();
bool workspaceInUnitTestMode();
bool workspaceTypingPitchChangeEnabled();
std::optional<std::string> workspaceSelectedLanguage();
bool workspaceSoundMuted();
bool workspaceSpokelIsIdle();
std::optional<std::string> workspaceDefaultDialect();
bool workspaceAudioDestinationIsExternal();
void workspaceSetAudioDestinationIsExternal(bool external);
// The "RotorItem" codes of the language rotor items, in order.
std::vector<std::string> workspaceLanguageRotorCodes();
// SPTLocalizedString of table "SPTLocalizedStrings" without fallback.
std::optional<std::string> localizedString(const std::string& key);
// The text-to-speech default output language of the wearer's preferences ("en-US" without helpers).
std::string systemSpeechLanguage();
// SPTPunctuationTableHasCharacter.
bool punctuationTableHasCharacter(char32_t code);

// Tests of the output path alone pin the answers here (nullopt: ask the workspace).
struct WorkspaceOverrides {
    std::optional<bool> outputDisabled;
    std::optional<bool> inspectorMode;
    std::optional<bool> screenOn;
    std::optional<bool> typingPitchChangeEnabled;
    std::optional<std::optional<std::string>> selectedLanguage;
    std::optional<std::vector<std::string>> languageRotorCodes;
    std::optional<bool> soundMuted;
    std::optional<bool> spokelIsIdle;
    std::optional<bool> inUnitTestMode;
    std::optional<std::optional<std::string>> defaultDialect;
};
void setWorkspaceOverridesForTests(const WorkspaceOverrides& overrides);

}  // namespace spokeltouch::output_detail
