#pragma once

// The assistant plug-in host: a platform process that runs ".assistantBundle" plug-ins for the
// assistant daemon. The daemon names the bundle (by path) and the plug-in class with every
// message; the host calls the daemon back over the same connection. Values cross as property
// lists: commands as ACE dictionaries, errors as AFErrorToPlist dictionaries, absent values as
// null.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/af/AFServices.h"
#include "kestros/af/AFSyncInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"

namespace kestros::af {

inline constexpr const char* kAssistantPlugInHostServiceName = "com.quillon.assistant.plugin-host";
// Plug-ins act on the user's data: only the assistant daemon, which holds this, drives them.
inline constexpr const char* kAssistantPlugInHostEntitlement = "com.quillon.assistant.plugin-host";

// Where the platform keeps the assistant's plug-in bundles ("/System/Library/Assistant/Plugins"
// under the device root).
std::filesystem::path AFAssistantPlugInsDirectory();

// Daemon to host; all one-way.
struct AFProviderService {
    virtual ~AFProviderService() = default;
    // The reply: (response command or null, a value of the host's passed on unread, error or null).
    virtual void doCommandForServicePath(std::string path, std::string className, AFPlist command,
                                         std::function<void(AFPlist response, AFPlist extra, AFPlist error)> reply) = 0;
    virtual void beginSyncForServicePath(std::string path, std::string className, AFPlist syncInfo,
                                         std::function<void()> reply) = 0;
    virtual void clearDomainObjectsForServicePath(std::string path, std::string className) = 0;
    virtual void preheatBundleForServicePath(std::string path) = 0;
};

// Host to daemon.
struct AFProviderServiceDelegate {
    virtual ~AFProviderServiceDelegate() = default;
    // Anchors and validity are strings or null, updates and deletes arrays of dictionaries; the
    // reply true tells the plug-in to send no further chunks.
    virtual void syncChunksWithPreAnchor(AFPlist preAnchor, AFPlist postAnchor, AFPlist updates, AFPlist deletes,
                                         AFPlist validity, std::function<void(bool stop)> reply) = 0;
    // The URL is a string or null.
    virtual void openURL(AFPlist url, std::function<void(bool)> reply) = 0;
    virtual void dismissAssistant() = 0;
    virtual void getLockStateWithReply(std::function<void(bool locked)> reply) = 0;
    virtual void handleCommand(AFPlist command, std::function<void(AFPlist reply, AFPlist error)> completion) = 0;
};

std::shared_ptr<const qpc::Interface<AFProviderService>> AFProviderServiceQPCInterface();
std::shared_ptr<const qpc::Interface<AFProviderServiceDelegate>> AFProviderServiceDelegateQPCInterface();

// A sync request in its crossing form: "key", "appBundleId", "intentSlotName", "anchor",
// "validity" (strings) and "count" (integer), each only when set. Values of another type read as
// unset.
plist::Value AFSyncInfoToPlist(const AFSyncInfo& info);
AFSyncInfo AFSyncInfoFromPlist(const plist::Value& value);

// The platform's one-shot timer: fires its handler once on the queue after the interval (process
// clock) unless cancelled first.
class AFWatchdogTimer : public std::enable_shared_from_this<AFWatchdogTimer> {
public:
    static std::shared_ptr<AFWatchdogTimer> create(double seconds, dispatch::QueuePtr queue, std::function<void()> handler);
    void start();
    // True only to the caller that stopped it before it fired (and only once).
    bool cancelIfNotAlreadyCanceled();
    bool hasFired() const { return fired_.load(); }

    AFWatchdogTimer(double seconds, dispatch::QueuePtr queue, std::function<void()> handler);

private:
    double seconds_;
    dispatch::QueuePtr queue_;
    std::function<void()> handler_;
    std::atomic<bool> done_{false};
    std::atomic<bool> fired_{false};
};

}  // namespace kestros::af
