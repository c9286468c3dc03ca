#pragma once

// What the sounds, the volume, the rates and the audio session read of the workspace. Without a
// workspace (tests of the output path alone, or before it is made) the answers are the neutral ones:
// sounds on, not idle, not in unit-test mode, no default dialect, the audio destination local.

#include <optional>
#include <string>

namespace spokeltouch::sound_detail {

bool workspaceSoundMuted();
bool workspaceSpokelIsIdle();
bool workspaceInUnitTestMode();
std::optional<std::string> workspaceSelectedLanguage();
std::optional<std::string> workspaceDefaultDialect();
bool workspaceAudioDestinationIsExternal();
void workspaceSetAudioDestinationIsExternal(bool external);

// Tests pin the answers here (nullopt: ask the workspace).
struct SoundWorkspaceOverrides {
    std::optional<bool> soundMuted;
    std::optional<bool> spokelIsIdle;
    std::optional<bool> inUnitTestMode;
    std::optional<std::optional<std::string>> selectedLanguage;
    std::optional<std::optional<std::string>> defaultDialect;
};
void setSoundWorkspaceOverridesForTests(const SoundWorkspaceOverrides& overrides);

}  // namespace spokeltouch::sound_detail
