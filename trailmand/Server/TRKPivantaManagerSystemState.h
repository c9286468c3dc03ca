#pragma once

// The registrations the manager holds while it follows the system state; they live with the
// manager and are made and released under its object lock.

#include <memory>

#include "kestros/notify/NotificationCenter.h"
#include "kestros/scene/ShellEventObserver.h"
#include "trailmand/Server/TRKPivantaManager.h"

namespace trailmand {

struct TRKPivantaManager::SystemStateObservers {
    kestros::notify::ObserverToken screenSaverStart, screenSaverStop;
    std::unique_ptr<kestros::scene::ShellEventObserver> shellEvents;
    // The one-shot wait for the first unlock after boot; 0 when none.
    int keyStoreLockStatusToken = 0;
    // While the Bluetooth watch runs.
    kestros::notify::ObserverToken bluetoothAvailability;
    int bluetoothPowerToken = 0;
};

// The device state the settings gate on, with the battery saver as the manager last heard it
// (its registration follows the mode from resume on); the rest comes from inner.
std::shared_ptr<TRKSystemStateInputs> TRKManagerSystemStateInputs(std::weak_ptr<const TRKPivantaManager> manager,
                                                                  std::shared_ptr<TRKSystemStateInputs> inner);

}  // namespace trailmand
