#include "kestros/bt/BluetoothManager.h"

#include "LowEnergyInternal.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/bt/Bluetooth.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"

namespace kestros::bt {

namespace detail {

bool powerSwitchOn() {
    int token = notify::NOTIFY_TOKEN_INVALID;
    if (notify::notify_register_check(kBluetoothPowerChangedNotification, &token) != notify::NOTIFY_STATUS_OK)
        return false;
    uint64_t state = 0;
    uint32_t status = notify::notify_get_state(token, &state);
    notify::notify_cancel(token);
    return status == notify::NOTIFY_STATUS_OK && state == 0;
}

}  // namespace detail

namespace {

// Hears the simulated radio's power changes and passes them on as availability changes.
class RadioListener final : public CentralManagerDelegate {
public:
    explicit RadioListener(const BluetoothManager* owner) : owner_(owner) {}
    // Only the radio's own power is an availability change; the switch is posted by its name.
    void centralManagerDidUpdateState(CentralManager&) override {
        bool powered = detail::radioPowered();
        if (powered == lastPowered_) return;
        lastPowered_ = powered;
        notify::NotificationCenter::defaultCenter().post(kBluetoothAvailabilityChangedNotification, owner_);
    }

    void reset() { lastPowered_ = true; }

private:
    const BluetoothManager* owner_;
    bool lastPowered_ = true;
};

}  // namespace

struct BluetoothManager::Impl {
    std::atomic<bool> available{true};
    std::mutex m;
    std::shared_ptr<RadioListener> listener;
    // Made at first use on the main queue of that time, and again after a reset of the singletons
    // (which brings a new main queue).
    std::shared_ptr<CentralManager> central;

    std::shared_ptr<CentralManager> radio() {
        std::lock_guard l(m);
        if (!central) central = CentralManager::create(listener, dispatch::Queue::main(), {.showPowerAlert = false});
        return central;
    }
};

BluetoothManager::BluetoothManager() : impl_(new Impl) { impl_->listener = std::make_shared<RadioListener>(this); }

BluetoothManager& BluetoothManager::sharedInstance() {
    // Leaked: programs may ask from threads that outlive static destruction.
    static BluetoothManager* shared = [] {
        auto* made = new BluetoothManager;
        made->impl_->radio();  // listen from the start
        registerSingletonReset([made] {
            made->impl_->available = true;
            std::lock_guard l(made->impl_->m);
            made->impl_->central.reset();
            made->impl_->listener->reset();
        });
        return made;
    }();
    return *shared;
}

bool BluetoothManager::available() const { return impl_->available; }

bool BluetoothManager::enabled() const {
    const bool switchedOn = detail::powerSwitchOn();
    impl_->radio();
    return available() && detail::radioPowered() && switchedOn;
}

void BluetoothManager::setAvailableForSimulation(bool available) {
    if (impl_->available.exchange(available) == available) return;
    notify::NotificationCenter::defaultCenter().post(kBluetoothAvailabilityChangedNotification, this);
}

Status setBluetoothPowerSwitch(bool on) {
    int token = notify::NOTIFY_TOKEN_INVALID;
    if (notify::notify_register_check(kBluetoothPowerChangedNotification, &token) != notify::NOTIFY_STATUS_OK)
        return Error("kestros.bt", 1, "cannot register for the Bluetooth power switch");
    uint32_t status = notify::notify_set_state(token, on ? 0 : 1);
    notify::notify_cancel(token);
    if (status != notify::NOTIFY_STATUS_OK) return Error("kestros.bt", 1, "cannot set the Bluetooth power switch");
    notify::notify_post(kBluetoothPowerChangedNotification);
    return {};
}

}  // namespace kestros::bt
