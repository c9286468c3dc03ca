#include "kestros/dwx/DWXAudioRoute.h"

#include <mutex>
#include <set>

#include "kestros/base/Singleton.h"
#include "kestros/notify/NotificationCenter.h"

using kestros::plist::Value;

namespace {
std::pair<std::string, std::string> keyOf(const std::string& category, const std::optional<std::string>& mode) {
    // A missing mode differs from any named one.
    return {category, mode ? "=" + *mode : std::string()};
}

struct MissingSymbols {
    std::mutex mutex;
    std::set<std::string> symbols;
};
MissingSymbols& missingSymbols() {
    static MissingSymbols m;
    static const bool registered = [] {
        kestros::registerSingletonReset([] {
            std::lock_guard lock(missingSymbols().mutex);
            missingSymbols().symbols.clear();
        });
        return true;
    }();
    (void)registered;
    return m;
}
}  // namespace

std::optional<std::string> DWXSystemAudioCopyNotificationName(std::string_view symbol) {
    {
        auto& m = missingSymbols();
        std::lock_guard lock(m.mutex);
        if (m.symbols.count(std::string(symbol))) return std::nullopt;
    }
    for (const char* name : {DWXSystemAudioPickableRoutesDidChangeNotification,
                             DWXSystemAudioPreferredExternalRouteDidChangeNotification,
                             DWXSystemAudioMotrelIsConnectedDidChangeNotification})
        if (symbol == name) return std::string(name);
    return std::nullopt;
}

void DWXSystemAudioSetNotificationSymbolMissing(const std::string& symbol, bool missing) {
    auto& m = missingSymbols();
    std::lock_guard lock(m.mutex);
    if (missing) m.symbols.insert(symbol);
    else m.symbols.erase(symbol);
}

DWXSystemAudioController& DWXSystemAudioController::sharedInstance() {
    static DWXSystemAudioController c;
    return c;
}

std::optional<std::vector<Value>> DWXSystemAudioController::pickableRoutesForCategory(
    const std::string& category, const std::optional<std::string>& mode) {
    std::lock_guard lock(m_);
    auto it = routes_.find(keyOf(category, mode));
    if (it != routes_.end()) return it->second;
    return std::vector<Value>{Value::dictionary({{"RouteName", Value("Speaker")},
                                                 {"UniqueIdentifier", Value("Speaker")},
                                                 {"RouteType", Value("Speaker")}})};
}

void DWXSystemAudioController::setPickableRoutes(const std::string& category, const std::optional<std::string>& mode,
                                                 std::optional<std::vector<Value>> routes) {
    {
        std::lock_guard lock(m_);
        routes_[keyOf(category, mode)] = std::move(routes);
    }
    kestros::notify::NotificationCenter::defaultCenter().post(DWXSystemAudioPickableRoutesDidChangeNotification);
}

void DWXSystemAudioController::resetForTests() {
    std::lock_guard lock(m_);
    routes_.clear();
}

DWXAudioSystemController& DWXAudioSystemController::sharedAudioSystemController() {
    static DWXAudioSystemController c;
    static const bool registered = [] {
        kestros::registerSingletonReset([] {
            c.setUplinkMuted(false);
            c.setDownlinkMuted(false);
        });
        return true;
    }();
    (void)registered;
    return c;
}

DWXAudioDeviceController& DWXAudioDeviceController::sharedInstance() {
    static auto* instance = new DWXAudioDeviceController();
    return *instance;
}

void DWXAudioDeviceController::setCurrentInputDeviceToDeviceWithUID(const std::string& uid) {
    std::lock_guard lock(m_);
    input_ = uid;
}

void DWXAudioDeviceController::setCurrentOutputDeviceToDeviceWithUID(const std::string& uid) {
    std::lock_guard lock(m_);
    output_ = uid;
}

std::string DWXAudioDeviceController::currentInputDeviceUID() const {
    std::lock_guard lock(m_);
    return input_;
}

std::string DWXAudioDeviceController::currentOutputDeviceUID() const {
    std::lock_guard lock(m_);
    return output_;
}

void DWXAudioDeviceController::resetForTests() {
    std::lock_guard lock(m_);
    input_.clear();
    output_.clear();
}
