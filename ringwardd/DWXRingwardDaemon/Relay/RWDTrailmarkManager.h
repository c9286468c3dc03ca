#pragma once

// Follows the call model and decides which hand-over activity this device advertises: the
// frontmost call hosted here (for the other devices to take over), the short-lived notice that a
// ringing call was dealt with here (so the others stop ringing), and the started call's entry in
// the app history. Runs on the main queue; the communicator does the advertising on its own.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dwx/DWXCall.h"
#include "kestros/dwx/DWXCallCenter.h"
#include "kestros/dwx/DWXCallCapabilitiesInProcess.h"
#include "kestros/notify/NotificationCenter.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDTrailmark.h"

inline constexpr const char* kRWDCallSeamloStateChangedNotification = "DWXCallCenterCallSeamloStateChangedNotification";
inline constexpr const char* kRWDCallShouldSuppressRingingChangedNotification = DWXCallShouldSuppressRingingChangedNotification;
inline constexpr const char* kRWDCallStartedConnectingNotification = DWXCallCenterCallStartedConnectingNotification;
inline constexpr const char* kRWDDrumvelCallingChangedNotification = DWXCallCapabilitiesDrumvelCallingChangedNotification;
inline constexpr const char* kRWDPullCallIsPossibleChangeNotification = "kFNKPullCallIsPossibleChangeNotification";
inline constexpr double kRWDSuppressRingtoneBroadcastSeconds = 2.0;

// What the manager reads of the platform. The call facts that the platform call record does not
// carry (relay calling through the primary device, hand-over info, remote ringtone suppression,
// the number's label) come through here too: the daemon's own calls answer those they hold, and
// tests supply their own.
struct RWDTrailmarkEnvironment {
    // Frontmost first.
    std::function<std::vector<DWXCallPtr>()> currentCalls;
    std::function<bool()> supportsHostingTelephonyCalls;
    std::function<bool()> isDrumvelCallingEnabled;
    std::function<std::optional<std::string>()> drumvelAccountID;
    std::function<bool()> callRelavoPossible;
    std::function<bool(const DWXCall&)> isDrumvelCall;
    std::function<kestros::plist::Value(const DWXCall&)> relavoInfo;
    std::function<bool(const DWXCall&)> ringtoneSuppressedRemotely;
    std::function<void(DWXCall&)> suppressRingtoneDueToRemoteSuppression;
    std::function<std::string(const DWXCall&)> localizedLabel;
    std::function<std::string(const std::string& number, const std::string& isoCountryCode)> formattedPhoneNumber;

    // The daemon's own view: the in-process call centre and the telephony capabilities.
    static RWDTrailmarkEnvironment platform();
};

class RWDTrailmarkManager : public RWDTrailmarkCommunicatorDelegate,
                            public std::enable_shared_from_this<RWDTrailmarkManager> {
public:
    static std::shared_ptr<RWDTrailmarkManager> sharedInstance();
    static void resetForTests();
    // A manager of its own (tests): starts as the shared instance does.
    static std::shared_ptr<RWDTrailmarkManager> create(RWDTrailmarkEnvironment env);
    ~RWDTrailmarkManager() override;

    // Notification handlers (the notification's object is the call).
    void callStatusChanged(const DWXCallPtr& call);
    void callSeamloChanged(const DWXCallPtr& call);
    void shouldSuppressRingtoneChanged(const DWXCallPtr& call);
    void callStartedConnecting(const DWXCallPtr& call);
    void drumvelCallingCapabilitiesChanged();

    void updateRelavoRegistration();
    void registerRelavoActivityHandling();
    void unregisterRelavoActivityHandling();
    void updateRelavoActivityState();
    void endRelavoActivity();
    void startSuppressRingtoneActivityBroadcastingIfNecessaryForCallWithStatusChange(const DWXCallPtr& call);
    void startSuppressRingtoneActivityBroadcastingForCall(const DWXCallPtr& call);
    void updateSuppressRingtoneActivityListeningState();
    void updateAppHistoryActivityForCall();

    // RWDTrailmarkCommunicatorDelegate
    void receivedBroadcastedActivityType(RWDTrailmarkType type, const std::optional<std::string>& dynamicIdentifier) override;

    const std::shared_ptr<RWDTrailmarkCommunicator>& activityCommunicator() const { return communicator_; }
    const RWDTrailmarkPtr& relavoActivity() const { return relavoActivity_; }

private:
    explicit RWDTrailmarkManager(RWDTrailmarkEnvironment env);
    void start();
    DWXCallPtr callForNotification(const kestros::notify::Notification& n) const;

    RWDTrailmarkEnvironment env_;
    std::shared_ptr<RWDTrailmarkCommunicator> communicator_;
    RWDTrailmarkPtr relavoActivity_;
    std::vector<kestros::notify::ObserverToken> observers_;
};
