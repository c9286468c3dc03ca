#include "kestros/activity/ActivityClientProtocol.h"

namespace kestros::activity {

std::shared_ptr<const qpc::Interface<ActivityClientProtocol>> activityClientInterface() {
    using P = ActivityClientProtocol;
    static const auto i = [] {
        KRTrailmarkInfo::registerClass();
        const qpc::AllowedClasses record = trailmarkInfoAllowedClasses();
        const qpc::AllowedClasses plain = {"NSDictionary", "NSNumber", "NSData", "NSString", "NSDate", "NSArray"};
        return qpc::makeInterface<P>(
            "TRKDedoZeduzedeClientProtocol",
            qpc::method<&P::doInitializeWithClientVersion>("doInitializeWithClientVersion:clientInfo:completionHandler:",
                                                           {{}, plain}, {{}, plain, {}}),
            qpc::method<&P::doRegisterTrailmarkInfo>("doRegisterTrailmarkInfo:completionHandler:", {record}),
            qpc::method<&P::doFetchTrailmarkInfoWithUUID>("doFetchTrailmarkInfoWithUUID:completionHandler:", {{}},
                                                          {record, {}}),
            qpc::method<&P::doUpdateTrailmarkInfo>("doUpdateTrailmarkInfo:makeCurrent:completionHandler:", {record, {}}),
            qpc::method<&P::doUpdateTrailmarkWithUUID>("doUpdateTrailmarkWithUUID:setActive:"),
            qpc::method<&P::doDeleteTrailmarkWithUUID>("doDeleteTrailmarkWithUUID:"),
            qpc::method<&P::doAddDynamicTrailmark>("doAddDynamicTrailmark:matching:"),
            qpc::method<&P::doRemoveDynamicTrailmark>("doRemoveDynamicTrailmark:matching:"),
            qpc::method<&P::doMarkTrailmarkAsDirty>("doMarkTrailmarkAsDirty:forceImmediate:webpageURL:"),
            qpc::method<&P::doPinTrailmarkInfo>("doPinTrailmarkInfo:completionHandler:", {record}),
            qpc::method<&P::doGetCurrentTrailmarkInfo>("doGetCurrentTrailmarkInfo:"),
            qpc::method<&P::doGetCurrentDebugInfo>("doGetCurrentDebugInfo"));
    }();
    return i;
}

std::shared_ptr<const qpc::Interface<ActivityClientResponseProtocol>> activityClientResponseInterface() {
    using P = ActivityClientResponseProtocol;
    static const auto i = [] {
        KRTrailmarkInfo::registerClass();
        const qpc::AllowedClasses record = trailmarkInfoAllowedClasses();
        return qpc::makeInterface<P>(
            "TRKDedoZeduzedeClientResponseProtocol",
            qpc::method<&P::askClientTrailmarkToSave>("askClientTrailmarkToSave:"),
            qpc::method<&P::askClientTrailmarkToSaveWithCompletion>("askClientTrailmarkToSave:completionHandler:", {{}},
                                                                    {record, {}, {}}),
            qpc::method<&P::tellClientTrailmarkItWasResumed>("tellClientTrailmarkItWasResumed:"));
    }();
    return i;
}

}  // namespace kestros::activity
