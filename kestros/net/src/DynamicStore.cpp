#include "kestros/net/DynamicStore.h"

#include <algorithm>
#include <map>

namespace kestros::net {

namespace {

struct Store {
    std::mutex mutex;
    std::map<std::string, plist::Value> values;
    std::vector<std::weak_ptr<DynamicStore>> handles;
};

// Leaked: a handle's queue may still deliver while the process exits.
Store& store() {
    static auto* s = new Store;
    return *s;
}

void notifyAll(const std::string& key, const std::function<void(const std::shared_ptr<DynamicStore>&)>& tell) {
    std::vector<std::shared_ptr<DynamicStore>> handles;
    {
        Store& s = store();
        std::lock_guard lock(s.mutex);
        s.handles.erase(std::remove_if(s.handles.begin(), s.handles.end(), [](auto& w) { return w.expired(); }),
                        s.handles.end());
        for (auto& w : s.handles) {
            if (auto h = w.lock()) handles.push_back(h);
        }
    }
    for (auto& h : handles) tell(h);
    (void)key;
}

}  // namespace

std::string DynamicStoreKeyCreateNetworkInterfaceEntity(const std::string& domain, const std::string& interface,
                                                        const std::string& entity) {
    return domain + "/Network/Interface/" + interface + "/" + entity;
}

std::shared_ptr<DynamicStore> DynamicStore::create(std::string name, Callback callback) {
    auto handle = std::shared_ptr<DynamicStore>(new DynamicStore(std::move(name), std::move(callback)));
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.handles.push_back(handle);
    return handle;
}

DynamicStore::~DynamicStore() = default;

bool DynamicStore::setNotificationKeys(std::vector<std::string> keys) {
    std::lock_guard lock(mutex_);
    keys_ = std::move(keys);
    return true;
}

bool DynamicStore::setDispatchQueue(dispatch::QueuePtr queue) {
    std::lock_guard lock(mutex_);
    queue_ = std::move(queue);
    return true;
}

std::optional<plist::Value> DynamicStore::copyValue(const std::string& key) const {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    auto it = s.values.find(key);
    if (it == s.values.end()) return std::nullopt;
    return it->second;
}

void DynamicStore::changed(const std::string& key) {
    dispatch::QueuePtr queue;
    {
        std::lock_guard lock(mutex_);
        if (!queue_ || std::find(keys_.begin(), keys_.end(), key) == keys_.end()) return;
        queue = queue_;
    }
    std::weak_ptr<DynamicStore> weak = weak_from_this();
    queue->async([weak, key] {
        auto self = weak.lock();
        if (self && self->callback_) self->callback_(*self, {key});
    });
}

void DynamicStore::setValue(const std::string& key, plist::Value value) {
    {
        Store& s = store();
        std::lock_guard lock(s.mutex);
        auto it = s.values.find(key);
        if (it != s.values.end() && it->second == value) return;
        s.values[key] = std::move(value);
    }
    notifyAll(key, [&](const std::shared_ptr<DynamicStore>& h) { h->changed(key); });
}

void DynamicStore::removeValue(const std::string& key) {
    {
        Store& s = store();
        std::lock_guard lock(s.mutex);
        if (s.values.erase(key) == 0) return;
    }
    notifyAll(key, [&](const std::shared_ptr<DynamicStore>& h) { h->changed(key); });
}

}  // namespace kestros::net
