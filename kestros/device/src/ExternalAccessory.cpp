#include "kestros/device/ExternalAccessory.h"

#include <algorithm>

#include "kestros/base/Singleton.h"
#include "kestros/notify/NotificationCenter.h"

namespace kestros::device {

ExternalAccessoryManager& ExternalAccessoryManager::shared() {
    static auto* s = [] {
        auto* made = new ExternalAccessoryManager;
        registerSingletonReset([made] {
            std::lock_guard l(made->m_);
            made->registered_ = false;
            made->nextID_ = 1;
            made->accessories_.clear();
        });
        return made;
    }();
    return *s;
}

void ExternalAccessoryManager::registerForLocalNotifications() {
    std::lock_guard l(m_);
    registered_ = true;
}

bool ExternalAccessoryManager::isRegisteredForLocalNotifications() const {
    std::lock_guard l(m_);
    return registered_;
}

std::vector<ExternalAccessory> ExternalAccessoryManager::connectedAccessories() const {
    std::lock_guard l(m_);
    return accessories_;
}

uint64_t ExternalAccessoryManager::connectAccessory(std::string name, std::string dockType) {
    ExternalAccessory a;
    bool post;
    {
        std::lock_guard l(m_);
        a = {nextID_++, std::move(name), std::move(dockType)};
        accessories_.push_back(a);
        post = registered_;
    }
    if (post)
        notify::NotificationCenter::defaultCenter().post(kExternalAccessoryDidConnectNotification, nullptr,
                                                         plist::Value::dictionary({{kExternalAccessoryDockTypeKey, plist::Value(a.dockType)}, {"name", plist::Value(a.name)}}));
    return a.connectionID;
}

void ExternalAccessoryManager::disconnectAccessory(uint64_t connectionID) {
    ExternalAccessory a;
    bool post;
    {
        std::lock_guard l(m_);
        auto it = std::find_if(accessories_.begin(), accessories_.end(),
                               [connectionID](const auto& x) { return x.connectionID == connectionID; });
        if (it == accessories_.end()) return;
        a = *it;
        accessories_.erase(it);
        post = registered_;
    }
    if (post)
        notify::NotificationCenter::defaultCenter().post(kExternalAccessoryDidDisconnectNotification, nullptr,
                                                         plist::Value::dictionary({{kExternalAccessoryDockTypeKey, plist::Value(a.dockType)}, {"name", plist::Value(a.name)}}));
}

}  // namespace kestros::device
