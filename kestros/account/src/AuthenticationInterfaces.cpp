/*
 * Tells the qpc layer how two protocols travel: one that the daemon answers and one that the
 * client side answers. Methods are tied to their selector strings and, by position, to the classes
 * allowed in their arguments and in their completion's values. Small helpers supply those class
 * sets, and the two interface functions use them to build one description each on first use, then
 * hand the same one to later callers. A change to a method's argument order has to be repeated in
 * its class lists here.
 */
#include "kestros/account/AuthenticationInterfaces.h"

#include "kestros/account/VRLErrors.h"
#include "kestros/account/VRLQuillonIDAuthenticationContext.h"
#include "kestros/account/VRLQuillonIDServerResourceLoadDelegate.h"
#include "kestros/account/VRLURLSession.h"
#include "kestros/qpc/OptionalCodecs.h"

namespace kestros::account {

namespace {
// Allowed classes per argument position.
qpc::AllowedClasses context() { return VRLQuillonIDAuthenticationContext::allowedClasses(); }
// The set comes from the delegate class itself, so classes added there reach both interfaces
// without a change here.
qpc::AllowedClasses loadDelegate() { return VRLQuillonIDServerResourceLoadDelegate::allowedClasses(); }
// Registration runs before the class name is handed out, so no interface lists the request class
// ahead of it.
qpc::AllowedClasses request() {
    vrl_registerArchivableClasses();
    return {VRLURLRequest::kClassName};
}
qpc::AllowedClasses response() {
    vrl_registerArchivableClasses();
    return {VRLHTTPURLResponse::kClassName};
}
// Lists the containers along with the leaf classes found inside them, for positions that carry a
// dictionary.
const qpc::AllowedClasses kPlist{"NSString", "NSNumber", "NSArray", "NSDictionary", "NSData", "NSDate", "NSNull"};
// An empty set. It holds the place of a position that gets no class list, so that the ones after
// it line up: in {kAny, kAny, kPlist, kAny} the property list is the third completion value.
const qpc::AllowedClasses kAny{};
}  // namespace

// Built once even if two threads make the first call together, since the language guards the
// initialisation of a function's static. In a method entry the first braces are for the call's
// arguments and the second for the completion's values.
std::shared_ptr<const qpc::Interface<VRLQuillonIDAuthenticationDaemonProtocol>> VRLQuillonIDAuthenticationDaemonInterface() {
    using D = VRLQuillonIDAuthenticationDaemonProtocol;
    // Never destroyed (both): a connection may be set up on a queue thread while the process exits.
    static const auto* i = new auto(qpc::makeInterface<D>(
        "VRLQuillonIDAuthenticationDaemonProtocol",
        qpc::method<&D::authenticateWithContext>("authenticateWithContext:completion:", {context()}, {kPlist, kAny}),
        qpc::method<&D::checkSecurityUpgradeEligibilityForQuillonID>(
            "checkSecurityUpgradeEligibilityForQuillonID:completion:"),
        qpc::method<&D::generateLoginCodeWithCompletion>("generateLoginCodeWithCompletion:"),
        qpc::method<&D::validateLoginCode>("validateLoginCode:forQuillonID:withCompletion:"),
        qpc::method<&D::updateStateWithExternalAuthenticationResponse>(
            "updateStateWithExternalAuthenticationResponse:forQuillonID:completion:", {response()}),
        qpc::method<&D::getServerUILoadDelegateForAltDSID>("getServerUILoadDelegateForAltDSID:completion:", {},
                                                           {loadDelegate(), kAny}),
        qpc::method<&D::setQuillonIDWithAltDSID>("setQuillonIDWithAltDSID:inUse:forService:completion:"),
        qpc::method<&D::setQuillonIDWithDSID>("setQuillonIDWithDSID:inUse:forService:completion:"),
        qpc::method<&D::setConfigurationInfo>("setConfigurationInfo:forIdentifier:forAltDSID:completion:", {kPlist}),
        qpc::method<&D::checkInWithAuthenticationServerForQuillonID>(
            "checkInWithAuthenticationServerForQuillonID:completion:"),
        qpc::method<&D::reportSignOutForQuillonID>("reportSignOutForQuillonID:service:completion:"),
        qpc::method<&D::reportSignOutForAllQuillonIDsWithCompletion>("reportSignOutForAllQuillonIDsWithCompletion:")));
    return *i;
}

std::shared_ptr<const qpc::Interface<VRLQuillonIDAuthenticationClientProtocol>> VRLQuillonIDAuthenticationClientInterface() {
    using C = VRLQuillonIDAuthenticationClientProtocol;
    // Lists may stop before the last argument: the alert methods take an error, a title and a
    // message after the context but give classes for the context alone.
    // presentServerProvidedUIForContext fills three positions, in the selector's order.
    static const auto* i = new auto(qpc::makeInterface<C>(
        "VRLQuillonIDAuthenticationClientProtocol",
        qpc::method<&C::presentKeepUsingUIForContext>("presentKeepUsingUIForContext:quillonID:completion:", {context()}),
        qpc::method<&C::dismissKeepUsingUIForContext>("dismissKeepUsingUIForContext:withCompletion:", {context()}),
        qpc::method<&C::presentBasicLoginUIForContext>("presentBasicLoginUIForContext:completion:", {context()},
                                                       {kAny, kAny, kPlist, kAny}),
        qpc::method<&C::dismissBasicLoginUIForContext>("dismissBasicLoginUIForContext:completion:", {context()}),
        qpc::method<&C::presentLoginAlertForContext>("presentLoginAlertForContext:withError:title:message:completion:",
                                                     {context()}, {kAny, kAny, kPlist, kAny}),
        qpc::method<&C::presentSecondFactorUIForContext>("presentSecondFactorUIForContext:completion:", {context()}),
        qpc::method<&C::dismissSecondFactorUIForContext>("dismissSecondFactorUIForContext:completion:", {context()}),
        qpc::method<&C::presentSecondFactorAlertForContext>(
            "presentSecondFactorAlertForContext:withError:title:message:completion:", {context()}),
        qpc::method<&C::presentServerProvidedUIForContext>(
            "presentServerProvidedUIForContext:URLRequest:delegate:completion:", {context(), request(), loadDelegate()},
            {response(), kPlist, kAny}),
        qpc::method<&C::dismissServerProvidedUIForContext>("dismissServerProvidedUIForContext:completion:", {context()}),
        qpc::method<&C::shouldContinueWithAuthenticationResults>(
            "shouldContinueWithAuthenticationResults:error:forContextID:completion:", {kPlist}, {kAny, kPlist})));
    return *i;
}

}  // namespace kestros::account
