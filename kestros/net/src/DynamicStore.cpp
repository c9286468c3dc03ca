#include "kestros/net/DynamicStore.h"

#include <regex.h>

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

std::string DynamicStoreKeyCreateNetworkServiceEntity(const std::string& domain, const std::string& service,
                                                      const std::string& entity) {
    return domain + "/Network/Service/" + service + "/" + entity;
}

std::string DynamicStoreKeyCreateNetworkGlobalEntity(const std::string& domain, const std::string& entity) {
    return domain + "/Network/Global/" + entity;
}

namespace {
// Compiled patterns, each matched against the whole key.
class Patterns {
public:
    explicit Patterns(const std::vector<std::string>& patterns) {
        for (auto& p : patterns) {
            regex_t re;
            if (regcomp(&re, ("^(" + p + ")$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
                ok_ = false;
                return;
            }
            compiled_.push_back(re);
        }
    }
    ~Patterns() {
        for (auto& re : compiled_) regfree(&re);
    }
    Patterns(const Patterns&) = delete;
    Patterns& operator=(const Patterns&) = delete;
    bool ok() const { return ok_; }
    bool matches(const std::string& key, const std::vector<std::string>& keys) const {
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) return true;
        for (auto& re : compiled_)
            if (regexec(&re, key.c_str(), 0, nullptr, 0) == 0) return true;
        return false;
    }

private:
    std::vector<regex_t> compiled_;
    bool ok_ = true;
};
}  // namespace

std::shared_ptr<DynamicStore> DynamicStore::create(std::string name, Callback callback) {
    auto handle = std::shared_ptr<DynamicStore>(new DynamicStore(std::move(name), std::move(callback)));
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.handles.push_back(handle);
    return handle;
}

DynamicStore::~DynamicStore() = default;

bool DynamicStore::setNotificationKeys(std::vector<std::string> keys, std::vector<std::string> patterns) {
    if (!Patterns(patterns).ok()) return false;
    std::lock_guard lock(mutex_);
    keys_ = std::move(keys);
    patterns_ = std::move(patterns);
    return true;
}

bool DynamicStore::watches(const std::string& key) const {
    Patterns res(patterns_);
    return res.ok() && res.matches(key, keys_);
}

std::optional<plist::Value> DynamicStore::copyMultiple(const std::vector<std::string>& keys,
                                                       const std::vector<std::string>& patterns) const {
    Patterns res(patterns);
    if (!res.ok()) return std::nullopt;
    std::vector<plist::Entry> out;
    Store& s = store();
    std::lock_guard lock(s.mutex);
    for (auto& [key, value] : s.values)
        if (res.matches(key, keys)) out.emplace_back(key, value);
    return plist::Value::dictionary(std::move(out));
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
        if (!queue_ || !watches(key)) return;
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
