#pragma once

// Which app's view stays on screen at wake. Apps ask over the view-on-wake service (a priority
// per request, optionally only while the app is frontmost); the shell asks whether an app is
// sticky and which sticky app to show, with a bias towards the app in front. Listeners hear,
// asynchronously on the main queue, every change of the sticky set.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"

namespace whirlex {

class WLXViewOnWakeListener {
public:
    virtual ~WLXViewOnWakeListener() = default;
    virtual void stickyViewsChanged() = 0;
};

// A set-priority request as it arrives (message types 0 and 1).
struct WLXViewOnWakeRequest {
    std::string viewIdentifier;
    std::string identifier;
    int64_t priority = 0;
    bool whileActiveOnly = false;
    bool synchronous = false;
    // Nullopt, with the reason, for a message that is not a well-formed set-priority request.
    static std::optional<WLXViewOnWakeRequest> from(const kestros::qpc::qpc_object_t& message, std::string* error);
};

class WLXViewOnWakeEntry {
public:
    WLXViewOnWakeEntry(std::string viewIdentifier, std::string identifier, uint32_t priority,
                       kestros::qpc::qpc_connection_t owningClient, bool whileActiveOnly, uint64_t requestTimestamp);
    bool whileActiveOnly() const { return whileActiveOnly_; }
    const std::string& viewIdentifier() const { return viewIdentifier_; }
    const std::string& identifier() const { return identifier_; }
    uint32_t priority() const { return priority_; }
    const kestros::qpc::qpc_connection_t& owningClient() const { return owningClient_; }
    uint64_t requestTimestamp() const { return requestTimestamp_; }
    std::string description() const;

private:
    bool whileActiveOnly_;
    std::string viewIdentifier_;
    std::string identifier_;
    uint32_t priority_;
    kestros::qpc::qpc_connection_t owningClient_;
    uint64_t requestTimestamp_;
};

class WLXViewOnWakeManagerServer : public std::enable_shared_from_this<WLXViewOnWakeManagerServer> {
public:
    using EntryPtr = std::shared_ptr<WLXViewOnWakeEntry>;
    static std::shared_ptr<WLXViewOnWakeManagerServer> create();
    ~WLXViewOnWakeManagerServer();

    bool isViewSticky(const std::string& bundleIdentifier) const;
    std::optional<std::string> highestPriorityStickyBundleIdentifierWithBiasedBundleIdentifier(
        const std::optional<std::string>& bias);
    void removeActiveOnlyEntries();
    void addListener(std::weak_ptr<WLXViewOnWakeListener> listener);
    void removeListener(const WLXViewOnWakeListener* listener);
    static bool viewOnWakeEntryHasHigherPriorityThenEntry(const WLXViewOnWakeEntry* a, const WLXViewOnWakeEntry* b,
                                                          const std::optional<std::string>& bias);
    // Runs an empty step on the server queue: the queue is alive.
    bool ping();
    std::string description() const;

    // The server queue's handling of one message of a client.
    void queue_handleMessage(const kestros::qpc::qpc_object_t& message, const kestros::qpc::qpc_connection_t& client);
    void queue_clientRemoved(const kestros::qpc::qpc_connection_t& client);
    // A request of this process itself (no connection; it hears no expiration).
    bool setPriorityForLocalRequest(const WLXViewOnWakeRequest& request);
    // Tests: whether the view's app is the one in front (by default the workspace answers).
    static void setFrontmostQueryForTests(std::function<bool(const std::string& viewIdentifier)> query);

private:
    WLXViewOnWakeManagerServer() = default;
    void start();
    void accept(const kestros::qpc::qpc_connection_t& peer);
    bool handleSetPriority(const WLXViewOnWakeRequest& request, const kestros::qpc::qpc_connection_t& client, int pid);
    bool addEntry(const EntryPtr& entry, int pid);
    bool removeEntry(const std::string& identifier, int pid);
    void incrementStickyCount(const std::string& bundleIdentifier);
    void decrementStickyCount(const std::string& bundleIdentifier);
    void notifyListeners();
    static void sendExpiration(const WLXViewOnWakeEntry& entry);

    mutable std::recursive_mutex lock_;
    std::map<std::string, uint64_t> stickyCountByBundleIdentifier_;
    std::map<int, std::map<std::string, EntryPtr>> entriesByPid_;
    std::vector<std::weak_ptr<WLXViewOnWakeListener>> listeners_;
    std::optional<std::string> biasedBundleIdentifier_;
    std::weak_ptr<WLXViewOnWakeEntry> topPriorityEntry_;
    kestros::dispatch::QueuePtr queue_;
    kestros::qpc::qpc_connection_t listener_;
};

class WLXViewOnWakeManager : public WLXSharedComponent<WLXViewOnWakeManager>,
                             public std::enable_shared_from_this<WLXViewOnWakeManager> {
public:
    static constexpr const char* kComponentName = "WLXViewOnWakeManager";
    static std::shared_ptr<WLXViewOnWakeManager> sharedInstanceIfExists() {
        return exists() ? sharedInstance() : nullptr;
    }
    ~WLXViewOnWakeManager();

    bool isViewSticky(const std::string& bundleIdentifier) const;
    std::optional<std::string> highestPriorityStickyBundleIdentifierWithBiasedBundleIdentifier(
        const std::optional<std::string>& bias) const;
    // On: the last used application comes back at wake rather than the top entry.
    bool allAppsStickyPreference() const { return disableOnWakePreference_; }
    void removeActiveOnlyStickyViews();
    void addListener(std::weak_ptr<WLXViewOnWakeListener> listener);
    void removeListener(const WLXViewOnWakeListener* listener);
    const std::shared_ptr<WLXViewOnWakeManagerServer>& server() const { return server_; }

    // A request of the shell itself, as a client would send it (priority 0 removes it).
    void setStickyEntry(const std::string& viewIdentifier, const std::string& identifier, uint32_t priority,
                        bool whileActiveOnly = false);
    // Tests: how often the frontmost-app change dropped the while-active entries.
    int activeOnlyRemovals() const { return activeOnlyRemovals_; }
    // Tests: the preference as if read.
    void setAllAppsStickyPreference(bool on) { disableOnWakePreference_ = on; }

private:
    friend class WLXSharedComponent<WLXViewOnWakeManager>;
    WLXViewOnWakeManager() = default;
    void didCreate();
    void updateDisableOnWakePreference();

    std::shared_ptr<WLXViewOnWakeManagerServer> server_;
    bool disableOnWakePreference_ = false;
    int activeOnlyRemovals_ = 0;
    int preferenceToken_ = -1;
};

}  // namespace whirlex
