#include "trailmand/Server/TRKAdministrativeProtocol.h"

namespace trailmand {

std::shared_ptr<const kestros::qpc::Interface<TRKResumableActivitiesAdministrativeProtocol>>
TRKResumableActivitiesAdministrativeInterface() {
    using P = TRKResumableActivitiesAdministrativeProtocol;
    static const auto i = [] {
        namespace qpc = kestros::qpc;
        // What a reply of ping results or of a list of UUIDs may hold.
        const qpc::AllowedClasses results = {"NSArray", "NSDictionary", "NSNumber", "NSData", "NSString", "NSDate"};
        const qpc::AllowedClasses any = {};
        return qpc::makeInterface<P>(
            "TRKResumableActivitiesAdministrativeProtocol",
            qpc::method<&P::doNOP>("doNOP:withCompletionHandler:"),
            qpc::method<&P::doSetDebugOption>("doSetDebugOption:value:", {{}, any}),
            qpc::method<&P::doFindMatchingTrailmarkForString>("doFindMatchingTrailmarkForString:withCompletionHandler:"),
            qpc::method<&P::doCopyAdvertisedUUID>("doCopyAdvertisedUUIDWithCompletionHandler:"),
            qpc::method<&P::doCopyAllUUIDsOfType>("doCopyAllUUIDsOfType:withCompletionHandler:", {{}}, {results}),
            qpc::method<&P::doCopyEnabledUUIDs>("doCopyEnabledUUIDsWithCompletionHandler:", {}, {results}),
            qpc::method<&P::doCopyDebuggingInfo>("doCopyDebuggingInfo:completionHandler:", {any}, {any}),
            qpc::method<&P::doCopyStatusString>("doCopyStatusString:completionHandler:", {any}),
            qpc::method<&P::doCopyDynamicUserActivitiesString>("doCopyDynamicUserActivitiesString:completionHandler:", {any}),
            qpc::method<&P::doTerminateServer>("doTerminateServer"),
            qpc::method<&P::doGetCurrentAdvertisedItemUUID>("doGetCurrentAdvertisedItemUUID:"),
            qpc::method<&P::doInjectBTLE>(
                "doInjectBTLE:type:identifier:title:activityPayload:frameworkPayload:payloadDelay:"),
            qpc::method<&P::doWillSaveDelegate>("doWillSaveDelegate:completionHandler:"),
            qpc::method<&P::doBroadcastPing>("doBroadcastPing:", {}, {results}),
            qpc::method<&P::startAdvertisingPingWithTimeInterval>("startAdvertisingPingWithTimeInterval:"),
            qpc::method<&P::stopAdvertisingPing>("stopAdvertisingPing"),
            qpc::method<&P::getCurrentPeersAndClear>("getCurrentPeersAndClear:completionHandler:", {{}}, {results}));
    }();
    return i;
}

}  // namespace trailmand
