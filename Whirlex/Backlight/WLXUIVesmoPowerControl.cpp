#include "Whirlex/Backlight/WLXUIVesmoPowerControl.h"

#include <mutex>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

using namespace kestros;

namespace {
constexpr const char* kVesmoEnableProperty = "VesmoEnable";
constexpr int32_t kVesmoUsagePage = 65291;
constexpr int32_t kVesmoUsage = 1;

// The event system's client and the sensor's services, made once.
struct Sensor {
    std::shared_ptr<device::HIDEventSystemClient> client;
    std::vector<device::HIDServicePtr> services;
};
Sensor& sensor() {
    static Sensor s;
    return s;
}

struct Shared {
    std::mutex m;
    bool made = false;
    std::shared_ptr<WLXUIVesmoPowerControl> instance;
};
Shared& shared() {
    static auto* s = [] {
        auto* created = new Shared;
        registerSingletonReset([created] {
            std::shared_ptr<WLXUIVesmoPowerControl> gone;
            std::lock_guard l(created->m);
            gone.swap(created->instance);
            created->made = false;
            sensor() = {};
        });
        return created;
    }();
    return *s;
}
}  // namespace

std::shared_ptr<WLXUIVesmoPowerControl> WLXUIVesmoPowerControl::sharedInstance() {
    auto& s = shared();
    std::lock_guard l(s.m);
    if (!s.made) {
        s.made = true;
        s.instance = create();
        if (s.instance) WLXNoteComponentCreated(kComponentName);
    }
    return s.instance;
}

std::optional<std::vector<device::HIDServicePtr>> WLXUIVesmoPowerControl::copyPluginsForUsagePair(int32_t usagePage,
                                                                                                  int32_t usage) {
    auto& client = sensor().client;
    if (!client) return std::nullopt;
    std::vector<std::pair<std::string, plist::Value>> matching;
    if (usagePage > 0) matching.emplace_back("PrimaryUsagePage", plist::Value(int32_t(usagePage)));
    if (usage > 0) matching.emplace_back("PrimaryUsage", plist::Value(int32_t(usage)));
    client->setMatching(plist::Value::dictionary(matching));
    auto services = client->copyServices();
    if (services.empty()) return std::nullopt;
    return services;
}

std::shared_ptr<WLXUIVesmoPowerControl> WLXUIVesmoPowerControl::create() {
    auto& s = sensor();
    s.client = device::HIDEventSystemClient::create();
    if (!s.client) {
        KESTROS_LOG(log::kErr, "WLXUIVesmoPowerControl: couldn't open hid system\n");
        return nullptr;
    }
    s.client->scheduleWithRunLoop();
    auto services = copyPluginsForUsagePair(kVesmoUsagePage, kVesmoUsage);
    if (!services) {
        s.client.reset();
        KESTROS_LOG(log::kErr, "WLXUIVesmoPowerControl: Failed to find any matching Vesmo services\n");
        return nullptr;
    }
    s.services = std::move(*services);
    auto control = std::make_shared<WLXUIVesmoPowerControl>();
    std::weak_ptr<WLXUIVesmoPowerControl> weak = control;
    auto& centre = wlx::WLXPIWeakNotificationCenter::defaultCenter();
    control->observers_.push_back(centre.addObserver<WLXUIVesmoPowerControl>(
        weak, wlx::WLXPIBacklightDidTurnOn,
        [](WLXUIVesmoPowerControl& self, const notify::Notification&) { self.noteBacklightDidTurnOn(); }));
    control->observers_.push_back(centre.addObserver<WLXUIVesmoPowerControl>(
        weak, wlx::WLXPIBacklightDidTurnOff,
        [](WLXUIVesmoPowerControl& self, const notify::Notification&) { self.noteBacklightDidTurnOff(); }));
    dispatch::Queue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        auto backlight = wlx::WLXPIBacklight::provider();
        self->setEnabled(backlight && backlight->backlightIsOn());
        // Written once at start-up even when the value did not change.
        self->setEnabledOnSensor(self->isEnabled());
    });
    return control;
}

WLXUIVesmoPowerControl::~WLXUIVesmoPowerControl() {
    for (auto& t : observers_) wlx::WLXPIWeakNotificationCenter::defaultCenter().removeObserver(t);
}

void WLXUIVesmoPowerControl::setEnabled(bool enabled) {
    if (enabled != enabled_) setEnabledOnSensor(enabled);
}

void WLXUIVesmoPowerControl::setEnabledOnSensor(bool enabled) {
    for (auto& service : sensor().services) service->setProperty(kVesmoEnableProperty, plist::Value(int32_t(enabled ? 1 : 0)));
    enabled_ = enabled;
}

}  // namespace whirlex
