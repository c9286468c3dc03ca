#pragma once

// Gathers the context the assistant server gets beside a request: what the applications on screen
// report (application context), unread messages and shown notifications (alert context), and the
// navigation and now-playing state (background context). The command centre decides when each
// goes out; this object only builds the commands. Background work runs on its serial queue
// "BackgroundContextQueue", alert results are collected on "VLDAlertContextQueue", message queries
// run on "VLDIMSPIQueue".

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/af/AFContextRecords.h"
#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/messages/MessagesService.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Daemon/VLDBackgroundContextCache.h"
#include "velorad/Daemon/VLDContextManagerDelegate.h"
#include "velorad/Daemon/VLDContextPlatform.h"

namespace kestros::contacts {
class ContactStore;
}

// Waits for a set of answers, like a dispatch group, but owned only by its members: when their
// work is dropped unanswered (a queue torn down, a client gone), nothing is left behind. Copies
// share one state.
class VLDContextJoin {
public:
    VLDContextJoin();
    void enter();
    void leave();
    // Runs the block on the queue once no member is left (at once when none is).
    void notify(const kestros::dispatch::QueuePtr& queue, std::function<void()> block);

private:
    struct State;
    std::shared_ptr<State> s_;
};

// The media-remote notifications the manager follows, posted on the default in-process centre.
inline constexpr const char* kMRVedivEzizizNowPlayingApplicationIsPlayingDidChangeNotification =
    "kMRVedivEzizizNowPlayingApplicationIsPlayingDidChangeNotification";
inline constexpr const char* kMRVedivEzizizNowPlayingInfoDidChangeNotification =
    "kMRVedivEzizizNowPlayingInfoDidChangeNotification";
// The keys of a messages direct-action context.
inline constexpr const char* kDezuzuzuzAirectActionEventMessagesConversationKey = "conversation";
inline constexpr const char* kDezuzuzuzAirectActionEventMessagesFullNameKey = "fullName";
inline constexpr const char* kDezuzuzuzAirectActionEventMessagesPhoneAddressKey = "phoneAddress";
// Bundle identifiers of the platform's applications the context side knows.
inline constexpr const char* kVLDMessagesAppBundleIdentifier = "com.quillon.Chatrel";
inline constexpr const char* kVLDPhoneAppBundleIdentifier = "com.quillon.PeltoPhone";
inline constexpr const char* kVLDRemindersSectionIdentifier = "com.quillon.reminders";
inline constexpr const char* kVLDMusicAppBundleIdentifier = "com.quillon.Music";
// How long an application's context server may take to answer before it is left out.
inline constexpr double kVLDApplicationContextReplyTimeout = 2.0;
// How long the user-activity service may take to answer one question before it is given up.
inline constexpr double kVLDActivityServiceReplyTimeout = 2.0;

// The domain object of a message: who sent it, to whom, when, and the identifier that leads
// back to the message's row. None when the message cannot be represented.
std::shared_ptr<kestros::vco::VCOSmsSms> VLDCreateSmsObjectForMessage(const kestros::messages::Message& message,
                                                                     const std::shared_ptr<kestros::contacts::ContactStore>& store);
// The notification object of a shown bulletin; none (logged) for an invalid one or one of the
// messages application, whose messages reach the context as message objects.
std::shared_ptr<kestros::vco::VCONotificationObject> VLDNotificationObjectForBulletin(const kestros::af::AFBulletin& bulletin);
// A messages direct-action context: the conversation's URL when it holds a valid one, else the
// outgoing message to the name or phone address it holds (none without either).
std::optional<std::string> VLDConversationURLFromMessageContext(const kestros::plist::Value& context);
std::shared_ptr<kestros::vco::VCOSmsSms> VLDDraftFromMessageContext(const kestros::plist::Value& context);
// The context objects of an application's collate reply, in order; anything else is left out.
std::vector<kestros::plist::Value> VLDCollatedContextElements(const kestros::plist::Value& reply);
// Text percent-encoded for a URL path.
std::string VLDPercentEncodeURLPath(const std::string& text);

// Each gathering keeps the manager until its completion has run: the server was promised the
// context and waits for it, even when the owner has dropped the manager meanwhile.
class VLDContextManager : public std::enable_shared_from_this<VLDContextManager> {
public:
    using ApplicationContextCompletion = std::function<void(std::shared_ptr<kestros::vco::VCOSetApplicationContext>)>;
    using AlertContextCompletion = std::function<void(std::shared_ptr<kestros::vco::VCOSetAlertContext>)>;
    using BackgroundContextCompletion = std::function<void(std::shared_ptr<kestros::vco::VCOSetBackgroundContext>)>;
    using BulletinReply = std::function<void(std::optional<std::vector<kestros::af::AFBulletin>>)>;
    using BulletinFetcher = std::function<void(BulletinReply)>;
    using DomainObjectsCompletion = std::function<void(std::optional<kestros::plist::Value>)>;
    // How the manager sends a service command through the command centre; the reply may come on
    // any thread.
    using ServiceCommandSender =
        std::function<void(kestros::vco::AceObjectPtr command, std::function<void(kestros::vco::AceObjectPtr reply)> completion)>;
    using TrailmarkCompletion =
        std::function<void(std::shared_ptr<kestros::vco::VCOTrailmark>, std::optional<std::string> bundleIdentifier)>;

    // A manager needs its delegate: asking for one without stops the process.
    [[noreturn]] static std::shared_ptr<VLDContextManager> init();
    static std::shared_ptr<VLDContextManager> initWithDelegate(std::weak_ptr<VLDContextManagerDelegate> delegate,
                                                               std::shared_ptr<VLDContextPlatform> platform = nullptr);
    ~VLDContextManager();
    VLDContextManager(const VLDContextManager&) = delete;
    VLDContextManager& operator=(const VLDContextManager&) = delete;

    void setDelegate(std::weak_ptr<VLDContextManagerDelegate> delegate);
    std::shared_ptr<VLDContextManagerDelegate> delegate() const;
    void setServiceCommandSender(ServiceCommandSender sender);

    void setAlertContextDirty();
    bool alertContextIsDirty() const;
    void clearAlertContextDirtyState();

    void getAppContextForLockedDevice(bool locked, std::vector<kestros::af::AFApplicationInfo> applicationInfos,
                                      ApplicationContextCompletion completion);
    void getAlertContextWithBulletinFetcher(BulletinFetcher fetcher, AlertContextCompletion completion);
    void markBulletinAsAcknolwedgedForDomainObject(const kestros::vco::AceObjectPtr& object);
    void getDomainObjectFromMessageContext(const kestros::plist::Value& context, DomainObjectsCompletion completion);
    bool hasBackgroundContext() const;
    void getBackgroundContext(BackgroundContextCompletion completion);

    const kestros::dispatch::QueuePtr& backgroundContextQueue() const { return bgContextQueue_; }
    bool registeredForContextUpdates() const;
    static const kestros::dispatch::QueuePtr& alertContextQueue();

    // The steps, public so that tests reach them; each runs on the queue its comment names.
    void _getCurrentTrailmark(TrailmarkCompletion completion);
    // Background-context queue.
    void _getBackgroundContext(BackgroundContextCompletion completion);
    void _updateNavStatusWithCompletion(std::function<void(bool changed)> completion);
    void _updateNowPlayingInfoWithCompletion(std::function<void(bool changed)> completion);
    void _registerForBGUpdates();
    void _unregisterForBGUpdates();
    void _navStatusDidChange();
    void _updateBackgroundContextIfNowPlayingInfoChanged(const std::string& notificationName);
    const std::optional<VLDBackgroundContextCache>& _backgroundContextCache() const { return bgContext_; }

private:
    VLDContextManager(std::weak_ptr<VLDContextManagerDelegate> delegate, std::shared_ptr<VLDContextPlatform> platform);

    std::weak_ptr<VLDContextManagerDelegate> delegate_;
    bool alertContextIsDirty_ = true;
    kestros::dispatch::QueuePtr bgContextQueue_;
    std::atomic<bool> registeredForContextUpdates_ = false;
    std::optional<VLDBackgroundContextCache> bgContext_;
    // Set with the cache, read from the command-centre queue.
    std::atomic<bool> hasBackgroundContext_ = false;

    std::shared_ptr<VLDContextPlatform> platform_;
    ServiceCommandSender serviceCommandSender_;
    std::vector<kestros::notify::ObserverToken> observations_;
    mutable std::mutex lock_;  // delegate, dirty flag and sender: set on the command-centre queue, read on the others
};
