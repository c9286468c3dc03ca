#pragma once

// The two object interfaces of the account authentication service: the one the daemon exports on
// every client connection, and the one each client exports back so that the daemon can ask it to
// present sign-in UI and whether to go on with a verified sign-in. Every completion is called once.
//
// Absent values travel as null (std::optional / empty pointers); results dictionaries are property
// lists (null when there are none); errors are error objects (see kestros/qpc/OptionalCodecs.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/OptionalCodecs.h"

namespace kestros::account {

// Defined by the account framework beside this file; archived on the wire.
class VRLQuillonIDAuthenticationContext;
class VRLQuillonIDServerResourceLoadDelegate;
class VRLURLRequest;
class VRLHTTPURLResponse;

// The name of the daemon's service. A setting of the launch configuration in effect; the daemon's
// job description registers the same name.
inline constexpr const char* VRLQuillonIDAuthenticationMachService = "com.quillon.verilo.quillonid.authentication";

using VRLContextPtr = std::shared_ptr<VRLQuillonIDAuthenticationContext>;
using VRLLoadDelegatePtr = std::shared_ptr<VRLQuillonIDServerResourceLoadDelegate>;
using VRLURLRequestPtr = std::shared_ptr<VRLURLRequest>;
using VRLHTTPURLResponsePtr = std::shared_ptr<VRLHTTPURLResponse>;
using VRLErrorOpt = std::optional<Error>;

using VRLResultsCompletion = std::function<void(plist::Value results, VRLErrorOpt error)>;
using VRLBoolCompletion = std::function<void(bool success, VRLErrorOpt error)>;

// What the daemon offers. Access levels per operation are the daemon's business; a client without
// the right one gets -7026.
class VRLQuillonIDAuthenticationDaemonProtocol {
public:
    virtual ~VRLQuillonIDAuthenticationDaemonProtocol() = default;

    virtual void authenticateWithContext(VRLContextPtr context, VRLResultsCompletion completion) = 0;
    virtual void checkSecurityUpgradeEligibilityForQuillonID(std::string quillonID, VRLBoolCompletion completion) = 0;
    virtual void generateLoginCodeWithCompletion(std::function<void(std::optional<int64_t> code, VRLErrorOpt error)> completion) = 0;
    virtual void validateLoginCode(uint32_t code, std::string quillonID, VRLBoolCompletion completion) = 0;
    virtual void updateStateWithExternalAuthenticationResponse(VRLHTTPURLResponsePtr response, std::string quillonID,
                                                               VRLBoolCompletion completion) = 0;
    virtual void getServerUILoadDelegateForAltDSID(
        std::string altDSID, std::function<void(VRLLoadDelegatePtr delegate, VRLErrorOpt error)> completion) = 0;
    virtual void setQuillonIDWithAltDSID(std::string altDSID, bool inUse, int32_t service, VRLBoolCompletion completion) = 0;
    virtual void setQuillonIDWithDSID(int64_t dsid, bool inUse, int32_t service, VRLBoolCompletion completion) = 0;
    virtual void setConfigurationInfo(plist::Value info, std::string identifier, std::string altDSID,
                                      VRLBoolCompletion completion) = 0;
    virtual void checkInWithAuthenticationServerForQuillonID(std::string quillonID, VRLBoolCompletion completion) = 0;
    virtual void reportSignOutForQuillonID(std::string quillonID, int32_t service, VRLBoolCompletion completion) = 0;
    virtual void reportSignOutForAllQuillonIDsWithCompletion(VRLBoolCompletion completion) = 0;
};

// Answer of the basic sign-in prompt and of the sign-in alert: account name, password,
// additional entries for the results (a dictionary or null), error.
using VRLLoginUICompletion = std::function<void(std::optional<std::string> username, std::optional<std::string> password,
                                                plist::Value additionalData, VRLErrorOpt error)>;
// Answer of the second-factor prompt and alert: the code as a number, error.
using VRLSecondFactorCompletion = std::function<void(std::optional<int64_t> code, VRLErrorOpt error)>;
// Outcome of a server-provided page: the server's response, the results the page gave, error.
using VRLServerUICompletion =
    std::function<void(VRLHTTPURLResponsePtr response, plist::Value results, VRLErrorOpt error)>;

// What every client exports back to the daemon.
class VRLQuillonIDAuthenticationClientProtocol {
public:
    virtual ~VRLQuillonIDAuthenticationClientProtocol() = default;

    virtual void presentKeepUsingUIForContext(VRLContextPtr context, std::string quillonID, VRLBoolCompletion completion) = 0;
    virtual void dismissKeepUsingUIForContext(VRLContextPtr context, VRLBoolCompletion completion) = 0;
    virtual void presentBasicLoginUIForContext(VRLContextPtr context, VRLLoginUICompletion completion) = 0;
    virtual void dismissBasicLoginUIForContext(VRLContextPtr context, VRLBoolCompletion completion) = 0;
    virtual void presentLoginAlertForContext(VRLContextPtr context, VRLErrorOpt error, std::optional<std::string> title,
                                             std::optional<std::string> message, VRLLoginUICompletion completion) = 0;
    virtual void presentSecondFactorUIForContext(VRLContextPtr context, VRLSecondFactorCompletion completion) = 0;
    virtual void dismissSecondFactorUIForContext(VRLContextPtr context, VRLBoolCompletion completion) = 0;
    virtual void presentSecondFactorAlertForContext(VRLContextPtr context, VRLErrorOpt error,
                                                    std::optional<std::string> title, std::optional<std::string> message,
                                                    VRLSecondFactorCompletion completion) = 0;
    virtual void presentServerProvidedUIForContext(VRLContextPtr context, VRLURLRequestPtr request,
                                                   VRLLoadDelegatePtr delegate, VRLServerUICompletion completion) = 0;
    virtual void dismissServerProvidedUIForContext(VRLContextPtr context, VRLBoolCompletion completion) = 0;
    // The client's say on a verified (or failed) sign-in: go on or stop, and the results it wants
    // returned in place of the daemon's.
    virtual void shouldContinueWithAuthenticationResults(plist::Value results, VRLErrorOpt error, std::string contextID,
                                                         std::function<void(bool shouldContinue, plist::Value results)> completion) = 0;
};

std::shared_ptr<const qpc::Interface<VRLQuillonIDAuthenticationDaemonProtocol>> VRLQuillonIDAuthenticationDaemonInterface();
std::shared_ptr<const qpc::Interface<VRLQuillonIDAuthenticationClientProtocol>> VRLQuillonIDAuthenticationClientInterface();

}  // namespace kestros::account
