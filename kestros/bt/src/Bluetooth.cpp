/*
 * Keeps one process-wide radio state and turns its changes into calls on the managers' delegates.
 * Creating a manager starts the watch on the device-wide switch, attaches the manager to the
 * low-energy code and lists it weakly in the radio. Power and connection changes come in through
 * the simulator functions or the switch's notification: they alter the state under the radio's
 * lock, collect strong references to the live managers, release the lock, and the managers then
 * queue the delegate call on their own queues. A manager sees power on when the radio and the
 * switch are both on.
 */
#include "kestros/bt/Bluetooth.h"

#include <algorithm>

#include "LowEnergyInternal.h"
#include "kestros/base/Singleton.h"
#include "kestros/bt/BluetoothManager.h"
#include "kestros/bt/Simulator.h"
#include "kestros/notify/Notify.h"

namespace kestros::bt {

namespace {

// The radio's state and the managers that listen to it. Managers are told outside the lock.
struct Radio {
    // Guards the fields below. It is not recursive, so code holding it must not call
    // currentState(), refreshPower() or a manager's state(), which lock it again.
    std::mutex m;
    bool powered = true;
    // The power the managers were last told of (the radio's and the device-wide switch's).
    bool effectiveOn = true;
    // Stays invalid until a registration succeeds; watchPowerSwitch() takes an invalid token as
    // the sign that it still has to register.
    int switchToken = notify::NOTIFY_TOKEN_INVALID;
    dispatch::QueuePtr switchQueue;
    std::vector<Peer> paired;
    std::vector<Peripheral> connected;
    // Weak, so being listed does not keep a manager alive; expired entries stay until the next
    // create() of the same kind sweeps them out.
    std::vector<std::weak_ptr<CentralManager>> centrals;
    std::vector<std::weak_ptr<PeripheralManager>> peripherals;

    // Call with m held. The strong references keep the managers alive after the caller has
    // released the lock to tell them.
    std::vector<std::shared_ptr<CentralManager>> liveCentrals() {
        std::vector<std::shared_ptr<CentralManager>> out;
        for (auto& w : centrals)
            if (auto c = w.lock()) out.push_back(std::move(c));
        return out;
    }
    std::vector<std::shared_ptr<PeripheralManager>> livePeripherals() {
        std::vector<std::shared_ptr<PeripheralManager>> out;
        for (auto& w : peripherals)
            if (auto p = w.lock()) out.push_back(std::move(p));
        return out;
    }
};

Radio& radio() {
    static Radio* r = [] {
        auto* made = new Radio;  // managers may outlive static destruction
        // The reset tells no manager and leaves the manager lists as they are, so managers that
        // survive it still hear later changes.
        registerSingletonReset([made] {
            std::lock_guard l(made->m);
            made->powered = true;
            made->effectiveOn = true;
            made->paired.clear();
            made->connected.clear();
            // The notification service is reset too: the next manager registers again.
            made->switchToken = notify::NOTIFY_TOKEN_INVALID;
            made->switchQueue.reset();
        });
        return made;
    }();
    return *r;
}

ManagerState currentState() {
    auto& r = radio();
    bool powered;
    {
        // The lock covers just the read of the flag and is released before the switch is asked.
        std::lock_guard l(r.m);
        powered = r.powered;
    }
    return powered && detail::powerSwitchOn() ? ManagerState::PoweredOn : ManagerState::PoweredOff;
}

// Tells every manager when the power they see changed.
void refreshPower() {
    auto& r = radio();
    std::vector<std::shared_ptr<CentralManager>> centrals;
    std::vector<std::shared_ptr<PeripheralManager>> peripherals;
    // Worked out before the lock below is taken, because currentState() takes the same lock.
    bool on = currentState() == ManagerState::PoweredOn;
    {
        std::lock_guard l(r.m);
        // Tells managers about changes of the combined power, not of its parts: with the switch
        // already off, powering the radio off gives off again, equal to effectiveOn, and ends
        // here.
        if (r.effectiveOn == on) return;
        r.effectiveOn = on;
        if (!on) r.connected.clear();
        centrals = r.liveCentrals();
        peripherals = r.livePeripherals();
    }
    // Runs unlocked because tellStateChanged() asks state(), which takes the radio's lock.
    for (auto& c : centrals) c->tellStateChanged();
    for (auto& p : peripherals) p->tellStateChanged();
}

// Follows the device-wide switch, which any process of the device may flip.
void watchPowerSwitch() {
    auto& r = radio();
    std::lock_guard l(r.m);
    if (r.switchToken != notify::NOTIFY_TOKEN_INVALID) return;
    r.switchQueue = dispatch::Queue::createSerial("com.quillon.kestros.bt.power");
    int token = notify::NOTIFY_TOKEN_INVALID;
    // If registration fails the token stays invalid, and the next manager created tries again with
    // a fresh queue.
    if (notify::notify_register_dispatch(kBluetoothPowerChangedNotification, &token, r.switchQueue,
                                         [](int) { refreshPower(); }) == notify::NOTIFY_STATUS_OK)
        r.switchToken = token;
    // Sets the starting point refreshPower() compares with. Without it, a switch that was off
    // before the first manager came would leave effectiveOn true, and the next refresh would
    // report a change that did not happen. It reads powered directly since the lock is held.
    r.effectiveOn = r.powered && detail::powerSwitchOn();
}

}  // namespace

namespace detail {
ManagerState effectiveState() { return currentState(); }
// The radio's own power alone; effectiveState() also takes the switch into account.
bool radioPowered() {
    auto& r = radio();
    std::lock_guard l(r.m);
    return r.powered;
}
}  // namespace detail

std::vector<Peer> PairingAgent::retrievePairedPeers() const { return simulator::pairedPeers(); }

// ---- central manager ----

CentralManager::CentralManager(dispatch::QueuePtr queue, Options options)
    : queue_(queue ? std::move(queue) : dispatch::Queue::main()), options_(options) {}

std::shared_ptr<CentralManager> CentralManager::create(std::weak_ptr<CentralManagerDelegate> delegate,
                                                       dispatch::QueuePtr queue, Options options) {
    auto c = std::shared_ptr<CentralManager>(new CentralManager(std::move(queue), options));
    c->delegate_ = std::move(delegate);
    watchPowerSwitch();
    detail::attachCentral(c);
    auto& r = radio();
    std::lock_guard l(r.m);
    std::erase_if(r.centrals, [](const std::weak_ptr<CentralManager>& w) { return w.expired(); });
    r.centrals.push_back(c);
    // The delegate is looked up when the block runs, so one set after create() but before that
    // turn gets the initial call. The weak capture lets the manager go away first, and then
    // nothing is told.
    if (options.tellInitialState)
        c->queue_->async([weak = std::weak_ptr<CentralManager>(c)] {
            auto self = weak.lock();
            if (!self) return;
            if (auto d = self->delegate().lock()) d->centralManagerDidUpdateState(*self);
        });
    return c;
}

// By now the weak entry in the radio has expired, so a change arriving during destruction no
// longer reaches this manager.
CentralManager::~CentralManager() { detail::centralGoing(*this); }

void CentralManager::setDelegate(std::weak_ptr<CentralManagerDelegate> delegate) {
    std::lock_guard l(m_);
    delegate_ = std::move(delegate);
}

std::weak_ptr<CentralManagerDelegate> CentralManager::delegate() const {
    std::lock_guard l(m_);
    return delegate_;
}

ManagerState CentralManager::state() const { return currentState(); }

// A peripheral matches when it offers at least one of the asked services: asking for A and B
// returns one that has just B. An empty list matches nothing unless allowAll is set, and allowAll
// changes nothing when the list is not empty.
std::vector<Peripheral> CentralManager::retrieveConnectedPeripheralsWithServices(const std::vector<std::string>& services,
                                                                                 bool allowAll) const {
    std::vector<Peripheral> out;
    for (auto& p : simulator::connectedPeripherals()) {
        const bool offers = std::any_of(services.begin(), services.end(), [&](const std::string& s) {
            return std::find(p.services.begin(), p.services.end(), s) != p.services.end();
        });
        if (offers || (allowAll && services.empty())) out.push_back(std::move(p));
    }
    return out;
}

std::shared_ptr<PairingAgent> CentralManager::sharedPairingAgent() {
    std::lock_guard l(m_);
    if (!pairingAgent_) pairingAgent_ = std::make_shared<PairingAgent>();
    return pairingAgent_;
}

// The low-energy side hears of the change at once, before the delegate call is queued. The
// delegate is the one set at this moment, but it reads state() when its turn comes: after a quick
// off and on, both calls may find PoweredOn.
void CentralManager::tellStateChanged() {
    detail::centralPowerChanged(*this, state() == ManagerState::PoweredOn);
    queue_->async([weak = weak_from_this(), delegate = delegate()] {
        auto self = weak.lock();
        auto d = delegate.lock();
        if (self && d) d->centralManagerDidUpdateState(*self);
    });
}

// Serves connecting and disconnecting alike. The peripheral is captured by value, since its entry
// in the radio may be gone when the block runs.
void CentralManager::tellConnectionChanged(const Peripheral& peripheral) {
    if (!options_.receiveSystemEvents) return;
    queue_->async([weak = weak_from_this(), delegate = delegate(), peripheral] {
        auto self = weak.lock();
        auto d = delegate.lock();
        if (self && d) d->centralManagerDidUpdatePeripheralConnectionState(*self, peripheral);
    });
}

// ---- peripheral manager ----

PeripheralManager::PeripheralManager(dispatch::QueuePtr queue, Options options)
    : queue_(queue ? std::move(queue) : dispatch::Queue::main()), options_(options) {}

std::shared_ptr<PeripheralManager> PeripheralManager::create(std::weak_ptr<PeripheralManagerDelegate> delegate,
                                                             dispatch::QueuePtr queue, Options options) {
    auto p = std::shared_ptr<PeripheralManager>(new PeripheralManager(std::move(queue), options));
    p->delegate_ = std::move(delegate);
    watchPowerSwitch();
    detail::attachPeripheral(p);
    auto& r = radio();
    std::lock_guard l(r.m);
    std::erase_if(r.peripherals, [](const std::weak_ptr<PeripheralManager>& w) { return w.expired(); });
    r.peripherals.push_back(p);
    // As for the central manager, the delegate is looked up when the block runs and the manager is
    // held weakly.
    if (options.tellInitialState)
        p->queue_->async([weak = std::weak_ptr<PeripheralManager>(p)] {
            auto self = weak.lock();
            if (!self) return;
            if (auto d = self->delegate().lock()) d->peripheralManagerDidUpdateState(*self);
        });
    return p;
}

PeripheralManager::~PeripheralManager() { detail::peripheralGoing(*this); }

std::weak_ptr<PeripheralManagerDelegate> PeripheralManager::delegate() const {
    std::lock_guard l(m_);
    return delegate_;
}

void PeripheralManager::setDelegate(std::weak_ptr<PeripheralManagerDelegate> delegate) {
    std::lock_guard l(m_);
    delegate_ = std::move(delegate);
}

ManagerState PeripheralManager::state() const { return currentState(); }

void PeripheralManager::tellStateChanged() {
    detail::peripheralPowerChanged(*this, state() == ManagerState::PoweredOn);
    std::weak_ptr<PeripheralManagerDelegate> delegate;
    {
        // The delegate is copied under the lock because setDelegate() may replace it from another
        // thread.
        std::lock_guard l(m_);
        delegate = delegate_;
    }
    queue_->async([weak = weak_from_this(), delegate] {
        auto self = weak.lock();
        auto d = delegate.lock();
        if (self && d) d->peripheralManagerDidUpdateState(*self);
    });
}

// ---- the simulated radio ----

namespace simulator {

void setPowered(bool on) {
    auto& r = radio();
    {
        std::lock_guard l(r.m);
        if (r.powered == on) return;
        r.powered = on;
        // Cleared here as well as in refreshPower(), which returns before its own clearing when
        // the switch had already made the managers see off.
        if (!on) r.connected.clear();
    }
    // Called after the block above has released the lock, since refreshPower() takes it again.
    refreshPower();
}

// Pairing a known identifier replaces its record in place, so there is one entry per identifier.
// Managers are not told; they see the change when they next retrieve the paired peers.
void pair(const Peer& peer) {
    auto& r = radio();
    std::lock_guard l(r.m);
    auto it = std::find_if(r.paired.begin(), r.paired.end(), [&](const Peer& p) { return p.identifier == peer.identifier; });
    if (it != r.paired.end()) *it = peer;
    else r.paired.push_back(peer);
}

void unpair(const UUID& identifier) {
    auto& r = radio();
    std::lock_guard l(r.m);
    std::erase_if(r.paired, [&](const Peer& p) { return p.identifier == identifier; });
}

void connect(const Peripheral& peripheral) {
    auto& r = radio();
    std::vector<std::shared_ptr<CentralManager>> centrals;
    {
        std::lock_guard l(r.m);
        if (!r.powered) return;
        // Compared by identifier alone: a second connect with other details keeps the first record
        // and tells nobody.
        if (std::any_of(r.connected.begin(), r.connected.end(),
                        [&](const Peripheral& p) { return p.identifier == peripheral.identifier; }))
            return;
        r.connected.push_back(peripheral);
        centrals = r.liveCentrals();
    }
    for (auto& c : centrals) c->tellConnectionChanged(peripheral);
}

void disconnect(const UUID& identifier) {
    auto& r = radio();
    std::vector<std::shared_ptr<CentralManager>> centrals;
    Peripheral gone;
    {
        std::lock_guard l(r.m);
        auto it = std::find_if(r.connected.begin(), r.connected.end(), [&](const Peripheral& p) { return p.identifier == identifier; });
        if (it == r.connected.end()) return;
        // Copied before the erase, which destroys the entry, so that the managers can be told
        // which peripheral went once the lock is released.
        gone = *it;
        r.connected.erase(it);
        centrals = r.liveCentrals();
    }
    for (auto& c : centrals) c->tellConnectionChanged(gone);
}

std::vector<Peer> pairedPeers() {
    auto& r = radio();
    std::lock_guard l(r.m);
    return r.paired;
}

// Returns a copy, so callers may walk it or move entries out of it without the lock and without
// touching the radio's list.
std::vector<Peripheral> connectedPeripherals() {
    auto& r = radio();
    std::lock_guard l(r.m);
    return r.connected;
}

}  // namespace simulator

}  // namespace kestros::bt
