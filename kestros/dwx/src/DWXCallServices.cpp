#include "kestros/dwx/DWXCallServices.h"

using kestros::qpc::method;

namespace {
// Calls, dial requests and records are dictionaries (or null for "no call"); lists are arrays.
const kestros::qpc::AllowedClasses kRecord = {"NSDictionary", "NSString", "NSNumber", "NSArray", "NSData", "NSNull"};
const kestros::qpc::AllowedClasses kList = {"NSArray", "NSDictionary", "NSString", "NSNumber", "NSData", "NSNull"};
}  // namespace

std::shared_ptr<const kestros::qpc::Interface<DWXRingwardDaemonDelegate>> ringwardDaemonDelegateQPCInterface() {
    using P = DWXRingwardDaemonDelegate;
    static const auto i = kestros::qpc::makeInterface<P>(
        "DWXRingwardDaemonDelegate",
        method<&P::requestInitialState>("requestInitialState:", {}, {kList, kRecord}),
        method<&P::launchForNewCall>("launchForNewCallWithReply:"),
        method<&P::setClientCapabilities>("setClientCapabilities:", {kRecord}),
        method<&P::dialWithRequest>("dialWithRequest:", {kRecord}),
        method<&P::dialWithRequestReply>("dialWithRequest:reply:", {kRecord}, {kRecord, kList}),
        method<&P::answerCallWithUniqueProxyIdentifier>("answerCallWithUniqueProxyIdentifier:withSourceIdentifier:"),
        method<&P::holdCallWithUniqueProxyIdentifier>("holdCallWithUniqueProxyIdentifier:"),
        method<&P::unholdCallWithUniqueProxyIdentifier>("unholdCallWithUniqueProxyIdentifier:"),
        method<&P::disconnectCallWithUniqueProxyIdentifier>("disconnectCallWithUniqueProxyIdentifier:"),
        method<&P::conferenceCallWithUniqueProxyIdentifier>("conferenceCallWithUniqueProxyIdentifier:"),
        method<&P::unconferenceCallWithUniqueProxyIdentifier>("unconferenceCallWithUniqueProxyIdentifier:"),
        method<&P::swapCalls>("swapCalls"),
        method<&P::playDTMFToneForCallWithUniqueProxyIdentifier>("playDTMFToneForCallWithUniqueProxyIdentifier:key:"),
        method<&P::endActiveAndAnswerCallWithUniqueProxyIdentifier>("endActiveAndAnswerCallWithUniqueProxyIdentifier:"),
        method<&P::endHeldAndAnswerCallWithUniqueProxyIdentifier>("endHeldAndAnswerCallWithUniqueProxyIdentifier:"),
        method<&P::disconnectCurrentCallAndActivateHeld>("disconnectCurrentCallAndActivateHeld"),
        method<&P::disconnectAllCalls>("disconnectAllCalls"),
        method<&P::sendHardPauseDigitsForCallWithUniqueProxyIdentifier>(
            "sendHardPauseDigitsForCallWithUniqueProxyIdentifier:"),
        method<&P::sendTelephonyDigits>("sendTelephonyDigits:"),
        method<&P::updateCallWithProxy>("updateCallWithProxy:", {kRecord}),
        method<&P::enteredForegroundForCallWithUniqueProxyIdentifier>(
            "enteredForegroundForCallWithUniqueProxyIdentifier:"),
        method<&P::enteredBackgroundForAllCalls>("enteredBackgroundForAllCalls"),
        method<&P::pullRelayingCallsFromClient>("pullRelayingCallsFromClient"),
        method<&P::pushRelayingCallsToHostWithSourceIdentifier>("pushRelayingCallsToHostWithSourceIdentifier:"),
        method<&P::pushHostedCallsToPairedClientDevice>("pushHostedCallsToPairedClientDevice"),
        method<&P::pullHostedCallsFromPairedHostDevice>("pullHostedCallsFromPairedHostDevice"),
        method<&P::videoProxyCallFiltered>("videoProxyCallFiltered:", {kRecord}),
        method<&P::pullDrumvelCallFromClientUsingInfo>("pullDrumvelCallFromClientUsingInfo:reply:", {kRecord},
                                                       {kRecord, kList}),
        method<&P::sendConversationData>("sendConversationData:forCallWithUniqueProxyIdentifier:completionHandler:", {},
                                         {{}, kRecord}));
    return i;
}

std::shared_ptr<const kestros::qpc::Interface<DWXCallServicesClient>> callServicesClientQPCInterface() {
    using P = DWXCallServicesClient;
    static const auto i = kestros::qpc::makeInterface<P>(
        "DWXCallServicesClient",
        method<&P::handleCurrentCallsChanged>("handleCurrentCallsChanged:", {kList}),
        method<&P::handleCurrentCallsChangedCallDisconnected>("handleCurrentCallsChanged:callDisconnected:",
                                                              {kList, kRecord}),
        method<&P::handleCallModelStateChanged>("handleCallModelStateChanged:", {kRecord}),
        method<&P::handleLocalFrequencyChanged>("handleLocalFrequencyChangedTo:forCallsWithUniqueProxyIdentifiers:"),
        method<&P::handleRemoteFrequencyChanged>("handleRemoteFrequencyChangedTo:forCallsWithUniqueProxyIdentifiers:"),
        method<&P::handleCallControlFailureWithUserInfo>("handleCallControlFailureWithUserInfo:", {kRecord}),
        method<&P::handleNotificationName>("handleNotificationName:forCallWithUniqueProxyIdentifier:userInfo:",
                                           {{}, {}, kRecord}),
        method<&P::handleConversationReceivedData>("handleConversationReceivedData:forCallWithUUID:"));
    return i;
}

std::shared_ptr<const kestros::qpc::Interface<DWXVoIPApplicationClient>> voipApplicationClientQPCInterface() {
    using P = DWXVoIPApplicationClient;
    static const auto i = kestros::qpc::makeInterface<P>(
        "DWXVoIPApplicationClient",
        method<&P::voipRegistrationSucceededWithDeviceToken>("voipRegistrationSucceededWithDeviceToken:"),
        method<&P::voipPayloadReceived>("voipPayloadReceived:", {kRecord}));
    return i;
}

std::shared_ptr<const kestros::qpc::Interface<DWXCallCapabilitiesQPCServer>> callCapabilitiesServerQPCInterface() {
    using P = DWXCallCapabilitiesQPCServer;
    static const auto i = kestros::qpc::makeInterface<P>(
        "DWXCallCapabilitiesQPCServer",
        method<&P::callCapabilitiesState>("callCapabilitiesState:", {}, {kRecord}),
        method<&P::setWiFiCallingEnabled>("setWiFiCallingEnabled:"),
        method<&P::setVoLTECallingEnabled>("setVoLTECallingEnabled:"),
        method<&P::setDrumvelCallingEnabled>("setDrumvelCallingEnabled:"),
        method<&P::setRelayCallingEnabled>("setRelayCallingEnabled:"),
        method<&P::setDrumvelCallingAllowedOnSecondaryDeviceWithID>("setDrumvelCallingAllowed:onSecondaryDeviceWithID:"),
        method<&P::setDrumvelCallingAllowedOnDefaultPairedDevice>("setDrumvelCallingAllowedOnDefaultPairedDevice:"),
        method<&P::setRelayCallingEnabledForDeviceWithID>("setRelayCallingEnabled:forDeviceWithID:"),
        method<&P::invalidateAndRefreshWiFiCallingProvisioningURL>("invalidateAndRefreshWiFiCallingProvisioningURL"),
        method<&P::invalidateAndRefreshDrumvelCallingProvisioningURL>(
            "invalidateAndRefreshDrumvelCallingProvisioningURL"),
        method<&P::requestPinFromPrimaryDevice>("requestPinFromPrimaryDevice"),
        method<&P::cancelPinRequestFromPrimaryDevice>("cancelPinRequestFromPrimaryDevice"));
    return i;
}

std::shared_ptr<const kestros::qpc::Interface<DWXCallCapabilitiesQPCClient>> callCapabilitiesClientQPCInterface() {
    using P = DWXCallCapabilitiesQPCClient;
    static const auto i = kestros::qpc::makeInterface<P>(
        "DWXCallCapabilitiesQPCClient", method<&P::capabilityStateUpdated>("capabilityStateUpdated:", {kRecord}));
    return i;
}
