#pragma once

// The daemon's administrative service: a privileged debugging tool inspects and steers the running
// daemon through it (status and debugging reports, finding items, debug options, a fake received
// activity, the debug ping, ending the daemon). Only callers holding the administrative
// entitlement, or running as root, are served. Start-up makes one for the manager and resumes it
// before the manager; it lives as long as the process.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/qpc/Interface.h"
#include "trailmand/Server/PivantaBTLEItem.h"
#include "trailmand/Server/TRKAdministrativeProtocol.h"
#include "trailmand/Server/TRKPivantaManager.h"

namespace trailmand {

class ActivityManagerDebuggingManager : public std::enable_shared_from_this<ActivityManagerDebuggingManager>,
                                        public kestros::qpc::ListenerDelegate,
                                        public TRKResumableActivitiesAdministrativeProtocol {
public:
    // Listens on the administrative service (not resumed yet); without a listener (the name is
    // taken) the object still answers direct calls.
    static std::shared_ptr<ActivityManagerDebuggingManager> initWithManager(
        TRKPivantaManagerPtr manager, const std::string& serviceName = kTRKAdministrativeServiceName);
    ~ActivityManagerDebuggingManager() override;

    void resume();
    void suspend();

    const TRKPivantaManagerPtr& manager() const { return manager_; }
    const kestros::qpc::ObjectListener::Ptr& listener() const { return listener_; }
    std::shared_ptr<PivantaBTLEItem> fakeBTLEInjectedItem() const;
    bool pingIsActive() const { return pingIsActive_.load(); }

    // How the service ends the process; the manager's terminate unless a test replaces it.
    void setTerminateHandler(std::function<void()> handler) { terminate_ = std::move(handler); }

    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener& listener,
                                   const kestros::qpc::ObjectConnection::Ptr& connection) override;

    // The search of doFindMatchingTrailmarkForString:, answered directly.
    std::optional<kestros::UUID> findMatchingItem(const std::optional<std::string>& search) const;

    // The administrative interface.
    void doNOP(std::string text, std::function<void(std::string, std::optional<kestros::Error>)> reply) override;
    void doSetDebugOption(std::string option, kestros::plist::Value value) override;
    void doFindMatchingTrailmarkForString(std::optional<std::string> search, UUIDReply reply) override;
    void doCopyAdvertisedUUID(UUIDReply reply) override;
    void doCopyAllUUIDsOfType(uint32_t type, UUIDsReply reply) override;
    void doCopyEnabledUUIDs(UUIDsReply reply) override;
    void doCopyDebuggingInfo(std::optional<kestros::plist::Value> options,
                             std::function<void(kestros::plist::Value)> reply) override;
    void doCopyStatusString(std::optional<kestros::plist::Value> options, TextReply reply) override;
    void doCopyDynamicUserActivitiesString(std::optional<kestros::plist::Value> options, TextReply reply) override;
    void doTerminateServer() override;
    void doGetCurrentAdvertisedItemUUID(UUIDReply reply) override;
    void doInjectBTLE(std::optional<std::string> uuid, uint32_t type, std::optional<std::string> identifier,
                      std::optional<std::string> title, std::optional<Bytes> activityPayload,
                      std::optional<Bytes> frameworkPayload, double payloadDelay) override;
    void doWillSaveDelegate(std::string uuid, std::function<void(std::optional<kestros::Error>)> reply) override;
    void doBroadcastPing(PingResultsReply reply) override;
    void startAdvertisingPingWithTimeInterval(double interval) override;
    void stopAdvertisingPing() override;
    void getCurrentPeersAndClear(bool clear, PingResultsReply reply) override;

    explicit ActivityManagerDebuggingManager(TRKPivantaManagerPtr manager);

private:
    const TRKPivantaManagerPtr manager_;
    kestros::qpc::ObjectListener::Ptr listener_;
    std::mutex injectLock_;  // taken before fakeLock_ and the manager's locks
    mutable std::mutex fakeLock_;
    std::shared_ptr<PivantaBTLEItem> fakeBTLEInjectedItem_;
    std::atomic<bool> pingIsActive_{false};
    std::atomic<bool> accepting_{false};
    std::atomic<bool> listenerResumed_{false};
    std::function<void()> terminate_;
};

// The app that takes an activity type (or a bundle identifier written in its place), as the
// injection of a fake received activity looks it up; none when no installed app does.
std::optional<std::string> TRKBundleIdentifierForInjectedActivity(const std::string& identifier);
// A debug option's value as an integer: numbers as C converts them (saturated), numeric text, else 0.
int64_t TRKIntegerValue(const kestros::plist::Value& value);

}  // namespace trailmand
