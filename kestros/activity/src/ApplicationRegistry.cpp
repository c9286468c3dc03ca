#include "kestros/activity/ApplicationRegistry.h"

#include "kestros/activity/ActivityHash.h"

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
    static KRApplicationRegistry r;
    return r;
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
