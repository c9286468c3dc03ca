#pragma once

// The daemon's push channel from the identity server: one push connection on the topic
// "com.quillon.tessaryauth", kept on the environment the server asks for; the periodic liveness
// check-in (the heartbeat activity "com.quillon.vrl.hb"); and the server's commands, each shown
// to the user as a system notification whose answer is acknowledged to the server before the
// command's action runs. Push callbacks run on the main queue; notifications are shown and
// answered on background queues, each waiter holding a process transaction.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/net/PushConnection.h"
#include "kestros/plist/Value.h"
#include "kestros/usernotif/UserNotification.h"
#include "keyvard/Push/VRLPushMessage.h"
#include "keyvard/Push/VRLQuillonIDCheckInHelperService.h"

namespace keyvard {

inline constexpr const char* kVRLPushDelegatePort = "com.quillon.vrl.qpn";
inline constexpr const char* kVRLHeartbeatActivity = "com.quillon.vrl.hb";
// How long a heartbeat off the main queue waits for a first push token.
inline constexpr kestros::time::Duration kVRLPushTokenWait = std::chrono::seconds(30);
inline constexpr int64_t kVRLNotificationSoundID = 1015;

// The user's answer to a push notification.
enum class VRLPushNotificationAnswer : int {
    Declined = 0,
    Accepted = 1,
    Removed = 2,  // taken down by a later command 400 or a newer sign-in request
};
// The notification's response flags (their two low bits) as an answer.
VRLPushNotificationAnswer VRLPushNotificationAnswerFromResponse(uint32_t responseFlags);

using VRLPushResponseHandler = std::function<void(VRLPushNotificationAnswer answer)>;

class VRLQuillonIDPushHelperService : public kestros::net::PushConnectionDelegate,
                                      public std::enable_shared_from_this<VRLQuillonIDPushHelperService> {
public:
    static std::shared_ptr<VRLQuillonIDPushHelperService> sharedService();
    // Tests: shuts the instance's connection down; the next sharedService() makes a new one.
    static void resetSharedServiceForTests();
    ~VRLQuillonIDPushHelperService() override;

    // Opens the push connection and registers the heartbeat activity (not in the installer or
    // the sync bubble).
    void start();
    // Makes sure the connection uses the wanted environment and checks the account in with the
    // current push token; holds a process transaction until the check-in completes.
    void registerForPushesWithAccount(const VRLAccountRef& account, VRLCheckInCompletion completion);

    // Push connection callbacks, on the main queue.
    void didReceivePublicToken(const kestros::net::PushToken& token) override;  // connection:didReceivePublicToken:
    void didReceiveToken(const kestros::net::PushToken&, const std::string&) override {}
    void didReceiveIncomingMessage(const kestros::net::PushMessage& message) override;  // connection:didReceiveIncomingMessage:

    void _performHeartbeatCheckInIfNecessary();
    void _ensureDesiredQPNEnvironmentIsInUse();
    // The connection's public token; off the main queue waits up to 30 s for a first one.
    std::optional<kestros::net::PushToken> _publicQPNToken();
    void _performCommand(uint64_t command, const VRLAccountRef& account, const VRLPushMessage& message);
    void _notifyServerAboutUserResponseToPushMessageWithID(const std::string& transactionID, uint64_t command,
                                                           const VRLAccountRef& account);

    // --- notifications and actions ---
    // Shows the notification of a push message and calls the handler once with the answer; on
    // the user-interactive queue.
    void _showNotificationWithID(const std::string& transactionID, const std::optional<std::string>& title,
                                 const std::optional<std::string>& body, const std::optional<std::string>& secondaryTitle,
                                 const std::optional<std::string>& secondaryBody,
                                 const std::optional<std::string>& defaultButtonTitle,
                                 const std::optional<std::string>& alternateButtonTitle, bool isSilent, uint64_t command,
                                 const VRLPushEventDetails& eventDetails, const VRLAccountRef& account,
                                 VRLPushResponseHandler responseHandler, uint64_t loginCodeSequence = 0);
    // A plain notification; none when the user-notification service refuses.
    kestros::usernotif::UserNotificationPtr _createUserNotificationWithTitle(
        const std::optional<std::string>& title, const std::optional<std::string>& body,
        const std::optional<std::string>& defaultButtonTitle, const std::optional<std::string>& alternateButtonTitle,
        bool makeNoise);
    static void _populateNotificationOptionsWithCommonKeys(kestros::plist::Dictionary& options, bool makeNoise);
    // Waits for the answer off the caller's thread, then calls the handler with it.
    void _receiveResponseFromNotification(const kestros::usernotif::UserNotificationPtr& notification,
                                          VRLPushResponseHandler handler);
    void _tearDownNotificationWithID(const std::optional<std::string>& transactionID);
    void _generateLoginCodeForAccount(const VRLAccountRef& account, const VRLPushMessage& message);
    void _promptForChangePasswordForAccount(const VRLAccountRef& account);
    void _startRepairFlowForAccount(const VRLAccountRef& account);
    void _showTrustedDevicesForAccount(const VRLAccountRef& account);
    void _startPasswordResetFlowForAccount(const VRLAccountRef& account);
    void _startChangePasswordFlowForAccount(const VRLAccountRef& account);
    void _locationNameWithLatitude(std::optional<double> latitude, std::optional<double> longitude,
                                   std::function<void(std::optional<std::string> name)> completion);

    // Opens a settings page (the platform's application launcher, sensitive URL, no options);
    // false when it could not be opened.
    using URLOpener = std::function<bool(const std::string& url)>;
    void setSettingsURLOpener(URLOpener opener);

    // Tests and diagnostics.
    std::shared_ptr<kestros::net::PushConnection> connection() const;
    std::string activeEnvironment() const;
    std::optional<std::string> loginCodeNotificationID() const;
    size_t openNotificationCount() const;

private:
    VRLQuillonIDPushHelperService();
    std::shared_ptr<kestros::net::PushConnection> makeConnectionLocked(const std::string& environment);
    void handleAnswer(VRLPushNotificationAnswer answer, const VRLPushMessage& message, const VRLAccountRef& account);
    void openSettingsURL(const std::string& url);
    // The settings page for a reset or change, by the account's Nimbrel account.
    std::string passwordPageURL(const VRLAccountRef& account, const char* action);

    std::shared_ptr<kestros::net::PushConnection> _apsConnection;
    std::string _activeQPNEnvironment;
    mutable std::recursive_mutex _apsConnectionLock;
    kestros::dispatch::Semaphore _apsTokenSemaphore{0};
    std::shared_ptr<VRLAccountManager> _accountManager;
    std::map<std::string, kestros::usernotif::UserNotificationPtr> _notificationsByPushID;
    mutable std::mutex _notificationsByPushIDLock;
    std::optional<std::string> _loginCodeNotificationID;  // under _notificationsByPushIDLock
    // Sign-in requests are numbered as they arrive (main queue): their place lookups finish in
    // any order, and only the newest one may stay on screen.
    uint64_t _loginCodeArrivals = 0;                // main queue
    uint64_t _loginCodeNotificationSequence = 0;    // under _notificationsByPushIDLock
    // Heartbeats after a new token run here, one at a time, off the main queue.
    kestros::dispatch::QueuePtr _heartbeatQueue;
    mutable std::mutex _openerLock;
    URLOpener _settingsURLOpener;
};

}  // namespace keyvard
