#include "kestros/wlx/WLXSSuppressionServices.h"

namespace kestros::wlx {

std::shared_ptr<const qpc::Interface<WLXSAlertSuppressionServiceInterface>> WLXSAlertSuppressionInterface() {
    using I = WLXSAlertSuppressionServiceInterface;
    static const auto i = qpc::makeInterface<I>(
        "WLXSAlertSuppressionServiceInterface",
        qpc::method<&I::activateAssertion>("activateAssertion:forProcess:", {{"NSString"}, {"NSNumber"}}),
        qpc::method<&I::activateAssertionWithReason>("activateAssertion:forProcess:reasonIdentifier:",
                                                     {{"NSString"}, {"NSNumber"}, {"NSString"}}),
        // The services may hold arrays and strings only.
        qpc::method<&I::activateModalAppAssertion>("activateModalAppAssertion:forProcess:allowingServices:",
                                                   {{"NSString"}, {"NSNumber"}, {"NSArray", "NSString"}}),
        qpc::method<&I::deactivateAssertion>("deactivateAssertion:forProcess:", {{"NSString"}, {"NSNumber"}}));
    return i;
}

std::shared_ptr<const qpc::Interface<WLXSApplicationLaunchSuppressionServiceInterface>>
WLXSApplicationLaunchSuppressionInterface() {
    using I = WLXSApplicationLaunchSuppressionServiceInterface;
    static const auto i = qpc::makeInterface<I>(
        "WLXSApplicationLaunchSuppressionServiceInterface",
        qpc::method<&I::activateAssertionWithIdentifier>("activateAssertionWithIdentifier:", {{"NSString"}}));
    return i;
}

}  // namespace kestros::wlx
