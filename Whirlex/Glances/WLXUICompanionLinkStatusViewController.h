#pragma once

// A debugging indicator of the links to the paired phone: a 3 x 3 point square in the screen's
// corner, red while the identity-services link is down, otherwise blue while the Bluetooth link is
// up, white while only the push connection is, yellow while neither. Shown while
// "ShowCompanionLinkStatus" is set; "com.quillon.Whirlex.ShowCompanionLinkStatusChanged" makes
// the shell read it again. Main queue, except the Bluetooth query, which runs on its own queue.

#include <memory>
#include <vector>

#include "Whirlex/Glances/WLXStatusIndicatorWindow.h"
#include "kestros/bt/Bluetooth.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/lks/Service.h"
#include "kestros/net/PushConnection.h"
#include "kestros/notify/NotificationCenter.h"

namespace whirlex {

inline constexpr const char* kWLXShowCompanionLinkStatusKey = "ShowCompanionLinkStatus";
inline constexpr const char* kWLXShowCompanionLinkStatusChangedNotification = "com.quillon.Whirlex.ShowCompanionLinkStatusChanged";

inline constexpr const char* kWLXCompanionIndicatorBluetoothQueueLabel = "com.quillon.whirlex.companionindicator-cb";

class WLXUICompanionLinkStatusViewController : public kestros::lks::ServiceDelegate,
                                               public kestros::bt::CentralManagerDelegate,
                                               public kestros::bt::PeripheralManagerDelegate,
                                               public kestros::net::PushConnectionDelegate,
                                               public std::enable_shared_from_this<WLXUICompanionLinkStatusViewController> {
public:
    static std::shared_ptr<WLXUICompanionLinkStatusViewController> create();
    ~WLXUICompanionLinkStatusViewController() override;

    // Once per process: follows the preference from now on.
    static void startMonitoring();
    static void _loadPref();
    // The indicator shown now, if any.
    static std::shared_ptr<WLXUICompanionLinkStatusViewController> shownIndicator();

    void invalidate();

    bool corvaneConnected() const { return corvaneConnected_; }
    bool lksConnected() const { return lksConnected_; }
    bool qpsConnected() const { return qpsConnected_; }
    void setCorvaneConnected(bool c);
    void setLksConnected(bool c);
    void setQpsConnected(bool c);
    const std::shared_ptr<WLXStatusIndicatorWindow>& window() const { return window_; }

    void serviceActiveAccountsChanged(kestros::lks::Service&, const std::vector<kestros::lks::Account>& accounts) override;
    void serviceDevicesChanged(kestros::lks::Service&, const std::vector<kestros::lks::Device>& devices) override;
    void serviceNearbyDevicesChanged(kestros::lks::Service&, const std::vector<kestros::lks::Device>& devices) override;
    void didReceivePublicToken(const kestros::net::PushToken&) override {}
    void didReceiveToken(const kestros::net::PushToken&, const std::string&) override {}
    void didReceiveIncomingMessage(const kestros::net::PushMessage&) override {}
    void didChangeConnectedStatus(bool connected) override { setQpsConnected(connected); }
    // Bluetooth (main queue).
    void centralManagerDidUpdateState(kestros::bt::CentralManager& central) override;
    void centralManagerDidUpdatePeripheralConnectionState(kestros::bt::CentralManager&, const kestros::bt::Peripheral&) override;
    void peripheralManagerDidUpdateState(kestros::bt::PeripheralManager&) override;
    const std::shared_ptr<kestros::bt::PairingAgent>& pairingAgent() const { return cbPairingAgent_; }

private:
    WLXUICompanionLinkStatusViewController() = default;
    void _start();
    void _setIndicatorColor();
    void _updateIndicators();
    void _updateQPSStatus();
    void _updateLKSStatus();
    void _updateCorvaneStatus();
    void _updateForAccounts(const std::vector<kestros::lks::Account>& accounts, const std::vector<kestros::lks::Device>& devices);

    bool corvaneConnected_ = false;
    bool lksConnected_ = false;
    bool qpsConnected_ = false;
    std::shared_ptr<WLXStatusIndicatorWindow> window_;
    kestros::lks::ServicePtr service_;
    std::shared_ptr<kestros::bt::CentralManager> cbCentralManager_;
    std::shared_ptr<kestros::bt::PeripheralManager> cbPeripheralManager_;
    std::shared_ptr<kestros::bt::PairingAgent> cbPairingAgent_;
    std::shared_ptr<kestros::net::PushConnection> qpsConnection_;
    kestros::dispatch::QueuePtr cbQueue_;
    kestros::notify::ObserverToken backlightObserver_;
    bool invalidated_ = false;
};

}  // namespace whirlex
