#include "kestros/ui/Settings.h"

#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/prefs/Preferences.h"

namespace kestros::ui {

namespace {

struct SettingsState {
    double drag = 1;
    bool reduceMotion = false;
    bool reduceTransparency = false;
    std::function<void()> handler;
    std::map<uint64_t, std::function<void()>> observers;
    uint64_t nextObserver = 1;
    std::vector<int> tokens;
};

SettingsState& settings() {
    static SettingsState s;
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            for (int t : settings().tokens) prefs::stopObserving(t);
            settings() = SettingsState{};
        });
    });
    return s;
}

void settingsChanged() {
    // Copies: an observer may add or remove observers.
    auto observers = settings().observers;
    for (auto& [id, o] : observers) o();
    if (auto h = settings().handler) h();
}

double sanitizeDrag(double c) { return std::isfinite(c) && c > 0 ? c : 1; }

// Numbers of any kind; a string or anything else reads as absent.
std::optional<double> number(std::string_view key) {
    auto v = prefs::copyAppValue(key);
    if (!v || !v->isNumber()) return std::nullopt;
    return v->asDouble();
}

}  // namespace

double Settings::animationDragCoefficient() { return settings().drag; }

void Settings::setAnimationDragCoefficient(double c) {
    c = sanitizeDrag(c);
    if (settings().drag == c) return;
    settings().drag = c;
    settingsChanged();
}

bool Settings::reduceMotion() { return settings().reduceMotion; }

void Settings::setReduceMotion(bool on) {
    if (settings().reduceMotion == on) return;
    settings().reduceMotion = on;
    settingsChanged();
}

bool Settings::reduceTransparency() { return settings().reduceTransparency; }

void Settings::setReduceTransparency(bool on) {
    if (settings().reduceTransparency == on) return;
    settings().reduceTransparency = on;
    settingsChanged();
}

void Settings::reloadFromPreferences() {
    auto& s = settings();
    double drag = sanitizeDrag(number(kAnimationDragCoefficientKey).value_or(1));
    bool motion = prefs::getAppBooleanValue(kReduceMotionKey, prefs::kCurrentApplication);
    bool transparency = prefs::getAppBooleanValue(kReduceTransparencyKey, prefs::kCurrentApplication);
    if (drag == s.drag && motion == s.reduceMotion && transparency == s.reduceTransparency) return;
    s.drag = drag;
    s.reduceMotion = motion;
    s.reduceTransparency = transparency;
    settingsChanged();
}

void Settings::startObservingPreferences() {
    stopObservingPreferences();
    for (const char* domain : {prefs::kCurrentApplication, prefs::kAnyApplication}) {
        int token = prefs::observeDomain(domain, dispatch::Queue::main(), [] {
            // The app domain's search also sees the global domain, so re-sync both.
            prefs::appSynchronize(prefs::kCurrentApplication);
            prefs::appSynchronize(prefs::kAnyApplication);
            reloadFromPreferences();
        });
        if (token >= 0) settings().tokens.push_back(token);
    }
    reloadFromPreferences();
}

void Settings::stopObservingPreferences() {
    for (int t : settings().tokens) prefs::stopObserving(t);
    settings().tokens.clear();
}

uint64_t Settings::addObserver(std::function<void()> observer) {
    uint64_t id = settings().nextObserver++;
    if (observer) settings().observers[id] = std::move(observer);
    return id;
}

void Settings::removeObserver(uint64_t id) { settings().observers.erase(id); }

void Settings::setChangeHandler(std::function<void()> h) { settings().handler = std::move(h); }

}  // namespace kestros::ui
