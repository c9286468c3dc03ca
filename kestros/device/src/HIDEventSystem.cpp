#include "kestros/device/HIDEventSystem.h"

#include <atomic>

#include "kestros/base/Singleton.h"

namespace kestros::device {

namespace {

struct Services {
    std::mutex m;
    std::vector<HIDServicePtr> list;
    bool made = false;
    std::atomic<bool> available{true};
};

std::vector<HIDServicePtr> defaultServices() {
    return {std::make_shared<HIDService>("vesmo", kHIDPageVendorVesmo, 1),
            std::make_shared<HIDService>("buttons", 0x0C, 1)};
}

Services& services() {
    static auto* s = [] {
        auto* created = new Services;
        registerSingletonReset([created] {
            std::lock_guard l(created->m);
            created->list.clear();
            created->made = false;
            created->available = true;
        });
        return created;
    }();
    return *s;
}

}  // namespace

bool HIDService::setProperty(const std::string& key, const plist::Value& value) {
    std::lock_guard l(m_);
    writes_[key].push_back(value);
    return true;
}

std::optional<plist::Value> HIDService::property(const std::string& key) const {
    std::lock_guard l(m_);
    auto it = writes_.find(key);
    if (it == writes_.end() || it->second.empty()) return std::nullopt;
    return it->second.back();
}

std::vector<plist::Value> HIDService::propertyWrites(const std::string& key) const {
    std::lock_guard l(m_);
    auto it = writes_.find(key);
    return it == writes_.end() ? std::vector<plist::Value>{} : it->second;
}

std::shared_ptr<HIDEventSystemClient> HIDEventSystemClient::create() {
    if (!services().available) return nullptr;
    return std::make_shared<HIDEventSystemClient>();
}

void HIDEventSystemClient::setMatching(const plist::Value& matching) { matching_ = matching; }

std::vector<HIDServicePtr> HIDEventSystemClient::copyServices() const {
    auto page = matching_.getInt("PrimaryUsagePage");
    auto usage = matching_.getInt("PrimaryUsage");
    std::vector<HIDServicePtr> out;
    for (auto& s : hidServices())
        if ((!page || *page == s->primaryUsagePage()) && (!usage || *usage == s->primaryUsage())) out.push_back(s);
    return out;
}

std::vector<HIDServicePtr> hidServices() {
    auto& s = services();
    std::lock_guard l(s.m);
    if (!s.made) {
        s.list = defaultServices();
        s.made = true;
    }
    return s.list;
}

void setHIDServicesForTests(std::vector<HIDServicePtr> list) {
    auto& s = services();
    std::lock_guard l(s.m);
    s.list = std::move(list);
    s.made = true;
}

void setHIDEventSystemAvailableForTests(bool available) { services().available = available; }

}  // namespace kestros::device
