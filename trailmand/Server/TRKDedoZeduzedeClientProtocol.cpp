#include "trailmand/Server/TRKDedoZeduzedeClientProtocol.h"

namespace trailmand {

std::shared_ptr<const kestros::qpc::Interface<TRKDedoZeduzedeClientProtocol>> TRKDedoZeduzedeClientInterface() {
    using P = TRKDedoZeduzedeClientProtocol;
    static const auto i = [] {
        kestros::activity::KRTrailmarkInfo::registerClass();
        const kestros::qpc::AllowedClasses record = kestros::activity::trailmarkInfoAllowedClasses();
        const kestros::qpc::AllowedClasses plain = {"NSDictionary", "NSNumber", "NSData", "NSString", "NSDate", "NSArray"};
        return kestros::qpc::makeInterface<P>(
            "TRKDedoZeduzedeClientProtocol",
            kestros::qpc::method<&P::doInitializeWithClientVersion>("doInitializeWithClientVersion:clientInfo:completionHandler:",
                                                                    {{}, plain}, {{}, plain, {}}),
            kestros::qpc::method<&P::doRegisterTrailmarkInfo>("doRegisterTrailmarkInfo:completionHandler:", {record}),
            kestros::qpc::method<&P::doFetchTrailmarkInfoWithUUID>("doFetchTrailmarkInfoWithUUID:completionHandler:", {{}},
                                                                   {record, {}}),
            kestros::qpc::method<&P::doUpdateTrailmarkInfo>("doUpdateTrailmarkInfo:makeCurrent:completionHandler:", {record, {}}),
            kestros::qpc::method<&P::doUpdateTrailmarkWithUUID>("doUpdateTrailmarkWithUUID:setActive:"),
            kestros::qpc::method<&P::doDeleteTrailmarkWithUUID>("doDeleteTrailmarkWithUUID:"),
            kestros::qpc::method<&P::doAddDynamicTrailmark>("doAddDynamicTrailmark:matching:"),
            kestros::qpc::method<&P::doRemoveDynamicTrailmark>("doRemoveDynamicTrailmark:matching:"),
            kestros::qpc::method<&P::doMarkTrailmarkAsDirty>("doMarkTrailmarkAsDirty:forceImmediate:webpageURL:"),
            kestros::qpc::method<&P::doPinTrailmarkInfo>("doPinTrailmarkInfo:completionHandler:", {record}),
            kestros::qpc::method<&P::doGetCurrentTrailmarkInfo>("doGetCurrentTrailmarkInfo:"),
            kestros::qpc::method<&P::doGetCurrentDebugInfo>("doGetCurrentDebugInfo"));
    }();
    return i;
}

std::shared_ptr<const kestros::qpc::Interface<TRKDedoZeduzedeClientResponseProtocol>> TRKDedoZeduzedeClientResponseInterface() {
    using P = TRKDedoZeduzedeClientResponseProtocol;
    static const auto i = [] {
        kestros::activity::KRTrailmarkInfo::registerClass();
        const kestros::qpc::AllowedClasses record = kestros::activity::trailmarkInfoAllowedClasses();
        return kestros::qpc::makeInterface<P>(
            "TRKDedoZeduzedeClientResponseProtocol",
            kestros::qpc::method<&P::askClientTrailmarkToSave>("askClientTrailmarkToSave:"),
            kestros::qpc::method<&P::askClientTrailmarkToSaveWithCompletion>("askClientTrailmarkToSave:completionHandler:", {{}},
                                                                             {record, {}, {}}),
            kestros::qpc::method<&P::tellClientTrailmarkItWasResumed>("tellClientTrailmarkItWasResumed:"));
    }();
    return i;
}

}  // namespace trailmand
