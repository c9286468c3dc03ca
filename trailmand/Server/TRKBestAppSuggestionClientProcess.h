#pragma once

// One connection of the best-app-suggestion service (the system shell, or another best-app
// client): answers which item to offer, lists the store, suppresses dismissed items, fetches an
// item's payload and completes the usage record of a continued item.
//
// The object holds its manager and its connection weakly: the connection keeps the object as its
// exported object and the manager keeps registered connections, so strong references would keep
// all three alive for ever.

#include <memory>
#include <optional>
#include <string>

#include "kestros/activity/BestAppProtocol.h"
#include "kestros/qpc/Interface.h"
#include "trailmand/Server/TRKAuditToken.h"
#include "trailmand/Server/TRKPivantaManager.h"

namespace trailmand {

// The platform's app store app and its did-continue notice, read from the daemon's preferences.
inline constexpr const char* kTRKAppStoreBundleIdentifierKey = "AppStoreBundleIdentifier";
inline constexpr const char* kTRKAppStoreBundleIdentifierDefault = "com.quillon.storefront";
inline constexpr const char* kTRKAppStoreContinuationNotificationKey = "AppStoreContinuationNotification";
inline constexpr const char* kTRKAppStoreContinuationNotificationDefault = "com.quillon.storefront.didContinueToStorefront";
inline constexpr const char* kTRKAppStoreApplicationIdentifierKeyKey = "AppStoreApplicationIdentifierKey";
inline constexpr const char* kTRKAppStoreApplicationIdentifierKeyDefault = "storefrontApplicationIdentifier";
// Emitted when the shell queues a payload fetch.
inline constexpr uint32_t kTRKTraceBestAppPayloadFetch = 0x2B0B0010;
// The usage record of a launch is submitted this long after the launch.
inline constexpr double kTRKLaunchFollowUpSubmitDelaySeconds = 90;

class TRKBestAppSuggestionClientProcess final : public kestros::activity::TRKBestAppSuggestionManagerProtocol,
                                                public std::enable_shared_from_this<TRKBestAppSuggestionClientProcess> {
public:
    // Makes the object, sets the connection's invalidation handler (unregisters it from change
    // messages) and its exported interface; the caller sets it as the exported object.
    static std::shared_ptr<TRKBestAppSuggestionClientProcess> initWithManager(
        const std::shared_ptr<TRKPivantaManager>& manager, const kestros::qpc::ObjectConnection::Ptr& connection);

    std::shared_ptr<TRKPivantaManager> manager() const { return manager_.lock(); }
    kestros::qpc::ObjectConnection::Ptr connection() const { return connection_.lock(); }
    const TRKAuditToken& auditToken() const { return auditToken_; }

    void doConnected() override;
    void doStartBestAppSuggestion(double interval) override;
    void doDetermineBestAppSuggestionWithCompletionHandler(kestros::activity::BestAppSuggestionReply reply) override;
    void doDetermineBestAppSuggestions(
        int64_t count, std::function<void(kestros::plist::Value, std::optional<kestros::Error>)> reply) override;
    void doRemoveBestAppSuggestion(std::optional<std::string> uuid, std::optional<kestros::plist::Value> options) override;
    void doRegisterForBestAppChangeNotification() override;
    void doUnregisterForBestAppChangeNotification() override;
    void doQueueFetchOfPayloadForBestAppSuggestion(std::optional<std::string> uuid,
                                                   std::function<void(std::optional<kestros::Error>)> reply) override;
    void doLaunchFollowUp(std::optional<std::string> uuid, uint32_t interactionType, bool cancelled) override;

    struct Private;
    TRKBestAppSuggestionClientProcess(Private, const std::shared_ptr<TRKPivantaManager>& manager,
                                      const kestros::qpc::ObjectConnection::Ptr& connection);

private:
    TRKPivantaItemPtr itemFor(const std::optional<std::string>& uuid) const;
    void postAppStoreNoticeFor(const TRKPivantaManagerPtr& manager, const TRKPivantaItemPtr& item) const;

    const std::weak_ptr<TRKPivantaManager> manager_;
    const std::weak_ptr<kestros::qpc::ObjectConnection> connection_;
    const TRKAuditToken auditToken_;
};

// The manager's configuration of an accepted best-app connection: a client object as its
// exported object (TRKPivantaManagerEnvironment::configureBestAppConnection).
void TRKConfigureBestAppSuggestionConnection(const std::shared_ptr<TRKPivantaManager>& manager,
                                             const kestros::qpc::ObjectConnection::Ptr& connection);

// The value of the first query item called name that has a value, none without one.
std::optional<std::string> TRKFirstQueryItemValue(const std::string& url, const std::string& name);

}  // namespace trailmand
