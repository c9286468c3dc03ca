#pragma once

// While the paired phone unpairs the device: a black window at level 4998 with a spinner over
// everything, alerts held back and the interface unlocked; it goes 8 s after the paired-device
// registry reports status 2 with no active device.

#include <memory>
#include <optional>
#include <string>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/plist/Value.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXSAlertSuppressionAssertion.h"

namespace whirlex {

// The platform's paired-device registry as far as the shell follows it: its status, its active
// device and three notifications on the process's default centre, posted with the registry as
// object.
class WLXPairedDeviceRegistry {
public:
    static constexpr const char* kRemoteUnpairingDidBeginNotification = "PairedDeviceRegistryRemoteUnpairingDidBegin";
    static constexpr const char* kDeviceDidUnpairNotification = "PairedDeviceRegistryDeviceDidUnpair";
    static constexpr const char* kStatusDidChangeNotification = "PairedDeviceRegistryStatusDidChange";
    static WLXPairedDeviceRegistry& sharedInstance();
    // How the pairing daemon tells the shell, across processes: distributed notifications of these
    // names whose user information holds the registry's "status" (number) and, while a paired
    // device is active, its "activeDevice" (string). Each is reposted here as the registry's own.
    static constexpr const char* kDistributedRemoteUnpairingDidBegin = "com.quillon.paireddevice.remoteunpairingdidbegin";
    static constexpr const char* kDistributedDeviceDidUnpair = "com.quillon.paireddevice.devicedidunpair";
    static constexpr const char* kDistributedStatusDidChange = "com.quillon.paireddevice.statusdidchange";
    // Main queue: takes over the state a distributed notification carries.
    void takeState(const kestros::plist::Value& userInfo);

    int64_t status() const { return status_; }
    std::optional<std::string> activePairedDevice() const { return active_; }
    // The registry's own changes, and what tests and the simulator script.
    void setStatus(int64_t status);
    void setActivePairedDevice(std::optional<std::string> id) { active_ = std::move(id); }
    void post(const char* name);

private:
    int64_t status_ = 0;
    std::optional<std::string> active_ = std::string("paired");
};

inline constexpr double kWLXUnpairingWindowLevel = 4998;
inline constexpr double kWLXUnpairingRemovalSeconds = 8;

class WLXUIUnpairingUI : public WLXSharedComponent<WLXUIUnpairingUI> {
public:
    static constexpr const char* kComponentName = "WLXUIUnpairingUI";
    ~WLXUIUnpairingUI();
    kestros::ui::WindowPtr overlayWindow() const { return window_; }
    std::shared_ptr<kestros::wlx::WLXSAlertSuppressionAssertion> alertSuppression() const { return suppression_; }
    void displaySpinner();
    void hideSpinner();
    // The turning indicator in the middle of the overlay, and how far it has turned.
    kestros::ui::ViewPtr spinner() const { return spinner_; }
    size_t spinnerStep() const { return spinnerStep_; }
    static constexpr double kSpinnerStepSeconds = 1.0 / 12;

private:
    void turnSpinner(uint64_t generation);
    friend class WLXSharedComponent<WLXUIUnpairingUI>;
    WLXUIUnpairingUI() = default;
    void didCreate();
    kestros::ui::WindowPtr window_;
    kestros::ui::ViewPtr spinner_;
    size_t spinnerStep_ = 0;
    uint64_t spinnerGeneration_ = 0;
    std::shared_ptr<kestros::wlx::WLXSAlertSuppressionAssertion> suppression_;
    std::vector<uint64_t> observers_;
    std::vector<uint64_t> distributedObservers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace whirlex
