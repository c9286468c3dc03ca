/*
 * Serves the sound side from the same order of sources: pinned test value, shared workspace,
 * neutral constant. The pins and the destination flag are separate from those in output_detail, so
 * pinning a value here leaves the answers there unchanged. SPTSound::play reads the output_detail
 * versions, so a mute pinned here does not reach it.
 */
#include "SpokelTouch/Output/SPTSoundWorkspaceAccess.h"

#include <atomic>
#include <mutex>

#include "SpokelTouch/Core/SPTWorkspace.h"

namespace spokeltouch::sound_detail {

namespace {

std::mutex& overridesLock() {
    static std::mutex lock;
    return lock;
}
SoundWorkspaceOverrides& overrides() {
    static SoundWorkspaceOverrides o;
    return o;
}
// Hands out a copy, so no getter holds the lock while it calls into the workspace.
SoundWorkspaceOverrides current() {
    std::lock_guard lock(overridesLock());
    return overrides();
}
// The destination while no workspace holds it.
std::atomic<bool> gExternalWithoutWorkspace{false};

}  // namespace

void setSoundWorkspaceOverridesForTests(const SoundWorkspaceOverrides& o) {
    std::lock_guard lock(overridesLock());
    overrides() = o;
    gExternalWithoutWorkspace = false;
}

bool workspaceSoundMuted() {
    if (auto o = current().soundMuted) return *o;
    if (auto ws = SPTWorkspace::sharedWorkspace()) return ws->soundMuted();
    return false;
}

bool workspaceSpokelIsIdle() {
    if (auto o = current().spokelIsIdle) return *o;
    if (auto ws = SPTWorkspace::sharedWorkspace()) return ws->spokelIsIdle();
    return false;
}

bool workspaceInUnitTestMode() {
    if (auto o = current().inUnitTestMode) return *o;
    if (auto ws = SPTWorkspace::sharedWorkspace()) return ws->inUnitTestMode();
    return false;
}

std::optional<std::string> workspaceSelectedLanguage() {
    // A pin holding an empty inner optional answers nullopt without asking the workspace; an empty
    // outer one means no pin.
    if (auto o = current().selectedLanguage) return *o;
    if (auto ws = SPTWorkspace::sharedWorkspace()) return ws->selectedLanguage();
    return std::nullopt;
}

std::optional<std::string> workspaceDefaultDialect() {
    if (auto o = current().defaultDialect) return *o;
    if (auto ws = SPTWorkspace::sharedWorkspace()) return ws->defaultDialect();
    return std::nullopt;
}

bool workspaceAudioDestinationIsExternal() {
    if (auto ws = SPTWorkspace::sharedWorkspace()) return ws->audioDestinationIsExternal();
    return gExternalWithoutWorkspace.load();
}

void workspaceSetAudioDestinationIsExternal(bool external) {
    // Chooses by the same test as the getter, so a written value is read back from the same place
    // as long as the workspace neither appears nor goes away in between.
    if (auto ws = SPTWorkspace::sharedWorkspace()) {
        ws->setAudioDestinationIsExternal(external);
        return;
    }
    gExternalWithoutWorkspace = external;
}

}  // namespace spokeltouch::sound_detail
