#include "Marionel/gadrelappd/MRNGadrelPlugInManagerConcurrencyManager.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/gadrelappd/MRNPlugInDebugLogging.h"
#include "kestros/time/Clock.h"

namespace marionel {

using kestros::dispatch::Queue;

MRNGadrelPlugInManagerConcurrencyManager::MRNGadrelPlugInManagerConcurrencyManager()
    : extensionsQueue_(Queue::createConcurrent(kMRNExtensionsQueueLabel)),
      pendingCallsQueue_(Queue::createConcurrent(kMRNPendingCallsQueueLabel)) {}

bool MRNGadrelPlugInManagerConcurrencyManager::appIsActiveLocked(const std::string& s) const {
    return extensionsAppIsActive_.contains(s);
}

MRNPlugInExtensionPtr MRNGadrelPlugInManagerConcurrencyManager::extensionForAppIdentifier(const std::string& s) const {
    return extensionsQueue_->syncValue([&]() -> MRNPlugInExtensionPtr {
        auto it = extensions_.find(s);
        return it == extensions_.end() ? nullptr : it->second;
    });
}

void MRNGadrelPlugInManagerConcurrencyManager::setExtension(const MRNPlugInExtensionPtr& extension, const std::string& s) {
    bool active = false;
    extensionsQueue_->syncBarrier([&] {
        if (auto it = extensions_.find(s); it != extensions_.end())
            MRNLog(kMRNLogError, "_extensions already has an entry for {}. this really shouldn't happen. newValue is same as the old={:d}",
                   s, it->second == extension ? 1 : 0);
        extensions_[s] = extension;
        if (!extension) return;
        auto debugging = extensionIsDebugging_.find(s);
        extension->setApplicationDebugging(debugging != extensionIsDebugging_.end() && debugging->second);
        extension->setGlanceBackgroundLoading(extensionsGlanceBackgroundLoading_.contains(s));
        auto awake = extensionComplicationAwake_.find(s);
        extension->setKeepComplicationExtensionAwake(awake != extensionComplicationAwake_.end() && awake->second);
        active = appIsActiveLocked(s);
        extension->setApplicationIsActive(active);
    });
    // Reaches the platform, so never inside the exclusive block.
    if (active && extension) extension->applicationActivate();
}

void MRNGadrelPlugInManagerConcurrencyManager::removeExtensionForAppIdentifier(const std::string& s) {
    extensionsQueue_->syncBarrier([&] {
        if (auto it = extensions_.find(s); it != extensions_.end() && it->second)
            it->second->removeAllActiveClientIdientifiers();
        extensions_.erase(s);
        extensionIsDebugging_.erase(s);
        extensionsGlanceBackgroundLoading_.erase(s);
        extensionComplicationAwake_.erase(s);
        extensionsBeingLoaded_.erase(s);
        extensionsLaunchArgs_.erase(s);
        extensionsLaunchEnv_.erase(s);
    });
}

void MRNGadrelPlugInManagerConcurrencyManager::setExtensionForAppIdentifierIsDebugging(const std::string& s, bool v) {
    extensionsQueue_->syncBarrier([&] {
        extensionIsDebugging_[s] = v;
        if (auto it = extensions_.find(s); it != extensions_.end() && it->second) it->second->setApplicationDebugging(v);
    });
}

bool MRNGadrelPlugInManagerConcurrencyManager::extensionForAppIdentifierIsDebugging(const std::string& s) const {
    return extensionsQueue_->syncValue([&] {
        auto it = extensionIsDebugging_.find(s);
        return it != extensionIsDebugging_.end() && it->second;
    });
}

void MRNGadrelPlugInManagerConcurrencyManager::setExtensionForAppIdentifierIsGlanceBackgroundLoading(const std::string& s,
                                                                                                     bool v) {
    extensionsQueue_->syncBarrier([&] {
        if (v)
            extensionsGlanceBackgroundLoading_.insert(s);
        else
            extensionsGlanceBackgroundLoading_.erase(s);
        if (auto it = extensions_.find(s); it != extensions_.end() && it->second) it->second->setGlanceBackgroundLoading(v);
    });
}

bool MRNGadrelPlugInManagerConcurrencyManager::extensionForAppIdentifierIsGlanceBackgroundLoading(const std::string& s) const {
    return extensionsQueue_->syncValue([&] { return extensionsGlanceBackgroundLoading_.contains(s); });
}

void MRNGadrelPlugInManagerConcurrencyManager::setExtensionForAppIdentifierKeepComplicationExtensionAwake(const std::string& s,
                                                                                                         bool v) {
    extensionsQueue_->syncBarrier([&] {
        extensionComplicationAwake_[s] = v;
        if (auto it = extensions_.find(s); it != extensions_.end() && it->second)
            it->second->setKeepComplicationExtensionAwake(v);
    });
}

void MRNGadrelPlugInManagerConcurrencyManager::setExtensionForAppIdentifierIsCreatingNotificationUI(const std::string& s,
                                                                                                    bool v) {
    extensionsQueue_->syncBarrier([&] {
        if (v)
            extensionsCreatingNotificationUI_.insert(s);
        else
            extensionsCreatingNotificationUI_.erase(s);
    });
}

bool MRNGadrelPlugInManagerConcurrencyManager::extensionForAppIdentifierIsCreatingNotificationUI(const std::string& s) const {
    return extensionsQueue_->syncValue([&] { return extensionsCreatingNotificationUI_.contains(s); });
}

void MRNGadrelPlugInManagerConcurrencyManager::setExtensionForAppIdentifierIsBeingLoaded(const std::string& s, bool v) {
    extensionsQueue_->syncBarrier([&] {
        if (v)
            extensionsBeingLoaded_.insert(s);
        else
            extensionsBeingLoaded_.erase(s);
    });
}

bool MRNGadrelPlugInManagerConcurrencyManager::extensionForAppIdentifierIsBeingLoaded(const std::string& s) const {
    return extensionsQueue_->syncValue([&] { return extensionsBeingLoaded_.contains(s); });
}

bool MRNGadrelPlugInManagerConcurrencyManager::setExtensionForAppIdentifierClientIdentifierAppIsActive(
    const std::string& s, const std::string& clientIdentifier, bool appIsActive) {
    bool active = false;
    extensionsQueue_->syncBarrier([&] {
        if (appIsActive) {
            extensionsAppIsActive_[s].insert(clientIdentifier);
        } else if (auto it = extensionsAppIsActive_.find(s); it != extensionsAppIsActive_.end()) {
            it->second.erase(clientIdentifier);
            if (it->second.empty()) extensionsAppIsActive_.erase(it);
        } else {
            MRNLog(kMRNLogWarning,
                   "clientIdentifier {} for app {} marked not active, but we have no record of it being active to remove",
                   clientIdentifier, s);
        }
        active = appIsActiveLocked(s);
    });
    // On every change, also when the record's state stays the same.
    if (auto extension = extensionForAppIdentifier(s)) {
        if (active)
            extension->applicationActivate();
        else
            extension->applicationDeactivate();
    }
    return active;
}

bool MRNGadrelPlugInManagerConcurrencyManager::extensionForAppIdentifierIsAppActive(const std::string& s) const {
    return extensionsQueue_->syncValue([&] { return appIsActiveLocked(s); });
}

void MRNGadrelPlugInManagerConcurrencyManager::setExtensionForAppIdentifierLaunchArgs(
    const std::string& s, std::optional<std::vector<std::string>> launchArgs) {
    extensionsQueue_->syncBarrier([&] {
        if (launchArgs)
            extensionsLaunchArgs_[s] = std::move(*launchArgs);
        else
            extensionsLaunchArgs_.erase(s);
    });
}

std::optional<std::vector<std::string>> MRNGadrelPlugInManagerConcurrencyManager::extensionForAppIdentifierLaunchArgs(
    const std::string& s) const {
    return extensionsQueue_->syncValue([&]() -> std::optional<std::vector<std::string>> {
        auto it = extensionsLaunchArgs_.find(s);
        if (it == extensionsLaunchArgs_.end()) return std::nullopt;
        return it->second;
    });
}

void MRNGadrelPlugInManagerConcurrencyManager::setExtensionForAppIdentifierLaunchEnv(
    const std::string& s, std::optional<kestros::plist::Value> launchEnv) {
    extensionsQueue_->syncBarrier([&] {
        if (launchEnv)
            extensionsLaunchEnv_.insert_or_assign(s, std::move(*launchEnv));
        else
            extensionsLaunchEnv_.erase(s);
    });
}

std::optional<kestros::plist::Value> MRNGadrelPlugInManagerConcurrencyManager::extensionForAppIdentifierLaunchEnv(
    const std::string& s) const {
    return extensionsQueue_->syncValue([&]() -> std::optional<kestros::plist::Value> {
        auto it = extensionsLaunchEnv_.find(s);
        if (it == extensionsLaunchEnv_.end()) return std::nullopt;
        return it->second;
    });
}

void MRNGadrelPlugInManagerConcurrencyManager::setLastKnownPid(int32_t pid, const std::string& s) {
    extensionsQueue_->syncBarrier([&] {
        MRNLog(kMRNLogDebug, "storing pid {} for extension {}", pid, s);
        extensionsLastKnownPid_[s] = pid;
    });
}

void MRNGadrelPlugInManagerConcurrencyManager::clearLastKnownPidForExtensionWithIdentifier(const std::string& s) {
    extensionsQueue_->syncBarrier([&] {
        MRNLog(kMRNLogDebug, "clearing last known pid for extension {}", s);
        extensionsLastKnownPid_.erase(s);
    });
}

int32_t MRNGadrelPlugInManagerConcurrencyManager::lastKnownPidForExtensionWithIdentifier(const std::string& s) const {
    return extensionsQueue_->syncValue([&]() -> int32_t {
        auto it = extensionsLastKnownPid_.find(s);
        if (it == extensionsLastKnownPid_.end()) {
            MRNLog(kMRNLogDebug, "no last known pid for {}", s);
            return 0;
        }
        MRNLog(kMRNLogDebug, "last known pid for {} is {}", s, it->second);
        return it->second;
    });
}

bool MRNGadrelPlugInManagerConcurrencyManager::callsArePendedForServerIdentifier(const std::string& s) const {
    return pendingCallsQueue_->syncValue([&] { return pendingCalls_.contains(s); });
}

void MRNGadrelPlugInManagerConcurrencyManager::beginPendingCalls(const MRNPlugInCall& call, const std::string& s) {
    pendingCallsQueue_->syncBarrier([&] {
        if (auto it = pendingCalls_.find(s); it != pendingCalls_.end()) {
            MRNLog(kMRNLogError, "called for {} when we already had {} pended calls. This shouldn't happen", s,
                   it->second.size());
        } else {
            pendingCalls_[s];
            didBeginPendingTimestamps_[s] = kestros::time::clock().wallNanoseconds();
        }
        pendingCalls_[s].push_back(call);
    });
}

bool MRNGadrelPlugInManagerConcurrencyManager::addPendingCallIfCallsArePended(const MRNPlugInCall& call,
                                                                            const std::string& s) {
    bool added = false;
    pendingCallsQueue_->syncBarrier([&] {
        auto it = pendingCalls_.find(s);
        if (it == pendingCalls_.end()) return;
        it->second.push_back(call);
        added = true;
    });
    return added;
}

std::optional<std::vector<MRNPlugInCall>> MRNGadrelPlugInManagerConcurrencyManager::pendingCallsForServerIdentifier(
    const std::string& s) const {
    return pendingCallsQueue_->syncValue([&]() -> std::optional<std::vector<MRNPlugInCall>> {
        auto it = pendingCalls_.find(s);
        if (it == pendingCalls_.end()) return std::nullopt;
        return it->second;
    });
}

std::optional<std::vector<MRNPlugInCall>>
MRNGadrelPlugInManagerConcurrencyManager::fetchAndClearPendingCallsForServerIdentifier(const std::string& s) {
    std::optional<std::vector<MRNPlugInCall>> calls;
    pendingCallsQueue_->syncBarrier([&] {
        if (auto it = pendingCalls_.find(s); it != pendingCalls_.end()) {
            calls = std::move(it->second);
            pendingCalls_.erase(it);
        }
        didBeginPendingTimestamps_.erase(s);
        pendingCallsAtRestart_.erase(s);
    });
    return calls;
}

void MRNGadrelPlugInManagerConcurrencyManager::restartPendingCallsForServerIdentifier(const std::string& s) {
    pendingCallsQueue_->syncBarrier([&] {
        auto it = pendingCalls_.find(s);
        if (it == pendingCalls_.end()) return;
        didBeginPendingTimestamps_[s] = kestros::time::clock().wallNanoseconds();
        pendingCallsAtRestart_[s] = it->second.size();
    });
}

size_t MRNGadrelPlugInManagerConcurrencyManager::pendingCallsSinceStartForServerIdentifier(const std::string& s) const {
    return pendingCallsQueue_->syncValue([&]() -> size_t {
        auto it = pendingCalls_.find(s);
        if (it == pendingCalls_.end()) return 0;
        auto base = pendingCallsAtRestart_.find(s);
        const size_t held = base == pendingCallsAtRestart_.end() ? 0 : base->second;
        return it->second.size() > held ? it->second.size() - held : 0;
    });
}

std::optional<int64_t> MRNGadrelPlugInManagerConcurrencyManager::didBeginPendingCallsDateForServerIdentifier(
    const std::string& s) const {
    return pendingCallsQueue_->syncValue([&]() -> std::optional<int64_t> {
        auto it = didBeginPendingTimestamps_.find(s);
        if (it == didBeginPendingTimestamps_.end()) return std::nullopt;
        return it->second;
    });
}

void MRNGadrelPlugInManagerConcurrencyManager::logState() const {
    std::string pending, began, records, loading;
    pendingCallsQueue_->sync([&] {
        std::vector<std::string> p, b;
        for (const auto& [s, calls] : pendingCalls_) p.push_back(fmt::format("{} = ({} calls)", s, calls.size()));
        for (const auto& [s, at] : didBeginPendingTimestamps_) b.push_back(fmt::format("{} = {}", s, at));
        pending = fmt::format("{{{}}}", fmt::join(p, "; "));
        began = fmt::format("{{{}}}", fmt::join(b, "; "));
    });
    extensionsQueue_->sync([&] {
        std::vector<std::string> lines;
        for (const auto& [s, record] : extensions_) {
            bool running = record && record->plugin() && record->plugin()->isActive();
            lines.push_back(fmt::format("\n\t{} = {} active={:d}", s, record ? record->description() : "(null)", running ? 1 : 0));
        }
        records = fmt::format("{}", fmt::join(lines, ",\n"));
        loading = fmt::format("{{{}}}", fmt::join(extensionsBeingLoaded_, ", "));
    });
    MRN_PLUGIN_DEBUG(
        "concurrencyManager state: \npending calls={} \npending calls did begin={} \nextensions per app identifier={} "
        "\nextensions being loaded={}",
        pending, began, records, loading);
}

}  // namespace marionel
