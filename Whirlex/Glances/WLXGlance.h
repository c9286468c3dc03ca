#pragma once

// The shell's record of one glance: its definition's fields, the identifier derived from them,
// its live view controller with what that controller offers, and its preheat and prelaunch marks.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Whirlex/Alerts/WLXAppPrelauncher.h"
#include "Whirlex/Glances/WUISGlance.h"

namespace whirlex {

// Posted in process, with the glance as object, when a glance's view controller changed.
inline constexpr const char* WLXGlanceDidChangeViewControllerNotification = "WLXGlanceDidChangeViewControllerNotification";
// The activation reason of a glance's prelaunch.
inline constexpr int64_t kWLXGlancePrelaunchReason = 1004;

// Install states; a stored state of 3 or more reads as not installed.
enum WLXGlanceInstallState : uint32_t {
    kWLXGlanceNotInstalled = 0,
    kWLXGlanceInstalling = 1,
    kWLXGlanceInstalled = 2,
};

class WLXGlance : public std::enable_shared_from_this<WLXGlance> {
public:
    // Capability bits of the installed view controller.
    enum Flag : uint32_t {
        kCanProvideActionController = 0x1,  // never set
        kDelegateFlag = WUISGlanceServiceViewController::kDelegate,
        kGlanceTitleFlag = WUISGlanceServiceViewController::kGlanceTitle,
        kLaunchBundleIDFlag = WUISGlanceServiceViewController::kLaunchBundleID,
        kLaunchURLFlag = WUISGlanceServiceViewController::kLaunchURL,
        kGlanceDidSettleFlag = WUISGlanceServiceViewController::kGlanceDidSettle,
        kBriselIdentifierFlag = WUISGlanceServiceViewController::kBriselIdentifier,
        kPrelaunchBundleIDFlag = WUISGlanceServiceViewController::kPrelaunchBundleID,
        kPreheatFlag = WUISGlanceServiceViewController::kPreheat,
        kTrailmarkFlag = WUISGlanceServiceViewController::kGlanceTrailmark,
        kSetRequesterFlag = WUISGlanceServiceViewController::kSetRequester,
    };
    static constexpr uint32_t kAllFlags = 0x7FE;

    // A glance is only made from a definition or another glance: there is no empty glance.
    WLXGlance() = delete;
    WLXGlance(std::string bundleID, std::optional<std::string> appBundleID, std::string name, bool active,
              bool cannotBeDisabled, bool isDefaultGlance, bool isSystemGlance, uint64_t installState,
              uint32_t vantleKitVersion, WUISGlanceContext context);
    // The definition fields of another glance; no view controller, flags or marks.
    explicit WLXGlance(const WLXGlance& other, int /*copyDefinition*/);
    static std::shared_ptr<WLXGlance> create(std::string bundleID, std::optional<std::string> appBundleID,
                                             std::string name, bool active, bool cannotBeDisabled,
                                             bool isDefaultGlance, bool isSystemGlance, uint64_t installState,
                                             uint32_t vantleKitVersion, WUISGlanceContext context);
    static std::shared_ptr<WLXGlance> createWithGlance(const WLXGlance& other);

    const std::string& glanceID() const { return glanceID_; }
    const std::string& bundleID() const { return bundleID_; }
    const std::string& name() const { return name_; }
    // The stored app bundle identifier, else the context's app-glance identifier.
    std::optional<std::string> appBundleID() const;
    std::optional<std::string> storedAppBundleID() const;
    void setAppBundleID(std::optional<std::string> id);
    // The context's app-glance identifier, when it has one.
    std::optional<std::string> appGlanceIdentifier() const;
    bool isThirdParty() const { return appGlanceIdentifier().has_value(); }

    bool active() const { return active_; }
    void setActive(bool a) { active_ = a; }
    bool cannotBeDisabled() const { return cannotBeDisabled_; }
    bool isDefaultGlance() const { return isDefaultGlance_; }
    bool isSystemGlance() const { return isSystemGlance_; }
    uint32_t installState() const { return installState_; }
    void setInstallState(uint64_t s);
    uint32_t vantleKitVersion() const { return kitVersion_; }
    void setVantleKitVersion(uint32_t v) { kitVersion_ = v; }
    WUISGlanceContext context() const;
    void setContext(WUISGlanceContext c);
    bool needsReload() const { return needsReload_; }
    void setNeedsReload(bool n) { needsReload_ = n; }
    uint32_t viewControllerFlags() const { return flags_; }
    WLXAppPrelauncher& prelauncher() { return prelauncher_; }

    WUISGlanceServiceViewControllerPtr viewController() const;
    // Main queue only.
    void setViewController(WUISGlanceServiceViewControllerPtr vc);

    bool canBePreheated() const;
    bool canBePreheatedOffPower() const;
    // True when a preheat was requested; marks the glance preheated either way.
    bool preheat();
    bool forcePreheat();
    void resetPreheatState();
    bool isPreheated() const { return isPreheated_; }

    bool canBePrelaunched() const;
    // Queued on the main queue; returns at once.
    void prelaunch();
    void resetPrelaunchState() { isPrelaunched_ = false; }
    bool isPrelaunched() const { return isPrelaunched_; }

    std::string description() const;

private:
    static uint32_t normalisedInstallState(uint64_t s) { return s >= 3 ? kWLXGlanceNotInstalled : uint32_t(s); }

    mutable std::mutex m_;
    std::optional<std::string> appBundleID_;
    WLXAppPrelauncher prelauncher_;
    std::atomic<bool> active_;
    const bool cannotBeDisabled_;
    const bool isDefaultGlance_;
    const bool isSystemGlance_;
    std::atomic<bool> needsReload_{false};
    std::atomic<bool> isPreheated_{false};
    std::atomic<bool> isPrelaunched_{false};
    std::atomic<uint32_t> flags_{0};
    const std::string name_;
    const std::string bundleID_;
    std::string glanceID_;
    std::atomic<uint32_t> kitVersion_;
    WUISGlanceContext context_;
    WUISGlanceServiceViewControllerPtr viewController_;
    std::atomic<uint32_t> installState_;
};
using WLXGlancePtr = std::shared_ptr<WLXGlance>;

// The result of one merge of new definitions into the current glances.
struct WLXGlanceUpdate {
    bool includesSelectionCandidates = false;
    bool reset = false;
    std::vector<WLXGlancePtr> originalGlances;
    std::vector<WLXGlancePtr> updatedGlances;
    std::set<std::string> addedGlanceIDs;
    std::set<std::string> removedGlanceIDs;
    std::vector<WLXGlancePtr> badGlances;
    std::map<std::string, WUISGlanceServiceViewControllerPtr> viewControllers;
};

}  // namespace whirlex
