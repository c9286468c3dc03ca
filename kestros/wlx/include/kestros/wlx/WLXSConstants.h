#pragma once

// Names the shell serves and posts, shared by the shell and every client of its services.

namespace kestros::wlx {

// Mach routine ports.
inline constexpr const char* kWLXSServicesPortName = "com.quillon.leapdeck.services";
inline constexpr const char* kWLXSBlockableServicesPortName = "com.quillon.leapdeck.blockableservices";
inline constexpr const char* kWLXSWatchdogPortName = "com.quillon.leapdeck.watchdogserver";
inline constexpr const char* kWLXSBackgroundAppServicesPortName = "com.quillon.leapdeck.backgroundappservices";
inline constexpr const char* kWLXSIconGenerationPortName = "com.quillon.leapdeck.icongeneration";

// QPC services.
inline constexpr const char* WLXSUITriggerMachServiceName = "com.quillon.whirlex.uitrigger";
inline constexpr const char* WLXSGuidelServiceMachServiceName = "com.quillon.whirlex.guidel";
inline constexpr const char* WLXSVeloraMachServiceName = "com.quillon.whirlex.velora";
// The assistant's task service of the shell (context and navigable requests). A task is a
// dictionary with kWLXSVeloraTaskRequestClassKey; the reply holds either
// kWLXSVeloraTaskResponseKey (with kWLXSVeloraTaskContextKey, an array of strings, for a context
// response) or kWLXSVeloraTaskErrorDomainKey, kWLXSVeloraTaskErrorCodeKey and
// kWLXSVeloraTaskErrorDescriptionKey.
inline constexpr const char* WLXSVeloraTaskServiceMachServiceName = "com.quillon.whirlex.velora.tasks";
inline constexpr const char* kWLXSVeloraTaskRequestClassKey = "kVeloraTaskRequestClass";
inline constexpr const char* kWLXSVeloraContextRequestClass = "AFContextRequest";
inline constexpr const char* kWLXSVeloraShowNextEventRequestClass = "AFShowNextEventRequest";
inline constexpr const char* kWLXSVeloraTaskResponseKey = "kVeloraTaskResponse";
inline constexpr const char* kWLXSVeloraContextResponse = "AFContextResponse";
inline constexpr const char* kWLXSVeloraSucceededResponse = "AFVeloraRequestSucceededResponse";
inline constexpr const char* kWLXSVeloraTaskContextKey = "kVeloraTaskContext";
inline constexpr const char* kWLXSVeloraTaskErrorDomainKey = "kVeloraTaskErrorDomain";
inline constexpr const char* kWLXSVeloraTaskErrorCodeKey = "kVeloraTaskErrorCode";
inline constexpr const char* kWLXSVeloraTaskErrorDescriptionKey = "kVeloraTaskErrorDescription";
inline constexpr const char* WLXSApplicationLaunchSuppressionMachServiceName =
    "com.quillon.whirlex.launchsuppression";
inline constexpr const char* WLXSActivatingUIAssertionMachServiceName = "com.quillon.whirlex.activatinguiassertion";
// Other processes listen to and claim the hardware buttons here.
inline constexpr const char* WLXSButtonListenerServiceName = "com.quillon.whirlex.buttonlistener";
// An app in front claims the next single press of some buttons here.
inline constexpr const char* WLXSButtonTapAssertionServiceName = "com.quillon.whirlex.buttontapassertion";

// Clients ask that the shell's alerts wait while they are in front.
inline constexpr const char* kWLXSAlertSuppressionServiceName = "com.quillon.whirlex.alertsuppression";
inline constexpr const char* kWLXSAlertSuppressionEntitlement = "com.quillon.whirlex.suppress-alerts";
inline constexpr const char* WLXSAlertSuppressionReasonDictationIdentifier = "com.quillon.whirlex.alertsuppression.dictation";
// An entitled client brings an application to the front as a modal application. The message:
// {"WLXSModalAppServiceMessage": "startModalAppWithBundleIdentifier", "bundleIdentifier": id}.
inline constexpr const char* WLXSModalAppServiceMachServiceName = "com.quillon.whirlex.modalappservice";
inline constexpr const char* WLXSModalAppServiceEntitlement = "com.quillon.whirlex.modalappservice";
inline constexpr const char* kWLXSModalAppServiceMessageKey = "WLXSModalAppServiceMessage";
inline constexpr const char* kWLXSModalAppServiceStartMessage = "startModalAppWithBundleIdentifier";
inline constexpr const char* kWLXSModalAppServiceBundleIdentifierKey = "bundleIdentifier";
// Freezing and thawing the home tile's gestures, or asking for the clock face. Requests:
// {"WLXSTileNavigationRequest": "disable" | "enable" | "navigateToClock", "animated": bool}; each
// is answered, "navigateToClock" with "success".
inline constexpr const char* kWLXSTileNavigationServiceName = "com.quillon.whirlex.tilenavigation";
inline constexpr const char* kWLXSTileNavigationServiceEntitlement = "com.quillon.whirlex.tilenavigation";
inline constexpr const char* kWLXSTileNavigationRequestKey = "WLXSTileNavigationRequest";
inline constexpr const char* kWLXSTileNavigationAnimatedKey = "animated";
inline constexpr const char* kWLXSTileNavigationSuccessKey = "success";
// Keys of the activating-UI assertion service's messages.
inline constexpr const char* kWLXActivatingUIAssertionMessageTypeKey = "WLXActivatingUIAssertionMessageType";
inline constexpr const char* kWLXSActivatingUIAssertionBundleIDKey = "WLXSActivatingUIAssertionBundleID";
inline constexpr const char* kWLXSActivatingUIAssertionUUIDKey = "WLXSActivatingUIAssertionUUID";
inline constexpr const char* kWLXSActivatingUIAssertionBoolResultKey = "WLXSActivatingUIAssertionBoolResult";

// Entitlements of those services.
inline constexpr const char* WLXSUITriggerEntitlement = "com.quillon.whirlex.uitrigger";
inline constexpr const char* WLXSGuidelServiceEntitlement = "com.quillon.whirlex.guidel";
inline constexpr const char* WLXSVeloraLaunchEntitlement = "com.quillon.whirlex.velora.launch";
inline constexpr const char* WLXSApplicationLaunchSuppressionEntitlement = "com.quillon.whirlex.launchsuppression";
inline constexpr const char* WLXSButtonListenerEntitlementName = "com.quillon.whirlex.buttonlistener";
inline constexpr const char* kWLXSActivatingUIAssertionEntitlement = "com.quillon.whirlex.activatinguiassertion";

// Keys of a user-notification dialog request that the shell's client library adds, and the
// entitlement a client needs to ask that its dialog is never denied by the alert policies.
inline constexpr const char* WLXSUserNotificationTint = "WLXSUserNotificationTint";
inline constexpr const char* WLXSUserNotificationAlertServiceName = "WLXSUserNotificationAlertServiceName";
inline constexpr const char* WLXSUserNotificationNeverDeny = "WLXSUserNotificationNeverDeny";
inline constexpr const char* WLXSUserNotificationNeverDenyEntitlement = "com.quillon.whirlex.usernotification.neverdeny";

// In-process notifications for the assistant's test configuration; the user information holds
// "paths" or "strings" (arrays of strings).
inline constexpr const char* WLXTestingConfigureNextVoiceRecognitionAudioInputPathsNotification =
    "WLXTestingConfigureNextVoiceRecognitionAudioInputPathsNotification";
inline constexpr const char* WLXTestingConfigureNextAssistantRecognitionStrings =
    "WLXTestingConfigureNextAssistantRecognitionStrings";

// Notifications on the system-wide centre.
inline constexpr const char* WLXSWhirlexDidLaunchNotification = "com.quillon.whirlex.didlaunch";
inline constexpr const char* WLXSApplicationStateRestoredNotification = "com.quillon.whirlex.applicationstaterestored";
inline constexpr const char* kWLXSFinishedStartupNotification = "com.quillon.leapdeck.finishedstartup";
// The device became connected to its paired phone nearby (connection status 2).
inline constexpr const char* WLXSConnectionStatusConnectedNotification = "com.quillon.whirlex.connectionstatus.connected";

// In-process notifications.
inline constexpr const char* kWLXSShutdownForEcoModeRequestNotification = "WLXSShutdownForEcoModeRequestNotification";
// Options of an eco-mode power-down request (booleans).
inline constexpr const char* kWLXSEcoModeUserShutdownKey = "kWLXSEcoModeUserShutdownKey";
inline constexpr const char* kWLXSEcoModeThermalKey = "kWLXSEcoModeThermalKey";

// Bulletin alerts: how long one that was never seen waits for the screen, and how long one seen
// may linger once the screen went off (seconds).
inline constexpr double WLXSWakeToViewBulletinAlertTimeOut = 20.0;
inline constexpr double WLXSBulletinAlertAfterSleepGestureLingerTimeout = 30.0;

// The shell's preference domain.
inline constexpr const char* kWLXSPreferencesDomain = "com.quillon.Whirlex";

}  // namespace kestros::wlx
