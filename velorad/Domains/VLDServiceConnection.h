#pragma once

// One plug-in service's link to the assistant plug-in host, which runs the plug-in's code: the
// daemon names the bundle and the plug-in class with each message. Commands have 10 s to be
// answered (103 after that, a late answer is dropped), a sync has 60 s until the plug-in's first
// chunk; the host's calls back (chunks, open a URL, dismiss, lock state, perform a command) are
// answered by the exported delegate. Command replies, time-outs and URL replies run on the
// target queue (the command centre's); the sync state runs on the connection's internal queue.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"
#include "kestros/vco/AceObject.h"
#include "velorad/Daemon/VLDService.h"

namespace kestros::qpc {
class ObjectConnection;
}
namespace kestros::af {
class AFWatchdogTimer;
}
class VLDServiceStatistics;
class VLDServiceConnectionProviderServiceDelegate;

// What a plug-in may ask of the daemon (the command centre's operations).
class VLDServiceConnectionCommandCenter {
public:
    using CommandCompletion = std::function<void(kestros::vco::AceObjectPtr, std::optional<kestros::Error>)>;
    virtual ~VLDServiceConnectionCommandCenter() = default;
    virtual void openURL(const std::string& url, std::function<void(bool)> completion) = 0;
    virtual void dismissAssistant() = 0;
    // May wait for the command-centre queue: never called on it.
    virtual bool isDeviceLocked() = 0;
    virtual void handleCommand(kestros::vco::AceObjectPtr command, CommandCompletion completion) = 0;
};

// Where plug-in services run their replies and whom their plug-ins' requests reach.
struct VLDPlugInEnvironment {
    kestros::dispatch::QueuePtr targetQueue;  // none: each connection gets a serial queue of its own
    std::shared_ptr<VLDServiceConnectionCommandCenter> commandCenter;
    std::string hostServiceName;  // empty: the platform's plug-in host
};

class VLDServiceConnectionDelegate {
public:
    virtual ~VLDServiceConnectionDelegate() = default;
    virtual void serviceConnectionTimedoutForSync() = 0;
};

inline constexpr double kVLDPluginCommandTimeout = 10.0;
inline constexpr double kVLDPluginSyncTimeout = 60.0;
inline constexpr int64_t kVLDPluginTimedOutErrorCode = 103;
inline constexpr int64_t kVLDBadPluginResponseErrorCode = 102;

class VLDServiceConnection : public std::enable_shared_from_this<VLDServiceConnection> {
public:
    // (response command or none, the host's second value, error or none)
    using CommandReply = std::function<void(kestros::vco::AceObjectPtr, kestros::plist::Value, std::optional<kestros::Error>)>;

    static std::shared_ptr<VLDServiceConnection> initWithIdentifier(std::string identifier, std::string path,
                                                                    kestros::plist::Value commandMap,
                                                                    kestros::plist::Value anchorMap,
                                                                    std::optional<std::string> clearingClass,
                                                                    std::shared_ptr<const VLDPlugInEnvironment> environment);
    ~VLDServiceConnection();

    void sendClientBoundCommand(kestros::vco::AceObjectPtr command, const std::string& domain, CommandReply reply);
    // One sync at a time: a second while the first waits for the plug-in resets the link. The
    // completion runs once, whether the sync completed, failed or timed out; `failed` says which.
    void sendBeginSyncWithInfo(const kestros::af::AFSyncInfo& info, VLDService::SyncChunkHandler chunkHandler,
                               std::function<void(std::optional<kestros::Error> failure)> completion);
    void sendClearDomainObjects();
    // Sends the preheat request once, unless a sync or clearing request came first.
    void preheatServiceBundle();
    // Drops the link; the next message opens a new one.
    void invalidate();

    const std::string& identifier() const { return identifier_; }
    void setDelegate(std::weak_ptr<VLDServiceConnectionDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<VLDServiceConnectionDelegate> delegate() const { return delegate_.lock(); }
    const kestros::dispatch::QueuePtr& targetQueue() const { return targetQueue_; }
    const kestros::dispatch::QueuePtr& internalQueue() const { return queue_; }
    VLDServiceStatistics* statistics() const { return statistics_.get(); }
    const std::shared_ptr<const VLDPlugInEnvironment>& environment() const { return environment_; }

    VLDServiceConnection(std::string identifier, std::string path, kestros::plist::Value commandMap, kestros::plist::Value anchorMap,
                         std::optional<std::string> clearingClass, std::shared_ptr<const VLDPlugInEnvironment> environment);

private:
    std::shared_ptr<kestros::qpc::ObjectConnection> _connection();

    std::string identifier_;
    std::string path_;
    kestros::plist::Value commandMap_;
    kestros::plist::Value anchorMap_;
    std::optional<std::string> clearingClass_;
    std::shared_ptr<const VLDPlugInEnvironment> environment_;
    kestros::dispatch::QueuePtr targetQueue_;
    kestros::dispatch::QueuePtr queue_;
    std::unique_ptr<VLDServiceStatistics> statistics_;
    std::mutex linkMutex_;
    std::shared_ptr<kestros::qpc::ObjectConnection> connection_;
    std::shared_ptr<VLDServiceConnectionProviderServiceDelegate> exported_;
    std::atomic<bool> preheated_{false};
    // The sync state, on the internal queue. Each sync has a generation: what an abandoned sync's
    // handlers find belongs to the next one and is left alone.
    std::shared_ptr<kestros::af::AFWatchdogTimer> syncTimer_;
    bool syncTimedOut_ = false;
    std::atomic<uint64_t> syncGeneration_{0};  // written on the internal queue, read by a new link too
    std::function<void(std::optional<kestros::Error>)> syncEnd_;  // ends the running sync once
    std::weak_ptr<VLDServiceConnectionDelegate> delegate_;
};

class VLDCommandCenter;
// The command centre as plug-ins reach it; a command centre that is gone answers no and does nothing.
std::shared_ptr<VLDServiceConnectionCommandCenter> VLDCommandCenterForPlugIns(std::weak_ptr<VLDCommandCenter> commandCenter);
