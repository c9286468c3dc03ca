#include "kestros/activity/ApplicationRegistry.h"

#include "kestros/activity/ActivityHash.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

namespace kestros::activity {

namespace {
constexpr const char* kNotificationPrefix = "NOTIFICATION#";

void teachHashes(const KRApplicationRecord& app) {
    for (const auto& id : app.activityIdentifiers) {
        bool notification = id.rfind(kNotificationPrefix, 0) == 0;
        registerAdvertisementString(notification ? int(AdvertisementHashKind::Notification)
                                                 : int(AdvertisementHashKind::TeamAndType),
                                    id);
    }
}
}  // namespace

KRApplicationRegistry& KRApplicationRegistry::shared() {
    static KRApplicationRegistry& r = [] () -> KRApplicationRegistry& {
        static KRApplicationRegistry registry;
        auto file = root::path(kApplicationRegistryFile);
        std::error_code ec;
        if (std::filesystem::exists(file, ec))
            if (auto s = registry.loadFromFile(file); !s)
                log::message(log::kErr, "The app registry {} could not be read: {}", file.string(), s.error().description());
        return registry;
    }();
    return r;
}

Status KRApplicationRegistry::loadFromFile(const std::filesystem::path& path) {
    auto value = plist::readFile(path);
    if (!value) return value.error();
    if (!value->isDictionary()) return Error("kestros.activity.registry", 1, "the app registry is not a dictionary");
    if (auto browser = value->getString("WebBrowser")) setWebBrowserBundleIdentifier(*browser);
    auto apps = value->getArray("Applications");
    if (!apps) return {};
    for (const auto& entry : apps->elements()) {
        if (!entry.isDictionary()) continue;
        auto bundle = entry.getString("CFBundleIdentifier");
        if (!bundle || bundle->empty()) continue;
        KRApplicationRecord app;
        app.bundleIdentifier = *bundle;
        app.teamIdentifier = entry.getString("TeamIdentifier").value_or("");
        app.installed = entry.getBool("Installed").value_or(true);
        if (auto ids = entry.getArray("ActivityIdentifiers"))
            for (const auto& id : ids->elements())
                if (id.isString()) app.activityIdentifiers.push_back(id.stringValue());
        if (auto ent = entry.getDictionary("Entitlements")) app.entitlements = *ent;
        addApplication(std::move(app));
    }
    return {};
}

KRApplicationRegistry::KRApplicationRegistry() { reset(); }

void KRApplicationRegistry::reset() {
    std::lock_guard l(m_);
    apps_.clear();
    browser_ = kDefaultWebBrowserBundleIdentifier;
    nowPlaying_ = nullptr;
    modelPrefixes_ = {{"Mac", "com.quillon.desktop"},     {"Book", "com.quillon.laptop"},
                      {"Phone", "com.quillon.phone"},     {"Tablet", "com.quillon.tablet"},
                      {"Player", "com.quillon.player"},   {"Watch", "com.quillon.watch"}};
    conformsTo_ = {{"com.quillon.desktop", {"public.computer"}}, {"com.quillon.laptop", {"public.computer"}},
                   {"com.quillon.phone", {"public.device"}},     {"com.quillon.tablet", {"public.device"}},
                   {"com.quillon.player", {"public.device"}},    {"com.quillon.watch", {"public.device"}},
                   {"public.computer", {"public.device"}}};
}

void KRApplicationRegistry::setApplications(std::vector<KRApplicationRecord> apps) {
    for (const auto& a : apps) teachHashes(a);
    std::lock_guard l(m_);
    apps_ = std::move(apps);
}

void KRApplicationRegistry::addApplication(KRApplicationRecord app) {
    teachHashes(app);
    std::lock_guard l(m_);
    apps_.push_back(std::move(app));
}

std::optional<KRApplicationRecord> KRApplicationRegistry::applicationForActivityType(const std::string& identifier) const {
    std::lock_guard l(m_);
    for (const auto& a : apps_) {
        if (!a.installed) continue;
        for (const auto& id : a.activityIdentifiers)
            if (id == identifier) return a;
    }
    return std::nullopt;
}

std::optional<KRApplicationRecord> KRApplicationRegistry::applicationForBundleIdentifier(const std::string& b) const {
    std::lock_guard l(m_);
    for (const auto& a : apps_)
        if (a.bundleIdentifier == b) return a;
    return std::nullopt;
}

std::optional<KRApplicationRecord> KRApplicationRegistry::webBrowser() const {
    std::string browser;
    {
        std::lock_guard l(m_);
        browser = browser_;
    }
    auto app = applicationForBundleIdentifier(browser);
    if (!app || !app->installed) return std::nullopt;
    return app;
}

void KRApplicationRegistry::setWebBrowserBundleIdentifier(std::string b) {
    std::lock_guard l(m_);
    browser_ = std::move(b);
}

void KRApplicationRegistry::setNowPlayingProvider(NowPlayingProvider p) {
    std::lock_guard l(m_);
    nowPlaying_ = std::move(p);
}

void KRApplicationRegistry::nowPlayingApplicationIdentifier(std::function<void(std::optional<std::string>)> answer) const {
    NowPlayingProvider p;
    {
        std::lock_guard l(m_);
        p = nowPlaying_;
    }
    if (!answer) return;
    if (!p) return answer(std::nullopt);
    p(std::move(answer));
}

std::optional<std::string> KRApplicationRegistry::deviceTypeIdentifierForModel(const std::string& model) const {
    std::lock_guard l(m_);
    for (const auto& [prefix, type] : modelPrefixes_)
        if (!model.empty() && model.rfind(prefix, 0) == 0) return type;
    return std::nullopt;
}

bool KRApplicationRegistry::typeConformsTo(const std::string& type, const std::string& to) const {
    std::lock_guard l(m_);
    std::vector<std::string> todo{type};
    std::set<std::string> seen;
    while (!todo.empty()) {
        auto t = todo.back();
        todo.pop_back();
        if (t == to) return true;
        if (!seen.insert(t).second) continue;
        if (auto it = conformsTo_.find(t); it != conformsTo_.end()) todo.insert(todo.end(), it->second.begin(), it->second.end());
    }
    return false;
}

void KRApplicationRegistry::setDeviceTypeForModelPrefix(std::string prefix, std::string type) {
    std::lock_guard l(m_);
    modelPrefixes_.insert(modelPrefixes_.begin(), {std::move(prefix), std::move(type)});
}

}  // namespace kestros::activity
