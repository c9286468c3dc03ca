#pragma once

// Keeps the bulletin board's system-state provider told of the UI lock state: once, on the main
// queue right after creation, then on every "WLXUILockStateDidChange".

#include <memory>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/postrel/SystemState.h"

namespace whirlex {

inline constexpr const char* kWLXUILockStateDidChangeNotification = "WLXUILockStateDidChange";

class WLXBulletinSystemStateAdapter : public WLXSharedComponent<WLXBulletinSystemStateAdapter>,
                                      public std::enable_shared_from_this<WLXBulletinSystemStateAdapter> {
public:
    static constexpr const char* kComponentName = "WLXBulletinSystemStateAdapter";
    ~WLXBulletinSystemStateAdapter();

    const kestros::postrel::PSTSystemStateProvider& provider() const { return *provider_; }
    void lockScreenStateDidChange();

private:
    friend class WLXSharedComponent<WLXBulletinSystemStateAdapter>;
    WLXBulletinSystemStateAdapter();
    void didCreate();

    std::unique_ptr<kestros::postrel::PSTSystemStateProvider> provider_;
    kestros::notify::ObserverToken observer_;
};

}  // namespace whirlex
