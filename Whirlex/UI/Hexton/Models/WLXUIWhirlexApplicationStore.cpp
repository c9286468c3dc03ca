#include "Whirlex/UI/Hexton/Models/WLXUIWhirlexApplicationStore.h"

#include <algorithm>

#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"

namespace whirlex {

using namespace kestros;

namespace {
std::set<std::string> idsOf(const notify::Notification& n, const char* key) {
    std::set<std::string> ids;
    if (auto* a = n.userInfo.get(key); a && a->isArray())
        for (auto& e : a->elements())
            if (e.isString()) ids.insert(e.stringValue());
    return ids;
}
}  // namespace

void WLXUIWhirlexApplicationStore::didCreate() {
    token_ = notify::NotificationCenter::defaultCenter().addObserver(
        kHDRSHLInstalledApplicationsDidChangeNotification, nullptr, [](const notify::Notification& n) {
            if (!exists()) return;
            sharedInstance()->applicationsDidChange(idsOf(n, kHDRSHLInstalledApplicationsAddedBundleIDsKey),
                                                    idsOf(n, kHDRSHLInstalledApplicationsRemovedBundleIDsKey),
                                                    idsOf(n, kHDRSHLInstalledApplicationsModifiedBundleIDsKey));
        });
}

WLXUIWhirlexApplicationStore::~WLXUIWhirlexApplicationStore() {
    if (token_.valid()) notify::NotificationCenter::defaultCenter().removeObserver(token_);
}

void WLXUIWhirlexApplicationStore::addListener(std::shared_ptr<WLXUIWhirlexApplicationStoreListener> listener) {
    if (!listener) return;
    std::lock_guard l(m_);
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(std::move(listener));
}

void WLXUIWhirlexApplicationStore::applicationsDidChange(const std::set<std::string>& added,
                                                         const std::set<std::string>& removed,
                                                         const std::set<std::string>& modified) {
    std::vector<std::shared_ptr<WLXUIWhirlexApplicationStoreListener>> copy;
    {
        std::lock_guard l(m_);
        copy = listeners_;
    }
    for (auto& listener : copy) listener->applicationStore(*this, added, removed, modified);
}

}  // namespace whirlex
