#pragma once
// The system-configuration dynamic store: keys with property-list values that programs watch.
// A handle watches the keys it names and hears each change once, on its dispatch queue. The
// simulated store lives in the process; tests and the device simulator set and remove keys.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace kestros::net {

// "State:/Network/Interface/<interface>/<entity>".
std::string DynamicStoreKeyCreateNetworkInterfaceEntity(const std::string& domain, const std::string& interface,
                                                        const std::string& entity);
inline constexpr const char* kDynamicStoreDomainState = "State:";

class DynamicStore : public std::enable_shared_from_this<DynamicStore> {
public:
    using Callback = std::function<void(DynamicStore& store, const std::vector<std::string>& changedKeys)>;

    static std::shared_ptr<DynamicStore> create(std::string name, Callback callback);
    ~DynamicStore();

    const std::string& name() const { return name_; }
    // Exact keys only; patterns are not supported.
    bool setNotificationKeys(std::vector<std::string> keys);
    bool setDispatchQueue(dispatch::QueuePtr queue);
    std::optional<plist::Value> copyValue(const std::string& key) const;

    // The simulator's controls.
    static void setValue(const std::string& key, plist::Value value);
    static void removeValue(const std::string& key);

private:
    DynamicStore(std::string name, Callback callback) : name_(std::move(name)), callback_(std::move(callback)) {}
    void changed(const std::string& key);

    const std::string name_;
    Callback callback_;
    mutable std::mutex mutex_;
    std::vector<std::string> keys_;
    dispatch::QueuePtr queue_;
};

}  // namespace kestros::net
