#include "Whirlex/Launch/WLXShellMachServicesBackend.h"

#include <unistd.h>

#include "Whirlex/Backlight/WLXShellBacklight.h"
#include "Whirlex/Launch/HDRSHLSystem.h"
#include "Whirlex/Launch/Whirlex.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/notify/Notify.h"
#include "kestros/scene/ProcessManager.h"

namespace whirlex {

pid_t WLXShellMachServicesBackend::shellPid() const { return ::getpid(); }

std::optional<std::string> WLXShellMachServicesBackend::shellBundleIdentifier() const {
    if (auto b = kestros::bundle::Bundle::main()) return b->bundleIdentifier();
    return std::string("com.quillon.Whirlex");
}

bool WLXShellMachServicesBackend::isInternalInstall() const { return HDRSHLPlatform::sharedInstance()->isInternalInstall(); }

int32_t WLXShellMachServicesBackend::activeInterfaceOrientation() {
    auto app = application_.lock();
    return app ? int32_t(app->activeInterfaceOrientation()) : 1;
}
void WLXShellMachServicesBackend::reboot() {
    if (auto app = application_.lock()) app->reboot();
}
void WLXShellMachServicesBackend::powerDown() {
    if (auto app = application_.lock()) app->powerDown();
}
bool WLXShellMachServicesBackend::hasLockScreen() {
    auto app = application_.lock();
    return app && app->hasLockScreen();
}
bool WLXShellMachServicesBackend::isUILocked() {
    auto app = application_.lock();
    return app && app->isUILocked();
}
bool WLXShellMachServicesBackend::isPasscodeLockedOrBlocked() {
    auto app = application_.lock();
    return app && app->isPasscodeLockedOrBlocked();
}
float WLXShellMachServicesBackend::backlightFactor() { return WLXShellBacklight::backlightFactor(); }
void WLXShellMachServicesBackend::backlightOnForReason(uint32_t reason) { WLXShellBacklight::onForReason(reason); }

int32_t WLXShellMachServicesBackend::ringerSwitchState() {
    // The ringer switch as the display and event server reports it: the named state, 1 on.
    int token = -1;
    uint64_t state = 1;
    if (kestros::notify::notify_register_check("com.quillon.leapdeck.ringerstate", &token) ==
        kestros::notify::NOTIFY_STATUS_OK) {
        kestros::notify::notify_get_state(token, &state);
        kestros::notify::notify_cancel(token);
    }
    return int32_t(state);
}

void WLXShellMachServicesBackend::setProcessConnectedToExternalAccessory(pid_t pid, bool connected) {
    if (auto p = kestros::scene::ProcessManager::sharedInstance().processForPID(int32_t(pid)))
        p->setExternalAccessoryConnection(connected);
}

namespace {
std::vector<std::string> strings(const std::optional<kestros::plist::Value>& v) {
    std::vector<std::string> out;
    if (v)
        for (auto& e : v->elements())
            if (e.isString()) out.push_back(e.stringValue());
    return out;
}
}  // namespace

void WLXShellMachServicesBackend::setNextVoiceRecognitionAudioInputPaths(const std::optional<kestros::plist::Value>& paths) {
    if (auto app = Whirlex::sharedInstance()) app->setNextVoiceRecognitionAudioInputPaths(strings(paths));
}

void WLXShellMachServicesBackend::setNextAssistantRecognitionStrings(const std::optional<kestros::plist::Value>& s) {
    if (auto app = Whirlex::sharedInstance()) app->setNextAssistantRecognitionStrings(strings(s));
}

}  // namespace whirlex
