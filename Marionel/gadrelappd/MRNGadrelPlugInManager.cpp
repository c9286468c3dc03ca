#include "Marionel/gadrelappd/MRNGadrelPlugInManager.h"

#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/MarionelCommon/MRNUtils.h"
#include "Marionel/gadrelappd/MRNGadrelAppServer.h"
#include "Marionel/gadrelappd/MRNPlugInDebugLogging.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/bundle/ExtensionHost.h"
#include "kestros/bundle/Locale.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/dispatch/Source.h"
#include "kestros/install/ApplicationWorkspace.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/time/Clock.h"

namespace marionel {

using kestros::bundle::ExtensionHost;
using kestros::dispatch::Queue;
using namespace std::chrono_literals;

namespace {

std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<MRNGadrelPlugInManager>& sharedSlot() {
    static std::shared_ptr<MRNGadrelPlugInManager> manager;
    return manager;
}

std::string describe(const MRNPlugInExtensionPtr& extension) { return extension ? extension->description() : "(null)"; }
std::string describe(const kestros::bundle::PlugInPtr& plugIn) { return plugIn ? plugIn->description() : "(null)"; }
std::string describe(const std::optional<kestros::Error>& error) { return error ? error->description() : "(null)"; }

// The begin-use retry delay: 10 s plus 0-99 steps of 20 ms.
kestros::time::Duration retryDelay() {
    static std::mutex m;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard l(m);
    return 10s + std::chrono::milliseconds(20 * (generator() % 100));
}

// What one app's extension reaches as its host: the manager, for that app alone. An extension
// names its app in its calls; a call naming another app is dropped, so that no extension speaks
// to another app's clients or state.
class MRNExtensionHostPrincipal final : public kestros::Object, public MRNCompanionAppServerProtocol {
public:
    MRNExtensionHostPrincipal(std::weak_ptr<MRNGadrelPlugInManager> manager, std::string serverIdentifier)
        : manager_(std::move(manager)), serverIdentifier_(std::move(serverIdentifier)) {}

    void sendCacheRequest(const Value& request, const std::string& identifier) override {
        if (auto m = checked(identifier, __func__)) m->sendCacheRequest(request, identifier);
    }
    void sendData(const Bytes& data, const std::string& identifier, const std::vector<std::string>& clients) override {
        if (auto m = checked(identifier, __func__)) m->sendData(data, identifier, clients);
    }
    void sendDataWithReply(const Bytes& data, const std::string& identifier, const std::vector<std::string>& clients,
                           std::function<void(const Bytes&)> reply) override {
        if (auto m = checked(identifier, __func__)) m->sendDataWithReply(data, identifier, clients, std::move(reply));
    }
    void fetchNotificationForNotificationID(
        const std::string& notificationID,
        std::function<void(const std::optional<Value>&, const std::optional<Value>&, const std::optional<kestros::Error>&)>
            completion) override {
        if (auto m = manager_.lock()) m->fetchNotificationForNotificationID(notificationID, std::move(completion));
    }
    void requestTimingData(const Value& timingData, const Value& timingMetaData) override {
        if (auto m = manager_.lock()) m->requestTimingData(timingData, timingMetaData);
    }
    void launchCompanionAppForGadrelAppWithIdentifier(const std::string& identifier, const Bytes& userInfoData,
                                                      std::function<void(bool, const std::optional<kestros::Error>&)> reply) override {
        if (auto m = checked(identifier, __func__))
            m->launchCompanionAppForGadrelAppWithIdentifier(identifier, userInfoData, std::move(reply));
    }
    void remoteInterfaceDidDeactivate(const std::string& identifier) override {
        if (auto m = checked(identifier, __func__)) m->remoteInterfaceDidDeactivate(identifier);
    }
    void extensionWithIdentifierGotUnknownInterfaceController(const std::string& identifier,
                                                              const std::optional<std::string>& controller) override {
        if (auto m = checked(identifier, __func__)) m->extensionWithIdentifierGotUnknownInterfaceController(identifier, controller);
    }
    void extensionDidBeginNotificationUICreation(const std::string& identifier) override {
        if (auto m = checked(identifier, __func__)) m->extensionDidBeginNotificationUICreation(identifier);
    }
    void extensionDidEndNotificationUICreation(const std::string& identifier) override {
        if (auto m = checked(identifier, __func__)) m->extensionDidEndNotificationUICreation(identifier);
    }

private:
    std::shared_ptr<MRNGadrelPlugInManager> checked(const std::string& identifier, const char* operation) const {
        if (identifier != serverIdentifier_) {
            MRNLog(kMRNLogError, "extension of {} called {} for {}; dropped", serverIdentifier_, operation, identifier);
            return nullptr;
        }
        return manager_.lock();
    }
    std::weak_ptr<MRNGadrelPlugInManager> manager_;
    const std::string serverIdentifier_;
};

}  // namespace

kestros::ObjectPtr MRNGadrelPlugInManager::hostPrincipalFor(const std::string& s) {
    auto principal = std::make_shared<MRNExtensionHostPrincipal>(self<MRNGadrelPlugInManager>(), s);
    std::lock_guard l(hostPrincipalsMutex_);
    hostPrincipals_[s] = principal;
    return principal;
}

std::shared_ptr<MRNGadrelPlugInManager> MRNGadrelPlugInManager::sharedPlugInManager() {
    std::lock_guard l(sharedMutex());
    auto& slot = sharedSlot();
    if (!slot) {
        slot = std::make_shared<MRNGadrelPlugInManager>();
        slot->setUpDebugSwitch();
    }
    return slot;
}

void MRNGadrelPlugInManager::resetForTesting() {
    std::lock_guard l(sharedMutex());
    sharedSlot() = nullptr;
    MRNPlugInDebugLogging::setEnabled(false);
}

MRNGadrelPlugInManager::MRNGadrelPlugInManager()
    : concurrencyManager_(std::make_shared<MRNGadrelPlugInManagerConcurrencyManager>()),
      sendQueue_(Queue::createSerial(kMRNPlugInSendQueueLabel)),
      pluginCacheQueue_(Queue::createSerial(kMRNPlugInCacheQueueLabel)) {}

MRNGadrelPlugInManager::~MRNGadrelPlugInManager() {
    if (debugSignalSource_) debugSignalSource_->cancel();
}

void MRNGadrelPlugInManager::setUpDebugSwitch() {
    MRNPlugInDebugLogging::setEnabled(MRNLogs::debugLogLevel());
    // Ignored unless a handler took the signal over (the status dump's source shares it).
    struct sigaction current {};
    if (sigaction(SIGUSR2, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) signal(SIGUSR2, SIG_IGN);
    auto source = kestros::dispatch::SignalSource::create(SIGUSR2, Queue::main());
    if (!source) return;
    source->setHandler([] {
        const bool on = MRNLogs::debugLogLevel();
        MRNPlugInDebugLogging::setEnabled(on);
        MRNLog(kMRNLogNotice, "### gadrelappd logging {}", on ? "enabled" : "disabled");
    });
    source->resume();
    debugSignalSource_ = std::move(source);
}

bool MRNGadrelPlugInManager::extensionIsRunning(const MRNPlugInExtensionPtr& extension) {
    return extension && extension->plugin() && extension->plugin()->isActive();
}

MRNGadrelPlugInManager::RemoteInterface MRNGadrelPlugInManager::remoteInterfaceOf(const MRNPlugInExtensionPtr& extension) {
    if (!extension || !extension->plugin()) return nullptr;
    return std::dynamic_pointer_cast<MRNRemoteInterfaceProtocol>(extension->plugin()->principalObject());
}

bool MRNGadrelPlugInManager::hasDiscoveryForTesting(const std::string& serverIdentifier) const {
    return discovery_.contains(serverIdentifier);
}

// --- Native test and its cache ---------------------------------------------------------------

bool MRNGadrelPlugInManager::isNativePlugin(const std::string& s) {
    return pluginCacheQueue_->syncValue([&] {
        if (std::find(nativePlugInIdentifiers_.begin(), nativePlugInIdentifiers_.end(), s) != nativePlugInIdentifiers_.end()) {
            MRN_PLUGIN_DEBUG("### isNativePlugin:{} - known YES", s);
            return true;
        }
        if (std::find(nonNativePluginIdentifiers_.begin(), nonNativePluginIdentifiers_.end(), s) !=
            nonNativePluginIdentifiers_.end()) {
            MRN_PLUGIN_DEBUG("### isNativePlugin:{} - known NO", s);
            return false;
        }
        bool native = false;
        auto workspace = kestros::install::ApplicationWorkspace::shared();
        auto proxy = workspace ? workspace->applicationProxyForIdentifier(s) : nullptr;
        if (proxy && proxy->wristKitApp) {
            for (const auto& plugIn : proxy->plugIns) {
                if (plugIn.extensionPoint == kMRNNativeExtensionPoint) {
                    native = true;
                    break;
                }
            }
        }
        MRN_PLUGIN_DEBUG("### isNativePlugin:{} - lookup {}", s, native ? "YES" : "NO");
        (native ? nativePlugInIdentifiers_ : nonNativePluginIdentifiers_).push_back(s);
        return native;
    });
}

void MRNGadrelPlugInManager::clearPluginCacheForIdentifier(const std::string& s) {
    pluginCacheQueue_->sync([&] {
        std::erase(nativePlugInIdentifiers_, s);
        std::erase(nonNativePluginIdentifiers_, s);
    });
    // A running discovery sees the app's new bundle as a new version.
    ExtensionHost::defaultHost().installedPlugInsChanged();
}

void MRNGadrelPlugInManager::purgePlugInCache() {
    pluginCacheQueue_->sync([&] {
        nativePlugInIdentifiers_.clear();
        nonNativePluginIdentifiers_.clear();
    });
    ExtensionHost::defaultHost().installedPlugInsChanged();
}

// --- Hand-over ---------------------------------------------------------------------------------

void MRNGadrelPlugInManager::runCalls(const MRNPlugInExtensionPtr& extension, std::vector<Call> calls) {
    auto remote = remoteInterfaceOf(extension);
    for (auto& call : calls)
        if (call) call(remote);
}

MRNGadrelPlugInManager::Call MRNGadrelPlugInManager::wrapWithInterfaceInfo(Call call, const std::string& s) {
    std::weak_ptr<MRNGadrelPlugInManager> weak = self<MRNGadrelPlugInManager>();
    return [weak, call = std::move(call), s](const RemoteInterface& remote) {
        if (call) call(remote);
        if (auto self = weak.lock()) self->sendInterfaceInfo(remote, s);
    };
}

void MRNGadrelPlugInManager::sendToPlugin(const std::string& s, const std::string& c, Call call) {
    auto self = this->self<MRNGadrelPlugInManager>();
    sendQueue_->async([self, s, c, call = std::move(call)] {
        auto& cm = *self->concurrencyManager_;
        if (MRNPlugInDebugLogging::enabled()) {
            auto pending = cm.pendingCallsForServerIdentifier(s);
            MRN_PLUGIN_DEBUG("### sendToPlugin:{}, client:{}, pending:{}({:p})", s, c, pending ? pending->size() : 0,
                             pending ? static_cast<const void*>(pending->data()) : nullptr);
        }
        if (s.empty()) MRNLog(kMRNLogError, "serverIdentifier should not be nil here! clientIdentifier={}", c);
        if (MRNPlugInDebugLogging::enabled()) cm.logState();

        Call copy = call;
        bool added = false, mustRestartPending = false, decided = false;
        if (!cm.callsArePendedForServerIdentifier(s)) {
            // Step 4.
        } else if (cm.extensionForAppIdentifierIsBeingLoaded(s)) {
            if (!cm.extensionForAppIdentifierIsDebugging(s)) {
                bool force = false;
                const size_t count = cm.pendingCallsForServerIdentifier(s).value_or(std::vector<Call>{}).size();
                const auto began = cm.didBeginPendingCallsDateForServerIdentifier(s);
                // Counted from the start of this load: calls a forced exit handed on to it are not
                // its fault, or every later hand-over would force it to quit again.
                if (cm.pendingCallsSinceStartForServerIdentifier(s) > kMRNMaxPendedCalls) {
                    MRNLog(kMRNLogError,
                           "We had more than {} pended calls for {} ({} total), so will attempt to force a load of the plugin",
                           kMRNMaxPendedCalls, s, count);
                    force = true;
                } else if (!began) {
                    MRNLog(kMRNLogError, "no date recorded for first pended call for {}", s);
                    force = true;
                } else if (double(kestros::time::wallNanoseconds() - *began) / 1e9 > kMRNMaxPendedCallSeconds) {
                    MRNLog(kMRNLogError,
                           "The first pended call for {} was more than {:1.0f} seconds ago, so will attempt to force a load "
                           "of the plugin",
                           s, kMRNMaxPendedCallSeconds);
                    force = true;
                }
                if (force) {
                    if (!cm.extensionForAppIdentifierIsDebugging(s)) self->forceExitOfStuckLoad(s);
                    mustRestartPending = true;
                    decided = true;
                }
            }
        } else {
            MRNLog(kMRNLogDebug, "calls for extension {} are pended, but it's not currently being loaded", s);
            mustRestartPending = true;
            decided = true;
        }
        if (!decided) added = cm.addPendingCallIfCallsArePended(copy, s);

        auto extension = cm.extensionForAppIdentifier(s);
        const bool running = extensionIsRunning(extension);
        if (added) {
            if (running) {
                extension->takeProcessAssertion();
                self->runCalls(extension, cm.fetchAndClearPendingCallsForServerIdentifier(s).value_or(std::vector<Call>{}));
            }
            return;
        }
        if (running) {
            extension->addActiveClientIdentifier(c);
            extension->takeProcessAssertion();
            // Calls held while no load was under way go first: left in their list, nothing would
            // ever deliver them to an extension that keeps running.
            auto held = cm.fetchAndClearPendingCallsForServerIdentifier(s).value_or(std::vector<Call>{});
            held.push_back(std::move(copy));
            self->runCalls(extension, std::move(held));
            return;
        }
        auto wrapped = self->wrapWithInterfaceInfo(std::move(copy), s);
        if (mustRestartPending && cm.callsArePendedForServerIdentifier(s)) {
            if (!cm.addPendingCallIfCallsArePended(wrapped, s))
                MRNLog(kMRNLogError,
                       "for {} callsArePendedForServerIdentifier returned YES, but addPendingCallIfCallsArePended returned "
                       "no. this shouldn't happen!",
                       s);
        } else {
            cm.beginPendingCalls(wrapped, s);
        }
        // A record that does not run waits for the next load completion or running hand-over.
        if (extension) return;
        // The held calls now wait for this load, which gets its own time and count.
        if (mustRestartPending) cm.restartPendingCallsForServerIdentifier(s);
        cm.setExtensionForAppIdentifierIsBeingLoaded(s, true);
        auto completion = self->makeLoadCompletion(s, c);
        MRNUtils::dispatchSyncToMainThread([&] {
            if (auto existing = cm.extensionForAppIdentifier(s))
                self->beginUsingExtension(existing, s, completion);
            else
                self->loadAndBeginUsingPlugIn(s, completion);
        });
    });
}

// Runs on the send queue, inside a hand-over. The exit's first steps run here at once rather
// than queued behind the hand-over, so that its end of use can answer within the wait.
void MRNGadrelPlugInManager::forceExitOfStuckLoad(const std::string& s) {
    MRNLog(kMRNLogError, "plugin {} appears to be stuck loading. trying to force it to quit", s);
    auto exited = std::make_shared<kestros::dispatch::Semaphore>(0);
    plugInExitedOnSendQueue(s, [exited, s] {
        MRNLog(kMRNLogError, "got plugInExited: callback for {}", s);
        exited->signal();
    });
    if (!exited->wait(std::chrono::duration_cast<kestros::time::Duration>(
            std::chrono::duration<double>(kMRNForcedExitWaitSeconds))))
        MRNLog(kMRNLogError,
               "after waiting for {:1.1f} secs, endUsing: callback for {} never fired. Giving up and hoping the next load "
               "attempt works",
               kMRNForcedExitWaitSeconds, s);
}

MRNGadrelPlugInManager::LoadCompletion MRNGadrelPlugInManager::makeLoadCompletion(const std::string& s,
                                                                                   const std::string& c) {
    std::weak_ptr<MRNGadrelPlugInManager> weak = self<MRNGadrelPlugInManager>();
    const uint64_t load = beginLoad(s);
    return [weak, s, c, load](const MRNPlugInExtensionPtr& extension) {
        auto self = weak.lock();
        if (!self) return;
        auto& cm = *self->concurrencyManager_;
        // A load that an exit ended and a later hand-over replaced: the calls held now belong to
        // the newer load, which delivers them; this one must neither deliver nor drop them.
        if (!self->isCurrentLoad(s, load)) {
            MRN_PLUGIN_DEBUG("### completion of a replaced load of {} (extension:{}) ignored", s, describe(extension));
            return;
        }
        MRN_PLUGIN_DEBUG("### completion - extension:{}, serverIdentifier:{}, clientIdentifier:{}, pending:{}",
                         describe(extension), s, c, cm.pendingCallsForServerIdentifier(s).value_or(std::vector<Call>{}).size());
        if (extension) extension->addActiveClientIdentifier(c);
        cm.setExtensionForAppIdentifierIsBeingLoaded(s, false);
        if (extension) {
            self->sendQueue_->async([self, extension, s] {
                extension->takeProcessAssertion();
                self->runCalls(extension,
                               self->concurrencyManager_->fetchAndClearPendingCallsForServerIdentifier(s).value_or(
                                   std::vector<Call>{}));
            });
            return;
        }
        auto dropped = cm.fetchAndClearPendingCallsForServerIdentifier(s).value_or(std::vector<Call>{});
        MRNLog(kMRNLogError, "Got nil extension for {}. Just dropping {} pended calls", s, dropped.size());
        cm.removeExtensionForAppIdentifier(s);
    };
}

uint64_t MRNGadrelPlugInManager::beginLoad(const std::string& s) {
    std::lock_guard l(loadsMutex_);
    return ++loads_[s];
}

bool MRNGadrelPlugInManager::isCurrentLoad(const std::string& s, uint64_t load) {
    std::lock_guard l(loadsMutex_);
    auto it = loads_.find(s);
    return it != loads_.end() && it->second == load;
}

// --- Discovery -----------------------------------------------------------------------------------

void MRNGadrelPlugInManager::loadAndBeginUsingPlugIn(const std::string& s, LoadCompletion completion) {
    MRN_PLUGIN_DEBUG("### loadAndBeginUsingPlugIn:{}", s);
    if (discovery_.contains(s)) {
        MRNLog(kMRNLogError,
               "_discovery already has an entry for {}, but we got here somehow. this shouldn't have happened. bailing", s);
        return;
    }
    std::weak_ptr<MRNGadrelPlugInManager> weak = self<MRNGadrelPlugInManager>();
    auto report = [weak, s, completion](const std::optional<kestros::Error>& error,
                                        const std::vector<kestros::bundle::PlugInPtr>& matches) {
        Queue::main()->async([weak, s, completion, error, matches] {
            auto self = weak.lock();
            if (!self) return;
            auto& cm = *self->concurrencyManager_;
            if (error) {
                MRNLog(kMRNLogDebug, "Got error from continuous discovery for {}:{}", s, error->description());
                if (error->domain() == kestros::bundle::kExtensionErrorDomain &&
                    error->code() == kestros::bundle::kExtensionErrorDiscoveryCancelled) {
                    MRNUtils::dispatchSyncToMainThread([&] {
                        auto it = self->discoveryCancelationCompletions_.find(s);
                        if (it == self->discoveryCancelationCompletions_.end()) return;
                        auto cancelled = std::move(it->second);
                        self->discoveryCancelationCompletions_.erase(it);
                        if (cancelled) cancelled();
                    });
                } else {
                    MRNLog(kMRNLogWarning, "Got non-cancel error from continuous discovery for {}:{}", s, error->description());
                }
                return;
            }
            auto plugIn = matches.empty() ? nullptr : matches.front();
            MRN_PLUGIN_DEBUG("### discovered new version of plugin {}, plugin:{}", s, describe(plugIn));
            if (!plugIn) {
                MRN_PLUGIN_DEBUG("### No plugin found for {}", s);
                if (completion) completion(nullptr);
                return;
            }
            auto existing = cm.extensionForAppIdentifier(s);
            if (existing && existing->plugin() && existing->plugin()->uuid() == plugIn->uuid()) {
                MRN_PLUGIN_DEBUG("### existing plugin {}, plugin:{}", s, describe(plugIn));
                Queue::main()->async([self, existing, s, completion] { self->beginUsingExtension(existing, s, completion); });
            } else if (existing) {
                MRN_PLUGIN_DEBUG("### halt existing plugin:{} serverIdentifier:{}", describe(plugIn), s);
                self->plugInExited(s, [weak = std::weak_ptr(self), s, completion] {
                    Queue::main()->async([weak, s, completion] {
                        if (auto self = weak.lock()) self->loadAndBeginUsingPlugIn(s, completion);
                    });
                });
            } else {
                MRN_PLUGIN_DEBUG("### start new plugin:{} for {}", describe(plugIn), s);
                auto extension = MRNPlugInExtension::create(plugIn, s);
                cm.setExtension(extension, s);
                plugIn->setHostPrincipal(self->hostPrincipalFor(s));
                Queue::main()->async([self, extension, s, completion] { self->beginUsingExtension(extension, s, completion); });
            }
        });
    };
    discovery_[s] = ExtensionHost::defaultHost().beginMatchingExtensions({{kMRNAppBundleIdentifierAttribute, s}}, 0,
                                                                         std::move(report));
}

void MRNGadrelPlugInManager::cancelDiscoveryForPluginWithIdentifer(const std::string& s, std::function<void()> completion) {
    MRNUtils::dispatchSyncToMainThread([&] {
        auto it = discovery_.find(s);
        if (it == discovery_.end()) {
            if (completion) completion();
            return;
        }
        auto token = it->second;
        discoveryTokensWaitingForDisposal_.push_back(token);
        discovery_.erase(it);
        std::weak_ptr<MRNGadrelPlugInManager> weak = self<MRNGadrelPlugInManager>();
        discoveryCancelationCompletions_[s] = [weak, token, completion = std::move(completion)] {
            if (completion) completion();
            if (auto self = weak.lock()) std::erase(self->discoveryTokensWaitingForDisposal_, token);
        };
        ExtensionHost::defaultHost().endMatchingExtensions(token);
    });
}

// --- Beginning use -------------------------------------------------------------------------------

void MRNGadrelPlugInManager::installChangeCallback(const MRNPlugInExtensionPtr& extension, const std::string& s) {
    auto plugIn = extension->plugin();
    std::weak_ptr<MRNGadrelPlugInManager> weak = self<MRNGadrelPlugInManager>();
    std::weak_ptr<kestros::bundle::PlugIn> weakPlugIn = plugIn;
    plugIn->setNotificationCallback([weak, weakPlugIn, s](const std::optional<kestros::plist::Value>& detail) {
        auto plugIn = weakPlugIn.lock();
        if (!plugIn) return;
        const bool running = plugIn->isActive();
        MRNLog(kMRNLogDebug, "plugin {}, notificationBlock: active={:d}", s, running ? 1 : 0);
        if (detail || running || !plugIn->hasNotificationCallback()) return;
        plugIn->setNotificationCallback(nullptr);
        if (auto self = weak.lock()) self->plugInExited(s, [] {});
    });
}

void MRNGadrelPlugInManager::beginUsingExtension(const MRNPlugInExtensionPtr& extension, const std::string& s,
                                                 LoadCompletion completion) {
    if (!extension) {
        if (completion) completion(nullptr);
        return;
    }
    const bool running = extensionIsRunning(extension);
    MRN_PLUGIN_DEBUG("### beginUsingExtension:{}, active:{:d}, retry:{} of {}", describe(extension), running ? 1 : 0,
                     extension->retryCount(), kMRNMaxBeginUseRetries);
    if (running) {
        if (completion) completion(extension);
        return;
    }
    if (int32_t pid = concurrencyManager_->lastKnownPidForExtensionWithIdentifier(s); pid != 0)
        extension->takeBringUpAssertionForPID(pid);
    std::weak_ptr<MRNGadrelPlugInManager> weak = self<MRNGadrelPlugInManager>();
    ExtensionHost::defaultHost().beginUsing(
        extension->plugin(), [weak, extension, s, completion](const std::optional<kestros::Error>& error) {
            Queue::main()->async([weak, extension, s, completion, error] {
                auto self = weak.lock();
                if (!self) return;
                auto& cm = *self->concurrencyManager_;
                const auto& plugIn = extension->plugin();
                if (extensionIsRunning(extension)) {
                    MRN_PLUGIN_DEBUG("### plugin active - serverIdentifier:{}", s);
                    cm.setLastKnownPid(plugIn->pid(), s);
                    self->installChangeCallback(extension, s);
                    extension->setRetryCount(0);
                    if (auto remote = remoteInterfaceOf(extension); remote && remote->respondsToExtensionDidBeginUsing())
                        remote->extensionDidBeginUsingWithLaunchEnv(cm.extensionForAppIdentifierLaunchEnv(s),
                                                                    cm.extensionForAppIdentifierLaunchArgs(s));
                    if (completion) completion(extension);
                    return;
                }
                if (error && error->domain() == kestros::bundle::kExtensionErrorDomain &&
                    error->code() == kestros::bundle::kExtensionErrorCouldNotActivate &&
                    extension->retryCount() < kMRNMaxBeginUseRetries) {
                    const auto delay = retryDelay();
                    const double seconds = std::chrono::duration<double>(delay).count();
                    MRN_PLUGIN_DEBUG(
                        "### plugin not active - serverIdentifier:{}, could not activate plugin. Retry in {:.2f} seconds", s,
                        seconds);
                    MRNLog(kMRNLogWarning, "could not activate plugin {}. Retry in {:.2f} seconds",
                           plugIn ? plugIn->identifier() : "(null)", seconds);
                    extension->setRetryCount(extension->retryCount() + 1);
                    Queue::main()->after(delay, [weak, extension, s, completion] {
                        auto self = weak.lock();
                        if (!self) return;
                        // An exit since (a forced one, say) ended this record's load: a newer load
                        // owns the app's calls now, and this retry must neither deliver nor drop them.
                        if (self->concurrencyManager_->extensionForAppIdentifier(s) != extension) {
                            MRN_PLUGIN_DEBUG("### begin-use retry of {} dropped: no longer the record of {}",
                                             describe(extension), s);
                            return;
                        }
                        self->beginUsingExtension(extension, s, completion);
                    });
                    return;
                }
                MRN_PLUGIN_DEBUG("### plugin not active - serverIdentifier:{}, error:{}", s, describe(error));
                MRNLog(kMRNLogError, "could not activate plugin {} (error:{})", plugIn ? plugIn->identifier() : "(null)",
                       describe(error));
                extension->setRetryCount(0);
                if (completion) completion(nullptr);
            });
        });
}

// --- Ending use ----------------------------------------------------------------------------------

bool MRNGadrelPlugInManager::killSwitch() {
    std::call_once(killSwitchOnce_, [this] {
        killSwitch_ = kestros::prefs::getAppBooleanValue(kMRNKillExtensionsAfterEndUsingKey, kMRNDaemonDomain);
    });
    return killSwitch_;
}

void MRNGadrelPlugInManager::killExtension(int32_t pid, const std::string& s, const MRNPlugInExtensionPtr& extension) {
    auto& host = ExtensionHost::defaultHost();
    const int error = host.signalProcess(pid, SIGKILL);
    if (error == 0) {
        MRNLog(kMRNLogDebug, "Successfully killed extension with pid {} for {}", pid, s);
        concurrencyManager_->clearLastKnownPidForExtensionWithIdentifier(s);
        return;
    }
    MRNLog(kMRNLogWarning,
           "Tried to kill extension with pid {} for {}, but got error {}({}). trying -[NSExtension _kill:] instead", pid, s,
           std::strerror(error), error);
    if (extension) host.kill(extension->plugin(), SIGKILL);
}

void MRNGadrelPlugInManager::plugInExited(const std::string& s, std::function<void()> completion) {
    auto self = this->self<MRNGadrelPlugInManager>();
    sendQueue_->async([self, s, completion = std::move(completion)]() mutable {
        self->plugInExitedOnSendQueue(s, std::move(completion));
    });
}

void MRNGadrelPlugInManager::plugInExitedOnSendQueue(const std::string& s, std::function<void()> completion) {
    auto& cm = *concurrencyManager_;
    MRN_PLUGIN_DEBUG("### plugInExited:{}", s);
    if (MRNPlugInDebugLogging::enabled()) cm.logState();
    auto extension = cm.extensionForAppIdentifier(s);
    MRN_PLUGIN_DEBUG("### plugInExited:{} extension: {}", s, describe(extension));
    const int32_t pid = extension && extension->plugin() ? extension->plugin()->pid() : 0;
    cm.removeExtensionForAppIdentifier(s);
    std::weak_ptr<MRNGadrelPlugInManager> weak = self<MRNGadrelPlugInManager>();
    cancelDiscoveryForPluginWithIdentifer(s, [weak, s, extension, pid, completion = std::move(completion)] {
        const bool running = extensionIsRunning(extension);
        MRN_PLUGIN_DEBUG("### cancelDiscoveryForPluginWithIdentifer:{}, extension:{}, active:{:d}", s, describe(extension),
                         running ? 1 : 0);
        if (!extension) {
            if (completion) completion();
            return;
        }
        if (running)
            if (auto remote = remoteInterfaceOf(extension); remote && remote->respondsToExtensionWillEndUsing())
                remote->extensionWillEndUsing();
        auto plugIn = extension->plugin();
        // This use is over: the process's exit must not end whatever S uses next.
        if (plugIn) plugIn->setNotificationCallback(nullptr);
        ExtensionHost::defaultHost().endUsing(plugIn, [weak, s, extension, plugIn, pid,
                                                       completion](const std::optional<kestros::Error>& error) {
            MRNLog(kMRNLogDebug, "endUsing, identifier:{} (error: {})", plugIn ? plugIn->identifier() : "(null)",
                   describe(error));
            MRN_PLUGIN_DEBUG("### plugInExited - endUsing:{}, error:{}", s, describe(error));
            auto self = weak.lock();
            if (self && pid != 0) {
                if (!self->killSwitch())
                    MRNLog(kMRNLogDebug,
                           "Not killing extension {} with pid {} because \"MRNKillExtensionsAfterEndUsing\" default is set "
                           "to NO",
                           s, pid);
                else
                    self->killExtension(pid, s, extension);
            }
            if (auto server = MRNGadrelAppServer::sharedAppServer()) server->notifyClientsExtensionTerminated(s);
            if (completion) completion();
        });
    });
}

void MRNGadrelPlugInManager::removeLocalConnectionWithIdentifier(const std::string& s, const std::string& c) {
    auto& cm = *concurrencyManager_;
    MRN_PLUGIN_DEBUG("### removeLocalConnectionWithIdentifier:{}, client:{}", s, c);
    cm.setExtensionForAppIdentifierClientIdentifierAppIsActive(s, c, false);
    auto extension = cm.extensionForAppIdentifier(s);
    // Without a record (a load may still be discovering) no client is left either: the discovery
    // must not outlive the app's last connection.
    const int32_t pid = extension && extension->plugin() ? extension->plugin()->pid() : 0;
    if (extension) extension->removeActiveClientIdentifier(c);
    if (extension && extension->activeClientIdentifierCount() != 0) return;
    MRN_PLUGIN_DEBUG("### removeLocalConnectionWithIdentifier:{}, client:{}, count=0, pluginActive={:d}", s, c,
                     extensionIsRunning(extension) ? 1 : 0);
    cm.removeExtensionForAppIdentifier(s);
    std::weak_ptr<MRNGadrelPlugInManager> weak = self<MRNGadrelPlugInManager>();
    cancelDiscoveryForPluginWithIdentifer(s, [weak, s, extension, pid] {
        const bool running = extensionIsRunning(extension);
        MRN_PLUGIN_DEBUG("### cancelDiscoveryForPluginWithIdentifer:{}, extension:{}, active:{:d}", s, describe(extension),
                         running ? 1 : 0);
        if (!running) return;
        if (auto remote = remoteInterfaceOf(extension); remote && remote->respondsToExtensionWillEndUsing())
            remote->extensionWillEndUsing();
        auto plugIn = extension->plugin();
        if (plugIn) plugIn->setNotificationCallback(nullptr);
        ExtensionHost::defaultHost().endUsing(plugIn, [weak, s, extension, plugIn, pid](const std::optional<kestros::Error>& error) {
            MRNLog(kMRNLogDebug, "endUsing, identifier:{} (error: {})", plugIn ? plugIn->identifier() : "(null)",
                   describe(error));
            MRN_PLUGIN_DEBUG("### removeLocalConnectionWithIdentifier - endUsing:{}, error:{}", s, describe(error));
            auto self = weak.lock();
            if (!self || pid == 0) return;
            if (!self->killSwitch())
                MRNLog(kMRNLogDebug, "Not killing extension {} because \"MRNKillExtensionsAfterEndUsing\" default is set to NO",
                       s);
            else
                self->killExtension(pid, s, extension);
        });
    });
}

void MRNGadrelPlugInManager::updateLocalConnectionsWithConnection(std::shared_ptr<MRNGadrelAppClientInterface> connection,
                                                                  const std::string& s, const std::string& c) {
    MRN_PLUGIN_DEBUG("### updateLocalConnectionsWithConnection:{}, client:{}", s, c);
    if (connection)
        connection->setExtensionDidTerminateOnInvalidConnection(concurrencyManager_->extensionForAppIdentifierIsDebugging(s));
}

void MRNGadrelPlugInManager::killExtensionProcessForApplicationWithIdentifier(const std::string& s) {
    auto extension = concurrencyManager_->extensionForAppIdentifier(s);
    const int32_t pid = extensionIsRunning(extension) ? extension->plugin()->pid() : 0;
    if (pid != 0) killExtension(pid, s, extension);
}

// --- Interface info ------------------------------------------------------------------------------

void MRNGadrelPlugInManager::sendInterfaceInfo(const RemoteInterface& remote, const std::string& s) {
    MRN_PLUGIN_DEBUG("### sendInterfaceInfo:{}", s);
    if (!remote) return;
    if (auto category = kestros::prefs::copyAppValue(kMRNPreferredContentSizeCategoryKey, kMRNToolkitPreferencesDomain);
        category && category->isString())
        remote->preferredContentSizeCategory(category->stringValue());
    auto workspace = kestros::install::ApplicationWorkspace::shared();
    auto proxy = workspace ? workspace->applicationProxyForIdentifier(s) : nullptr;
    if (!proxy || proxy->bundlePath.empty()) {
        MRNLog(kMRNLogError, "Unable to locate app bundle for {} to determine layout direction. (installed:{:d})", s,
               proxy && proxy->installed ? 1 : 0);
        return;
    }
    auto localization = kestros::bundle::preferredLocalization(kestros::bundle::bundleLocalizations(proxy->bundlePath),
                                                               kestros::bundle::preferredLanguages());
    if (!localization) return;
    auto encoding = kestros::bundle::legacyTextEncodingForLocalization(*localization);
    if (!encoding) return;
    if (*encoding == 4 || *encoding == 5 || *encoding == 140) {
        remote->layoutDirection(1);
        return;
    }
    int64_t direction = 0;
    if (auto args = concurrencyManager_->extensionForAppIdentifierLaunchArgs(s)) {
        auto flag = std::find(args->begin(), args->end(), kMRNForceRightToLeftArgument);
        if (flag != args->end()) {
            auto value = std::find_if(flag + 1, args->end(), [](const std::string& a) { return a != kMRNForceRightToLeftArgument; });
            if (value != args->end() && *value == "YES") direction = 1;
        }
    }
    remote->layoutDirection(direction);
}

// --- Debug launches ------------------------------------------------------------------------------

void MRNGadrelPlugInManager::appRemoteLaunchWithIdentifier(const std::string& s, const Value& launchEnv,
                                                           const Value& launchArgs) {
    MRN_PLUGIN_DEBUG("### appRemoteLaunchWithIdentifier:{}", s);
    if (!isNativePlugin(s)) {
        MRNLog(kMRNLogError, "Unable to find a native plugin for identifier {}", s);
        return;
    }
    auto& cm = *concurrencyManager_;
    cm.setExtensionForAppIdentifierIsDebugging(s, true);
    std::optional<std::vector<std::string>> args;
    if (launchArgs.isArray()) {
        args.emplace();
        for (const auto& a : launchArgs.elements())
            if (a.isString()) args->push_back(a.stringValue());
    }
    cm.setExtensionForAppIdentifierLaunchArgs(s, std::move(args));
    cm.setExtensionForAppIdentifierLaunchEnv(s, launchEnv.isDictionary() ? std::optional<Value>(launchEnv) : std::nullopt);
    if (auto server = MRNGadrelAppServer::sharedAppServer()) server->setExtensionWithServerIdentifier(s, true);
    if (auto extension = cm.extensionForAppIdentifier(s)) extension->takeProcessAssertion();
}

void MRNGadrelPlugInManager::appRemoteTerminateWithIdentifier(const std::string& s) {
    MRN_PLUGIN_DEBUG("### appRemoteTerminateWithIdentifier:{}", s);
    auto& cm = *concurrencyManager_;
    if (!cm.extensionForAppIdentifierIsDebugging(s)) return;
    cm.setExtensionForAppIdentifierIsDebugging(s, false);
    if (auto server = MRNGadrelAppServer::sharedAppServer()) server->setExtensionWithServerIdentifier(s, false);
    if (auto extension = cm.extensionForAppIdentifier(s)) extension->takeProcessAssertion();
}

}  // namespace marionel
