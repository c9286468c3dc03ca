/*
 * Shows a tiny coloured dot for the state of the companion link while a preference asks for it.
 * Monitoring reloads the preference on each change notification and creates or tears down the one
 * indicator. The indicator gathers three flags, from the service's accounts and devices, from
 * Bluetooth and from the push connection, and turns them into one colour. Its state lives on the
 * main queue; just the Bluetooth query runs on a serial queue, which hands its answer back to
 * main.
 */
#include "Whirlex/Glances/WLXUICompanionLinkStatusViewController.h"

#include <mutex>

#include "Whirlex/Glances/WLXConnectionStatusManager.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

using kestros::dispatch::Queue;
namespace ui = kestros::ui;

namespace {
constexpr const char* kShellDomain = "com.quillon.Whirlex";

struct Monitoring {
    bool started = false;
    kestros::notify::ObserverToken token;
    std::shared_ptr<WLXUICompanionLinkStatusViewController> shown;
};
Monitoring& monitoring() {
    static auto* m = [] {
        auto* made = new Monitoring;
        kestros::registerSingletonReset([made] {
            if (made->token.valid()) kestros::notify::DistributedCenter::defaultCenter().removeObserver(made->token);
            // Taken out before the record is reset and invalidated after, so shownIndicator
            // already returns null while the old indicator shuts down.
            auto gone = std::move(made->shown);
            *made = Monitoring{};
            if (gone) gone->invalidate();
        });
        return made;
    }();
    return *m;
}
}  // namespace

void WLXUICompanionLinkStatusViewController::startMonitoring() {
    auto& m = monitoring();
    // The observer is added once, but every call reloads the preference. Since the observer is
    // delivered on the main queue, the shared record should be touched there too.
    if (!m.started) {
        m.started = true;
        auto token = kestros::notify::DistributedCenter::defaultCenter().addObserver(
            kWLXShowCompanionLinkStatusChangedNotification, std::nullopt, Queue::main(),
            [](const kestros::notify::DistributedNotification&) { _loadPref(); });
        if (token) m.token = *token;
    }
    _loadPref();
}

void WLXUICompanionLinkStatusViewController::_loadPref() {
    // Synchronizes first, so that a value written by another process is picked up before it is
    // read.
    kestros::prefs::appSynchronize(kShellDomain);
    auto& m = monitoring();
    if (kestros::prefs::getAppBooleanValue(kWLXShowCompanionLinkStatusKey, kShellDomain)) {
        // A true value replaces an indicator that is already showing. The old one is invalidated
        // first, so its window is hidden before the new one appears.
        auto previous = std::move(m.shown);
        if (previous) previous->invalidate();
        m.shown = create();
    } else if (m.shown) {
        m.shown->invalidate();
        m.shown.reset();
    }
}

std::shared_ptr<WLXUICompanionLinkStatusViewController> WLXUICompanionLinkStatusViewController::shownIndicator() {
    return monitoring().shown;
}

// Built in two steps because _start passes shared_from_this to its delegates, which needs a
// shared_ptr owner to exist already.
std::shared_ptr<WLXUICompanionLinkStatusViewController> WLXUICompanionLinkStatusViewController::create() {
    auto v = std::shared_ptr<WLXUICompanionLinkStatusViewController>(new WLXUICompanionLinkStatusViewController);
    v->_start();
    return v;
}

void WLXUICompanionLinkStatusViewController::_start() {
    service_ = kestros::lks::Service::create(kWLXConnectivityIndicatorService);
    service_->addDelegate(std::static_pointer_cast<kestros::lks::ServiceDelegate>(shared_from_this()), Queue::main());
    const auto origin = ui::Screen::main().bounds().origin;
    window_ = WLXStatusIndicatorWindow::create(ui::Rect(origin.x, origin.y, 3, 3));
    window_->setLevel(ui::WindowLevel::kAlert + 1000 + 5);
    window_->setUserInteractionEnabled(false);
    // A coloured dot for the developer, nothing for a reader to announce.
    window_->setAccessibilityElementsHidden(true);
    window_->setHidden(false);
    qpsConnection_ = kestros::net::PushConnection::create(kestros::net::kPushEnvironmentProduction, Queue::main());
    qpsConnection_->setDelegate(std::static_pointer_cast<kestros::net::PushConnectionDelegate>(shared_from_this()));
    // The managers and cbQueue_ do not exist yet. This works because cbPairingAgent_ is still
    // null, so _updateCorvaneStatus returns before it would use the queue.
    _updateIndicators();
    // The queue exists before the managers: the first state update below queries on it.
    cbQueue_ = Queue::createSerial(kWLXCompanionIndicatorBluetoothQueueLabel, Queue::global());
    auto self = shared_from_this();
    cbPeripheralManager_ = kestros::bt::PeripheralManager::create(
        std::static_pointer_cast<kestros::bt::PeripheralManagerDelegate>(self), Queue::main(), {.showPowerAlert = false});
    cbCentralManager_ = kestros::bt::CentralManager::create(std::static_pointer_cast<kestros::bt::CentralManagerDelegate>(self),
                                                            Queue::main(),
                                                            {.showPowerAlert = false, .receiveSystemEvents = true});
    // Called by hand to take in the state the manager has at this moment, without waiting for a
    // delegate call.
    centralManagerDidUpdateState(*cbCentralManager_);
    // Weak, so that the observer does not keep the indicator alive; its destructor is what removes
    // the observer if nobody called invalidate.
    std::weak_ptr<WLXUICompanionLinkStatusViewController> weak = weak_from_this();
    backlightObserver_ = kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().addObserverForName(
        kestros::wlx::WLXPIBacklightDidTurnOn, nullptr, Queue::main(), [weak](const kestros::notify::Notification&) {
            if (auto self = weak.lock()) self->_updateIndicators();
        });
}

WLXUICompanionLinkStatusViewController::~WLXUICompanionLinkStatusViewController() { invalidate(); }

void WLXUICompanionLinkStatusViewController::invalidate() {
    // The owner may call this before the destructor does, so the second call must do nothing.
    if (invalidated_) return;
    invalidated_ = true;
    if (window_) window_->setHidden(true);
    // Removal goes by raw pointer, which also works from the destructor, where shared_from_this no
    // longer does.
    if (service_) service_->removeDelegate(this);
    if (backlightObserver_.valid()) kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().removeObserver(backlightObserver_);
    if (cbCentralManager_) cbCentralManager_->setDelegate({});
    if (cbPeripheralManager_) cbPeripheralManager_->setDelegate({});
    qpsConnection_.reset();
}

void WLXUICompanionLinkStatusViewController::setCorvaneConnected(bool c) {
    corvaneConnected_ = c;
    _setIndicatorColor();
}

void WLXUICompanionLinkStatusViewController::setLksConnected(bool c) {
    lksConnected_ = c;
    _setIndicatorColor();
}

void WLXUICompanionLinkStatusViewController::setQpsConnected(bool c) {
    qpsConnected_ = c;
    _setIndicatorColor();
}

void WLXUICompanionLinkStatusViewController::_setIndicatorColor() {
    if (!window_) return;
    ui::Color c;
    // The first match wins. With lksConnected_ false the dot is red whatever the others say; with
    // it true, corvaneConnected_ gives blue, else qpsConnected_ gives white, and neither gives
    // yellow.
    if (!lksConnected_) c = ui::Color::rgb(1, 0, 0);
    else if (corvaneConnected_) c = ui::Color::rgb(0, 0, 1);
    else if (qpsConnected_) c = ui::Color::whiteColor();
    else c = ui::Color::rgb(1, 1, 0);
    window_->setBackgroundColor(c);
}

// The last step ends in a recolouring, which also shows a corvaneConnected_ that the middle step
// cleared without recolouring.
void WLXUICompanionLinkStatusViewController::_updateIndicators() {
    _updateLKSStatus();
    _updateCorvaneStatus();
    _updateQPSStatus();
}

void WLXUICompanionLinkStatusViewController::_updateLKSStatus() { _updateForAccounts(service_->accounts(), service_->devices()); }

void WLXUICompanionLinkStatusViewController::_updateForAccounts(const std::vector<kestros::lks::Account>& accounts,
                                                                const std::vector<kestros::lks::Device>& devices) {
    bool up = false;
    // One device must be both the default paired one and nearby. If the default is away and
    // another device is nearby, up stays false; an empty device or account list also gives false.
    for (auto& d : devices) up = up || (d.isDefaultPairedDevice() && d.isNearby());
    bool canSend = false;
    for (auto& a : accounts) canSend = canSend || a.isActive;
    setLksConnected(canSend && up);
}

void WLXUICompanionLinkStatusViewController::_updateQPSStatus() { setQpsConnected(qpsConnection_ && qpsConnection_->isConnected()); }

void WLXUICompanionLinkStatusViewController::centralManagerDidUpdateState(kestros::bt::CentralManager& central) {
    // The agent is held only while the radio is on, so a null agent doubles as the sign that
    // Bluetooth is off for _updateCorvaneStatus.
    cbPairingAgent_ = central.state() == kestros::bt::ManagerState::PoweredOn ? central.sharedPairingAgent() : nullptr;
    _updateCorvaneStatus();
}

void WLXUICompanionLinkStatusViewController::centralManagerDidUpdatePeripheralConnectionState(kestros::bt::CentralManager&,
                                                                                             const kestros::bt::Peripheral&) {
    _updateCorvaneStatus();
}

// Neither this manager nor its state is looked at; the change is just a reason to ask again.
void WLXUICompanionLinkStatusViewController::peripheralManagerDidUpdateState(kestros::bt::PeripheralManager&) {
    _updateCorvaneStatus();
}

void WLXUICompanionLinkStatusViewController::_updateCorvaneStatus() {
    if (!cbPairingAgent_) {
        // Bluetooth is off: the link is down, shown at the next recolouring.
        corvaneConnected_ = false;
        return;
    }
    // The radio is asked off the main queue; only the answer comes back to it. The managers are
    // taken along so the query does not read this object's fields off the main queue.
    std::weak_ptr<WLXUICompanionLinkStatusViewController> weak = weak_from_this();
    cbQueue_->async([weak, central = cbCentralManager_, agent = cbPairingAgent_] {
        const auto peripherals = central->retrieveConnectedPeripheralsWithServices({}, true);
        const auto peers = agent->retrievePairedPeers();
        bool up = false;
        // The link is up when a paired peer is also among the connected peripherals. With peers A
        // and B and peripherals B and C, B matches; a connected C alone would not count, and an
        // empty list on either side gives false.
        for (const auto& peer : peers)
            for (const auto& p : peripherals) up = up || peer.identifier.string() == p.identifier.string();
        // Waiting for main keeps answers in order, as the next query on this serial queue starts
        // after this one is applied. The main queue must therefore not wait synchronously on
        // cbQueue_, or the two would deadlock.
        Queue::main()->sync([weak, up] {
            if (auto self = weak.lock()) self->setCorvaneConnected(up);
        });
    });
}

void WLXUICompanionLinkStatusViewController::serviceActiveAccountsChanged(kestros::lks::Service&,
                                                                          const std::vector<kestros::lks::Account>& accounts) {
    // The delivered list is used as it came and the other half is read from the service, so both
    // conditions are judged anew on each callback.
    _updateForAccounts(accounts, service_->devices());
}

void WLXUICompanionLinkStatusViewController::serviceDevicesChanged(kestros::lks::Service&,
                                                                   const std::vector<kestros::lks::Device>& devices) {
    _updateForAccounts(service_->accounts(), devices);
}

void WLXUICompanionLinkStatusViewController::serviceNearbyDevicesChanged(kestros::lks::Service&,
                                                                         const std::vector<kestros::lks::Device>& devices) {
    // Here the delivered list stands in for the service's full device list, so the default paired
    // device counts only if it is in it.
    _updateForAccounts(service_->accounts(), devices);
}

}  // namespace whirlex
