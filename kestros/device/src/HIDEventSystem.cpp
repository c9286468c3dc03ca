#include "kestros/device/HIDEventSystem.h"

#include <atomic>

#include "kestros/base/Singleton.h"
#include "kestros/device/ScreenCover.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/time/Clock.h"

namespace kestros::device {

namespace {

struct Services {
    std::mutex m;
    std::vector<HIDServicePtr> list;
    bool made = false;
    std::atomic<bool> available{true};
    // Scheduled clients, for services that appear later and for injected events.
    std::vector<std::weak_ptr<HIDEventSystemClient>> clients;
};

HIDServicePtr screenCoverService() {
    auto pair = plist::Value::dictionary({{"DeviceUsagePage", plist::Value(int64_t(kHIDPageDigitizer))},
                                          {"DeviceUsage", plist::Value(int64_t(kHIDUsageScreenCover))}});
    return std::make_shared<HIDService>("large body contact", kHIDPageDigitizer, kHIDUsageScreenCover,
                                        plist::Value::dictionary({{"DeviceUsagePairs", plist::Value::array({pair})}}),
                                        kScreenCoverServiceRegistryID);
}

std::vector<HIDServicePtr> defaultServices() {
    return {std::make_shared<HIDService>("vesmo", kHIDPageVendorVesmo, 1),
            std::make_shared<HIDService>("buttons", 0x0C, 1), screenCoverService()};
}

bool isScreenCoverService(const HIDService& s) {
    for (auto& [page, usage] : s.usagePairs())
        if (page == kHIDPageDigitizer && usage == kHIDUsageScreenCover) return true;
    return false;
}

plist::Value proximityEvent(const HIDService& service, bool covered) {
    return plist::Value::dictionary({{"EventType", plist::Value("Proximity")},
                                     {"DetectionMask", plist::Value(int64_t(covered ? 1 : 0))},
                                     {"SenderID", plist::Value(int64_t(service.registryID()))},
                                     {"Timestamp", plist::Value(int64_t(time::ticks()))}});
}

Services& services() {
    static auto* s = [] {
        auto* created = new Services;
        registerSingletonReset([created] {
            std::lock_guard l(created->m);
            created->list.clear();
            created->made = false;
            created->available = true;
            created->clients.clear();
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
    if (it == writes_.end() || it->second.empty()) {
        if (const plist::Value* own = properties_.get(key)) return *own;
        return std::nullopt;
    }
    return it->second.back();
}

std::vector<std::pair<int64_t, int64_t>> HIDService::usagePairs() const {
    std::vector<std::pair<int64_t, int64_t>> out;
    if (const plist::Value* pairs = properties_.get("DeviceUsagePairs"); pairs && pairs->isArray())
        for (auto& p : pairs->elements()) {
            auto page = p.getInt("DeviceUsagePage");
            auto usage = p.getInt("DeviceUsage");
            if (page && usage) out.emplace_back(*page, *usage);
        }
    if (out.empty()) out.emplace_back(usagePage_, usage_);
    return out;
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

HIDEventSystemClient::~HIDEventSystemClient() { cancel(); }

void HIDEventSystemClient::setMatching(const plist::Value& matching) { matching_ = matching; }

bool HIDEventSystemClient::matches(const HIDService& s) const {
    auto page = matching_.getInt("PrimaryUsagePage");
    auto usage = matching_.getInt("PrimaryUsage");
    if ((page && *page != s.primaryUsagePage()) || (usage && *usage != s.primaryUsage())) return false;
    auto devicePage = matching_.getInt("DeviceUsagePage");
    auto deviceUsage = matching_.getInt("DeviceUsage");
    if (!devicePage && !deviceUsage) return true;
    for (auto& [p, u] : s.usagePairs())
        if ((!devicePage || *devicePage == p) && (!deviceUsage || *deviceUsage == u)) return true;
    return false;
}

std::vector<HIDServicePtr> HIDEventSystemClient::copyServices() const {
    std::vector<HIDServicePtr> out;
    for (auto& s : hidServices())
        if (matches(*s)) out.push_back(s);
    return out;
}

void HIDEventSystemClient::registerEventCallback(EventCallback callback) { eventCallback_ = std::move(callback); }

void HIDEventSystemClient::registerDeviceMatchingCallback(DeviceMatchingCallback callback) {
    matchingCallback_ = std::move(callback);
}

void HIDEventSystemClient::scheduleWithRunLoop() {
    if (scheduled_) return;
    scheduled_ = true;
    {
        auto& s = services();
        std::lock_guard l(s.m);
        std::erase_if(s.clients, [](auto& w) { return w.expired(); });
        s.clients.push_back(weak_from_this());
    }
    // The simulated cover sensor's reports become the cover service's events.
    HIDServicePtr cover;
    for (auto& service : copyServices())
        if (isScreenCoverService(*service)) cover = service;
    if (!cover) return;
    std::weak_ptr<HIDEventSystemClient> weak = weak_from_this();
    int token = notify::NOTIFY_TOKEN_INVALID;
    auto status = notify::notify_register_dispatch(kScreenCoverNotification, &token, dispatch::Queue::main(), [weak, cover](int t) {
        auto self = weak.lock();
        if (!self || !self->scheduled_ || !self->eventCallback_) return;
        uint64_t state = 0;
        if (notify::notify_get_state(t, &state) != notify::NOTIFY_STATUS_OK) return;
        auto reading = ScreenCoverReading::fromState(state);
        if (!reading.hasEvent) return;
        auto callback = self->eventCallback_;
        callback(proximityEvent(*cover, reading.covered), cover);
    });
    if (status != notify::NOTIFY_STATUS_OK) {
        KESTROS_LOG(log::kErr, "HID event system: cannot follow the screen-cover sensor (status {})", status);
        return;
    }
    coverObservation_ = std::shared_ptr<void>(nullptr, [token](void*) { notify::notify_cancel(token); });
}

void HIDEventSystemClient::cancel() {
    scheduled_ = false;
    coverObservation_.reset();
}

void deliverHIDEvent(const HIDServicePtr& service, const plist::Value& event) {
    std::vector<std::weak_ptr<HIDEventSystemClient>> clients;
    {
        auto& s = services();
        std::lock_guard l(s.m);
        clients = s.clients;
    }
    for (auto& w : clients)
        dispatch::Queue::main()->async([w, service, event] {
            auto c = w.lock();
            if (!c || !c->scheduled_ || !c->eventCallback_ || !c->matches(*service)) return;
            auto callback = c->eventCallback_;
            callback(event, service);
        });
}

void addHIDServiceForTests(HIDServicePtr service) {
    std::vector<std::weak_ptr<HIDEventSystemClient>> clients;
    {
        auto& s = services();
        std::lock_guard l(s.m);
        if (!s.made) {
            s.list = defaultServices();
            s.made = true;
        }
        s.list.push_back(service);
        clients = s.clients;
    }
    for (auto& w : clients)
        dispatch::Queue::main()->async([w, service] {
            auto c = w.lock();
            if (!c || !c->scheduled_ || !c->matchingCallback_ || !c->matches(*service)) return;
            auto callback = c->matchingCallback_;
            callback(service);
        });
}

ScreenCoverReading ScreenCoverReading::fromState(uint64_t state) {
    ScreenCoverReading r;
    r.hasEvent = (state & 1) != 0;
    r.covered = r.hasEvent && (state & 2) != 0;
    r.serial = state >> 2;
    return r;
}

uint64_t ScreenCoverReading::state() const {
    if (!hasEvent) return 0;
    return (serial << 2) | (covered ? 2u : 0u) | 1u;
}

bool setScreenCovered(bool covered) {
    int token = notify::NOTIFY_TOKEN_INVALID;
    if (notify::notify_register_check(kScreenCoverNotification, &token) != notify::NOTIFY_STATUS_OK) return false;
    uint64_t previous = 0;
    bool ok = notify::notify_get_state(token, &previous) == notify::NOTIFY_STATUS_OK;
    if (ok) {
        auto r = ScreenCoverReading::fromState(previous);
        r.hasEvent = true;
        r.covered = covered;
        // The serial wraps inside its 62 bits; only a change matters to readers.
        r.serial = (r.serial + 1) & (UINT64_MAX >> 2);
        ok = notify::notify_set_state(token, r.state()) == notify::NOTIFY_STATUS_OK &&
             notify::notify_post(kScreenCoverNotification) == notify::NOTIFY_STATUS_OK;
    }
    notify::notify_cancel(token);
    if (!ok) KESTROS_LOG(log::kErr, "screen cover: cannot report a reading");
    return ok;
}

std::optional<bool> currentScreenCovered() {
    int token = notify::NOTIFY_TOKEN_INVALID;
    if (notify::notify_register_check(kScreenCoverNotification, &token) != notify::NOTIFY_STATUS_OK) return std::nullopt;
    uint64_t state = 0;
    const bool ok = notify::notify_get_state(token, &state) == notify::NOTIFY_STATUS_OK;
    notify::notify_cancel(token);
    if (!ok) return std::nullopt;
    return ScreenCoverReading::fromState(state).covered;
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
