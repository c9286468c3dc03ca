#pragma once

// The Bluetooth radio as the programs ask it: a central manager (the peripherals connected to this
// device, and its shared pairing agent with the paired peers), a peripheral manager, and the power
// state both report. The radio is outside this system, so its state is simulated (Simulator.h);
// tests and the device simulator switch it on and off, pair peers and connect them.
//
// Delegates are held weakly and called on the manager's queue. The queries may be made from any
// thread.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/base/UUID.h"
#include "kestros/dispatch/Queue.h"

namespace kestros::bt {

// The power state the managers report.
enum class ManagerState : int {
    Unknown = 0,
    Resetting = 1,
    Unsupported = 2,
    Unauthorized = 3,
    PoweredOff = 4,
    PoweredOn = 5,
};

// A device this one is connected to.
struct Peripheral {
    UUID identifier;
    std::string name;
    // The services it offers (UUID strings).
    std::vector<std::string> services;
};

// A device this one is paired with.
struct Peer {
    UUID identifier;
    std::string name;
};

class CentralManager;
class PeripheralManager;

class CentralManagerDelegate {
public:
    virtual ~CentralManagerDelegate() = default;
    virtual void centralManagerDidUpdateState(CentralManager& central) = 0;
    // Only for a manager that receives system events: a peripheral connected or went, whoever
    // connected it.
    virtual void centralManagerDidUpdatePeripheralConnectionState(CentralManager& central, const Peripheral& peripheral) {}
};

class PeripheralManagerDelegate {
public:
    virtual ~PeripheralManagerDelegate() = default;
    virtual void peripheralManagerDidUpdateState(PeripheralManager& peripheral) = 0;
};

// The pairing agent of a central manager.
class PairingAgent {
public:
    std::vector<Peer> retrievePairedPeers() const;
};

class CentralManager : public std::enable_shared_from_this<CentralManager> {
public:
    struct Options {
        // Whether the platform may ask the wearer to switch Bluetooth on.
        bool showPowerAlert = true;
        // Whether connection changes of every peripheral are told, not only of this manager's own.
        bool receiveSystemEvents = false;
    };
    static std::shared_ptr<CentralManager> create(std::weak_ptr<CentralManagerDelegate> delegate,
                                                  dispatch::QueuePtr queue, Options options);
    ~CentralManager();
    CentralManager(const CentralManager&) = delete;
    CentralManager& operator=(const CentralManager&) = delete;

    void setDelegate(std::weak_ptr<CentralManagerDelegate> delegate);
    ManagerState state() const;
    const Options& options() const { return options_; }

    // The connected peripherals offering one of services; with allowAll, an empty list of services
    // matches every connected peripheral. None while the radio is off.
    std::vector<Peripheral> retrieveConnectedPeripheralsWithServices(const std::vector<std::string>& services,
                                                                     bool allowAll) const;
    // The same agent for the manager's life.
    std::shared_ptr<PairingAgent> sharedPairingAgent();

    // For the simulated radio.
    void tellStateChanged();
    void tellConnectionChanged(const Peripheral& peripheral);

private:
    CentralManager(dispatch::QueuePtr queue, Options options);
    std::weak_ptr<CentralManagerDelegate> delegate() const;

    const dispatch::QueuePtr queue_;
    const Options options_;
    mutable std::mutex m_;
    std::weak_ptr<CentralManagerDelegate> delegate_;
    std::shared_ptr<PairingAgent> pairingAgent_;
};

class PeripheralManager : public std::enable_shared_from_this<PeripheralManager> {
public:
    struct Options {
        bool showPowerAlert = true;
    };
    static std::shared_ptr<PeripheralManager> create(std::weak_ptr<PeripheralManagerDelegate> delegate,
                                                     dispatch::QueuePtr queue, Options options);
    ~PeripheralManager();
    PeripheralManager(const PeripheralManager&) = delete;
    PeripheralManager& operator=(const PeripheralManager&) = delete;

    void setDelegate(std::weak_ptr<PeripheralManagerDelegate> delegate);
    ManagerState state() const;

    // For the simulated radio.
    void tellStateChanged();

private:
    PeripheralManager(dispatch::QueuePtr queue, Options options);

    const dispatch::QueuePtr queue_;
    const Options options_;
    mutable std::mutex m_;
    std::weak_ptr<PeripheralManagerDelegate> delegate_;
};

}  // namespace kestros::bt
