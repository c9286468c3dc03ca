#pragma once

// What the shell's routines read and change of the rest of the shell: application records, the
// main workspace, the application object, the backlight and the platform. The shell's own backend
// (WLXShellMachServicesBackend) answers from its components; tests answer from a fake.
//
// Calls of routine tables 1000000 and 2000000 come on the main thread; those of 4000000 on the
// background-app-services thread (only the application look-ups and the system flag).

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "kestros/plist/Value.h"

namespace whirlex {

// One application record as the routines see it.
struct WLXMachApplicationInfo {
    std::string presentationIdentifier;
    std::string bundleIdentifier;
    std::string path;
    std::string presentationName;
    bool isSystemApplication = false;
    std::vector<std::string> externalAccessoryProtocols;
    // The start time of the process the shell launched for it; 0 when it runs none, or a
    // simulated one.
    uint64_t startTime = 0;
};

// A badge: none, a number or a text.
using WLXBadgeValue = std::variant<std::monostate, int32_t, std::string>;

// Deactivation settings the routines set.
inline constexpr int kWLXDeactivationSettingReturnToLastApp = 9;
inline constexpr int kWLXDeactivationSettingSuspensionAnimationDelay = 16;

struct WLXBatteryUsageTimes {
    double usageSeconds = 0;
    double standbySeconds = 0;
    bool trusted = false;
    bool chargedPartially = false;
};

class WLXMachServicesBackend {
public:
    virtual ~WLXMachServicesBackend() = default;

    // The shell itself.
    virtual pid_t shellPid() const = 0;
    virtual std::optional<std::string> shellBundleIdentifier() const = 0;
    virtual bool isInternalInstall() const = 0;

    // Applications manager.
    virtual std::optional<WLXMachApplicationInfo> applicationWithPid(pid_t pid) = 0;
    virtual std::vector<WLXMachApplicationInfo> applicationsWithPid(pid_t pid) = 0;
    virtual std::optional<WLXMachApplicationInfo> applicationWithBundleIdentifier(const std::string& bundleId) = 0;
    virtual std::vector<WLXMachApplicationInfo> allApplications() = 0;
    virtual std::vector<std::string> allApplicationsBundleIdentifiers() = 0;

    // Main workspace.
    virtual std::vector<WLXMachApplicationInfo> runningApps() = 0;
    virtual std::optional<WLXMachApplicationInfo> topActiveApplication() = 0;
    virtual std::optional<WLXMachApplicationInfo> topActiveOrActivatingApplication() = 0;
    virtual void suspendApplication(const std::string& bundleId) = 0;
    virtual WLXBatteryUsageTimes batteryUsageTimes() = 0;

    // Application records.
    virtual void setDeactivationFlag(const std::string& bundleId, int setting, bool value) = 0;
    virtual void setDeactivationNumber(const std::string& bundleId, int setting, double value) = 0;
    virtual void overrideDefaultInterfaceOrientation(const std::string& bundleId, int32_t orientation) = 0;
    virtual void removeDefaultInterfaceOrientationOverride(const std::string& bundleId) = 0;
    virtual void setShowsProgress(const std::string& bundleId, bool showsProgress) = 0;
    virtual void setBadge(const std::string& bundleId, const WLXBadgeValue& badge) = 0;
    virtual void setAlertSuppressionContexts(const std::string& bundleId,
                                             const std::map<std::string, std::set<std::string>>& contexts) = 0;

    // Application object (the system facade's delegate).
    virtual int32_t activeInterfaceOrientation() = 0;
    virtual void reboot() = 0;
    virtual void powerDown() = 0;
    virtual bool hasLockScreen() = 0;
    virtual bool isUILocked() = 0;
    virtual bool isPasscodeLockedOrBlocked() = 0;
    virtual bool answersNextVoiceRecognitionAudioInputPaths() { return false; }
    virtual void setNextVoiceRecognitionAudioInputPaths(const std::optional<kestros::plist::Value>&) {}
    virtual bool answersNextAssistantRecognitionStrings() { return false; }
    virtual void setNextAssistantRecognitionStrings(const std::optional<kestros::plist::Value>&) {}
    virtual bool answersSystemAppSetTypingActive() { return false; }
    virtual void systemAppSetTypingActive(bool) {}

    // Backlight, display and event server, process manager.
    virtual float backlightFactor() = 0;
    virtual void backlightOnForReason(uint32_t reason) = 0;
    virtual int32_t ringerSwitchState() = 0;
    virtual void setProcessConnectedToExternalAccessory(pid_t pid, bool connected) = 0;
};

}  // namespace whirlex
