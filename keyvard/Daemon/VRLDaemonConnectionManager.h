#pragma once

// The daemon's spine: the listener on the service, admission of each new client, and the
// daemon-wide events (launch event stream, language change, start-up clean-up).

#include <memory>
#include <mutex>

#include "kestros/qpc/Interface.h"
#include "keyvard/Daemon/KeyvardTypes.h"

namespace keyvard {

class VRLDaemonConnectionManager : public kestros::qpc::ListenerDelegate,
                                   public std::enable_shared_from_this<VRLDaemonConnectionManager> {
public:
    static std::shared_ptr<VRLDaemonConnectionManager> sharedInstance();
    // Tests: tears the shared manager down; the next sharedInstance() makes a new one.
    static void resetSharedInstanceForTesting();

    VRLDaemonConnectionManager() = default;
    // Stops the language observation and drops the listener.
    ~VRLDaemonConnectionManager() override;

    void start();

    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener& listener,
                                   const kestros::qpc::ObjectConnection::Ptr& connection) override;

    void _monitorQPCEvents();
    void _cleanUpUnusedAccounts();
    void _beginObservingLanguageChangeNotfication();
    void _stopObservingLanguageChangeNotification();

    // One event of the notification-matching stream (on the main queue).
    void _handleQPCEvent(const kestros::qpc::ObjectPtr& event);

    bool isListening() const;

private:
    mutable std::mutex _m;
    kestros::qpc::ObjectListener::Ptr _authServicelistener;
    bool _observingLanguage = false;
};

// The launch event stream the daemon's job description registers its two events on; the events
// are told apart by the notification they match (the key bag's lock-status change and the
// passcode change, as kestros/security/PasscodeStore.h posts them).
inline constexpr const char* kVRLNotificationMatchingStream = "com.quillon.notifyd.matching";
inline constexpr const char* kVRLLanguageChangedNotification = "com.quillon.language.changed";

// The language-change callback: exit as soon as no transaction is open.
void _VRLHandleLanguageChangeNotification();

}  // namespace keyvard
