#pragma once
// The secure element session's operations and callbacks on the hardware manager's service. Each
// operation names the session by its identifier first and answers once through the reply given
// last. The session's only callback, its start, is the one every session kind shares
// ("callback:didStartSession:"), so its callbacks add no method of their own.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/OptionalCodecs.h"
#include "tapnard/QPC/Objects/NFApplet.h"

namespace tapnard {

// Raw APDUs, scripts, signing and deleting every applet are for administration clients only.
inline constexpr char kNFSecureElementAdminEntitlement[] = "com.quillon.tapnard.se-admin";

class NFSecureElementSessionInterface {
public:
    using SEBytes = kestros::plist::Bytes;
    using SEApplets = std::vector<std::shared_ptr<NFApplet>>;
    using SEError = std::optional<kestros::Error>;
    using SEValueReply = std::function<void(std::optional<kestros::plist::Value>, SEError)>;
    using SEDataReply = std::function<void(std::optional<SEBytes>, SEError)>;
    using SEAppletsReply = std::function<void(std::optional<SEApplets>, SEError)>;
    using SEErrorReply = std::function<void(SEError)>;
    using SEScriptReply = std::function<void(std::optional<kestros::plist::Value>, uint32_t, SEError)>;

    virtual ~NFSecureElementSessionInterface() = default;

    virtual void stateInformation(uint64_t session, SEValueReply reply) = 0;
    virtual void signChallenge(uint64_t session, std::optional<SEBytes> challenge, SEDataReply reply) = 0;
    virtual void getApplets(uint64_t session, SEAppletsReply reply) = 0;
    virtual void deleteApplets(uint64_t session, SEApplets applets, SEAppletsReply reply) = 0;
    virtual void deleteAllApplets(uint64_t session, SEAppletsReply reply) = 0;
    // 1 root security domain, 2 controlling authority security domain, 3 registry.
    virtual void dumpDomain(uint64_t session, uint8_t domain, SEValueReply reply) = 0;
    virtual void restrictedModeLog(uint64_t session, SEDataReply reply) = 0;
    virtual void didExitRestrictedMode(uint64_t session, SEErrorReply reply) = 0;
    virtual void transceive(uint64_t session, SEBytes command, SEDataReply reply) = 0;
    virtual void execRemoteAdminScript(uint64_t session, kestros::plist::Value script, SEScriptReply reply) = 0;
    virtual void getOSUpdateLog(uint64_t session, SEValueReply reply) = 0;
    virtual void validateSEPairing(uint64_t session, SEErrorReply reply) = 0;
};

class NFSecureElementSessionCallbacks {
public:
    virtual ~NFSecureElementSessionCallbacks() = default;
};

template <class P>
void addNFSecureElementSessionMethods(kestros::qpc::Interface<P>& i) {
    namespace q = kestros::qpc;
    using S = NFSecureElementSessionInterface;
    const q::AllowedClasses number{"NSNumber"};
    const q::AllowedClasses error{"NSError"};
    const q::AllowedClasses data{"NSData", "NSMutableData"};
    const q::AllowedClasses applets{"NSArray", "NSMutableArray", kNFAppletClassName};
    const q::AllowedClasses plain{"NSString", "NSMutableString", "NSNumber",  "NSDate",
                                  "NSData",   "NSMutableData",   "NSArray",   "NSMutableArray",
                                  "NSDictionary", "NSMutableDictionary"};
    q::AllowedClasses dump = plain;
    dump.insert(kNFAppletClassName);
    // A dictionary argument may hold property-list values, as the state report, a script and its
    // result do.
    const q::AllowedClasses dictionary = plain;
    q::addMethods<P>(i,
        q::method<&S::stateInformation>("stateInformation:", {number}, {dictionary, error}),
        q::method<&S::signChallenge>("signChallenge:callback:", {number, data}, {data, error}),
        q::method<&S::getApplets>("getApplets:", {number}, {applets, error}),
        q::method<&S::deleteApplets>("deleteApplets:callback:", {number, applets}, {applets, error}),
        q::method<&S::deleteAllApplets>("deleteAllApplets:", {number}, {applets, error}),
        q::method<&S::dumpDomain>("dumpDomain:callback:", {number, number}, {dump, error}),
        q::method<&S::restrictedModeLog>("restrictedModeLog:", {number}, {data, error}),
        q::method<&S::didExitRestrictedMode>("didExitRestrictedMode:", {number}, {error}),
        q::method<&S::transceive>("transceive:callback:", {number, data}, {data, error}),
        q::method<&S::execRemoteAdminScript>("execRemoteAdminScript:callback:", {number, dictionary},
                                             {dictionary, number, error}),
        q::method<&S::getOSUpdateLog>("getOSUpdateLog:", {number}, {plain, error}),
        q::method<&S::validateSEPairing>("validateSEPairing:", {number}, {error}));
}

template <class C>
void addNFSecureElementSessionCallbackMethods(kestros::qpc::Interface<C>&) {}

}  // namespace tapnard
