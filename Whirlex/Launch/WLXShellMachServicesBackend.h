/*
 * Lets the routine services put their questions to the shell through the base class. Requests
 * about other applications are answered in the class body: lookups come back as nullopt or an
 * empty list and the per-application setters do nothing, whatever pid or identifier is passed.
 * Questions about the shell itself, its lock state, the backlight and the ringer are only declared
 * here.
 */
#pragma once

// The routine services' view of the running shell: the application object, the backlight and the
// platform; application records come from the shell layer once it is part of the build.

#include <memory>

#include "Whirlex/MachServices/WLXMachServicesBackend.h"

namespace whirlex {

// A forward declaration is enough for the weak_ptr member, which may name an incomplete type, and
// it spares users of this header the application's own.
class Whirlex;

class WLXShellMachServicesBackend : public WLXMachServicesBackend {
public:
    // Takes a weak reference, so the backend does not keep the application alive.
    explicit WLXShellMachServicesBackend(std::weak_ptr<Whirlex> application) : application_(std::move(application)) {}

    pid_t shellPid() const override;
    std::optional<std::string> shellBundleIdentifier() const override;
    bool isInternalInstall() const override;

    std::optional<WLXMachApplicationInfo> applicationWithPid(pid_t) override { return std::nullopt; }
    std::vector<WLXMachApplicationInfo> applicationsWithPid(pid_t) override { return {}; }
    std::optional<WLXMachApplicationInfo> applicationWithBundleIdentifier(const std::string&) override {
        return std::nullopt;
    }
    std::vector<WLXMachApplicationInfo> allApplications() override { return {}; }
    std::vector<std::string> allApplicationsBundleIdentifiers() override { return {}; }
    std::vector<WLXMachApplicationInfo> runningApps() override { return {}; }
    std::optional<WLXMachApplicationInfo> topActiveApplication() override { return std::nullopt; }
    std::optional<WLXMachApplicationInfo> topActiveOrActivatingApplication() override { return std::nullopt; }
    void suspendApplication(const std::string&) override {}
    WLXBatteryUsageTimes batteryUsageTimes() override { return {}; }
    void setDeactivationFlag(const std::string&, int, bool) override {}
    void setDeactivationNumber(const std::string&, int, double) override {}
    void overrideDefaultInterfaceOrientation(const std::string&, int32_t) override {}
    void removeDefaultInterfaceOrientationOverride(const std::string&) override {}
    void setShowsProgress(const std::string&, bool) override {}
    void setBadge(const std::string&, const WLXBadgeValue&) override {}
    void setAlertSuppressionContexts(const std::string&, const std::map<std::string, std::set<std::string>>&) override {}

    int32_t activeInterfaceOrientation() override;
    void reboot() override;
    void powerDown() override;
    bool hasLockScreen() override;
    bool isUILocked() override;
    bool isPasscodeLockedOrBlocked() override;
    // A fixed answer: it does not depend on whether paths were ever set.
    bool answersNextVoiceRecognitionAudioInputPaths() override { return true; }
    void setNextVoiceRecognitionAudioInputPaths(const std::optional<kestros::plist::Value>& paths) override;
    bool answersNextAssistantRecognitionStrings() override { return true; }
    void setNextAssistantRecognitionStrings(const std::optional<kestros::plist::Value>& strings) override;

    float backlightFactor() override;
    void backlightOnForReason(uint32_t reason) override;
    int32_t ringerSwitchState() override;
    // The scene server's process of that identifier; nothing when there is none.
    void setProcessConnectedToExternalAccessory(pid_t pid, bool connected) override;

private:
    // Has to be locked at each use and the result tested, since the application may be gone by
    // then.
    std::weak_ptr<Whirlex> application_;
};

}  // namespace whirlex
