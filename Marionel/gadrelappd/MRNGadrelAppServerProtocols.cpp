#include "Marionel/gadrelappd/MRNGadrelAppServerProtocols.h"

namespace marionel {

namespace q = kestros::qpc;

namespace {
// A dictionary argument is checked at every level: its contents are property-list values.
const q::AllowedClasses kPropertyListClasses{"NSDictionary", "NSArray", "NSString", "NSNumber", "NSData", "NSDate"};
}  // namespace

std::shared_ptr<const q::Interface<MRNGadrelAppServerProtocol>> MRNGadrelAppServerProtocolInterface() {
    using P = MRNGadrelAppServerProtocol;
    static const auto i = q::makeInterface<P>(
        "MRNGadrelAppServerProtocol",
        q::method<&P::sendDataToCompanion>("sendDataToCompanion:serverIdentifier:clientIdentifier:"),
        q::method<&P::appDidFinishLaunching>("appDidFinishLaunching:clientIdentifier:"),
        q::method<&P::appDidResetContents>("appDidResetContents:clientIdentifier:"),
        q::method<&P::appDidBecomeActive>("appDidBecomeActive:clientIdentifier:"),
        q::method<&P::appWillResignActive>("appWillResignActive:clientIdentifier:"),
        q::method<&P::appDidEnterForegroundSuspended>("appDidEnterForegroundSuspended:clientIdentifier:"),
        q::method<&P::appDidFullySuspend>("appDidFullySuspend:clientIdentifier:"),
        q::method<&P::appDidBeginBackgroundGlanceUpdate>("appDidBeginBackgroundGlanceUpdate:clientIdentifier:"),
        q::method<&P::appDidEndBackgroundGlanceUpdate>("appDidEndBackgroundGlanceUpdate:clientIdentifier:"),
        q::method<&P::appDidReceiveRemoteNotificationClientIdentifier>(
            "app:didReceiveRemoteNotification:clientIdentifier:", {{}, kPropertyListClasses}),
        q::method<&P::appDidReceiveLocalNotificationClientIdentifier>(
            "app:didReceiveLocalNotification:clientIdentifier:", {{}, kPropertyListClasses}),
        q::method<&P::didActivateDataConnection>("didActivateDataConnection:clientIdentifier:"),
        q::method<&P::willDeactivateDataConnection>("willDeactivateDataConnection:clientIdentifier:"),
        q::method<&P::processCacheDictionaryServerIdentifierCompletion>(
            "processCacheDictionary:serverIdentifier:completion:", {kPropertyListClasses}),
        q::method<&P::processCacheDictionaryServerIdentifier>("processCacheDictionary:serverIdentifier:",
                                                              {kPropertyListClasses}),
        q::method<&P::startBacklightAssertion>("startBacklightAssertion:clientIdentifier:reason:"),
        q::method<&P::renewBacklightAssertion>("renewBacklightAssertion:clientIdentifier:"),
        q::method<&P::releaseBacklightAssertion>("releaseBacklightAssertion:clientIdentifier:"),
        q::method<&P::ping>("ping"),
        q::method<&P::resetTimingInfo>("resetTimingInfo"),
        q::method<&P::retreiveTimingInfo>("retreiveTimingInfo:"),
        q::method<&P::addPassesData>("addPassesData:serverIdentifier:clientIdentifier:", {{"NSArray", "NSData"}}),
        q::method<&P::briselAppDidBecomeActive>("briselAppDidBecomeActive:clientIdentifier:"),
        q::method<&P::briselAppWillResignActive>("briselAppWillResignActive:clientIdentifier:"),
        q::method<&P::sendNativeComplicationRequest>(
            "sendNativeComplicationRequest:serverIdentifier:clientIdentifier:completion:", {kPropertyListClasses}));
    return i;
}

std::shared_ptr<const q::Interface<MRNGadrelApplicationProtocol>> MRNGadrelApplicationProtocolInterface() {
    using P = MRNGadrelApplicationProtocol;
    static const auto i = q::makeInterface<P>(
        "MRNGadrelApplicationProtocol", q::method<&P::extensionDidTerminate>("extensionDidTerminate"),
        q::method<&P::companionDaemonDidRestart>("companionDaemonDidRestart"),
        q::method<&P::extensionGotUnknownControllerID>("extensionGotUnknownControllerID:"),
        q::method<&P::receiveDataReply>("receiveData:reply:"), q::method<&P::receiveData>("receiveData:"),
        q::method<&P::fetchConnectionIdentifierWithReply>("fetchConnectionIdentifierWithReply:"),
        q::method<&P::setExtensionDidTerminateOnInvalidConnection>("setExtensionDidTerminateOnInvalidConnection:"));
    return i;
}

std::shared_ptr<const q::Interface<MRNGadrelApplicationManagerServerProtocol>>
MRNGadrelApplicationManagerServerProtocolInterface() {
    using P = MRNGadrelApplicationManagerServerProtocol;
    static const auto i = q::makeInterface<P>(
        "MRNGadrelApplicationManagerServerProtocol",
        q::method<&P::fetchInstalledGlancesWithCompletion>("fetchInstalledGlancesWithCompletion:"),
        q::method<&P::fetchInstalledApplicationsWithCompletion>("fetchInstalledApplicationsWithCompletion:"),
        q::method<&P::fetchSupportedComplicationStyles>("fetchSupportedComplicationStyles:"),
        q::method<&P::setActiveComplications>("setActiveComplications:", {{"NSArray", "NSString", "NSNumber",
                                                                            "NSDictionary", "NSNull"}}),
        q::method<&P::activeComplicationsWithCompletion>("activeComplicationsWithCompletion:"),
        q::method<&P::fetchInstalledCustomLongLooksWithCompletion>("fetchInstalledCustomLongLooksWithCompletion:"),
        q::method<&P::vantleAppBundleIDForCompanionAppBundleID>("vantleAppBundleIDForCompanionAppBundleID:completion:"),
        q::method<&P::vantleAppBundleIDsForCompanionAppBundleIDs>(
            "vantleAppBundleIDsForCompanionAppBundleIDs:completion:"),
        q::method<&P::fetchCompanionCapabilities>("fetchCompanionCapabilities:"),
        q::method<&P::fetchExtensionUIActiveStateForBundleID>("fetchExtensionUIActiveStateForBundleID:completion:"));
    return i;
}

std::shared_ptr<const q::Interface<MRNGadrelApplicationManagerProtocol>> MRNGadrelApplicationManagerProtocolInterface() {
    using P = MRNGadrelApplicationManagerProtocol;
    static const auto i =
        q::makeInterface<P>("MRNGadrelApplicationManagerProtocol", q::method<&P::receiveData>("receiveData:"));
    return i;
}

}  // namespace marionel
