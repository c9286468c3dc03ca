#include "kestros/activity/BestAppProtocol.h"

namespace kestros::activity {

namespace {
const qpc::AllowedClasses kPlain = {"NSDictionary", "NSArray", "NSString", "NSNumber", "NSDate", "NSData", "NSNull"};
}  // namespace

std::shared_ptr<const qpc::Interface<TRKBestAppSuggestionManagerProtocol>> bestAppSuggestionManagerInterface() {
    using P = TRKBestAppSuggestionManagerProtocol;
    static const auto i = qpc::makeInterface<P>(
        "TRKBestAppSuggestionManagerProtocol", qpc::method<&P::doConnected>("doConnected"),
        qpc::method<&P::doStartBestAppSuggestion>("doStartBestAppSuggestion:"),
        qpc::method<&P::doDetermineBestAppSuggestionWithCompletionHandler>(
            "doDetermineBestAppSuggestionWithCompletionHandler:"),
        qpc::method<&P::doDetermineBestAppSuggestions>("doDetermineBestAppSuggestions:completionHandler:", {{}},
                                                       {kPlain, {}}),
        qpc::method<&P::doRemoveBestAppSuggestion>("doRemoveBestAppSuggestion:options:", {{}, kPlain}),
        qpc::method<&P::doRegisterForBestAppChangeNotification>("doRegisterForBestAppChangeNotification"),
        qpc::method<&P::doUnregisterForBestAppChangeNotification>("doUnregisterForBestAppChangeNotification"),
        qpc::method<&P::doQueueFetchOfPayloadForBestAppSuggestion>(
            "doQueueFetchOfPayloadForBestAppSuggestion:completionHandler:"),
        qpc::method<&P::doLaunchFollowUp>("doLaunchFollowUp:interactionType:cancelled:"));
    return i;
}

std::shared_ptr<const qpc::Interface<TRKBestAppSuggestionManagerResponseProtocol>>
bestAppSuggestionManagerResponseInterface() {
    using P = TRKBestAppSuggestionManagerResponseProtocol;
    static const auto i = qpc::makeInterface<P>(
        "TRKBestAppSuggestionManagerResponseProtocol",
        qpc::method<&P::notifyBestAppChanged>(
            "notifyBestAppChanged:type:options:bundleIdentifier:activityType:dynamicIdentifier:when:confidence:"
            "deviceName:deviceIdentifier:deviceType:",
            {{}, {}, kPlain}));
    return i;
}

}  // namespace kestros::activity
