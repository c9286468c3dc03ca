#pragma once
// The small value types of the subscriber domain that many telephony components share: SIM
// state and its tests, card kind, authentication type and the UICC authentication items with
// their client keys, the availability of the subscriber identity, and the IMS identity record.
// Plain data and pure functions; no state, no threads.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace subscriber {

enum SimState : int32_t {
    kSimStateUnknown = 0,
    kSimStateNoSim = 1,
    kSimStateDetected = 2,
    kSimStateLocked = 3,
    kSimStateAutoUnlock = 4,
    kSimStateBlocked = 5,
    kSimStateReady = 6,
    kSimStatePermanentlyBlocked = 7,
    kSimStateDead = 8,
    kSimStateInsertedBlank = 9,
};

enum SimCard : int32_t {
    kSimCardGw = 0,
    kSimCard1x = 1,
    kSimCardNp = 2,
};

enum SimAuthType : int32_t {
    kEAP_SIM = 0,
    kEAP_AKA = 1,
    kIMS_AKA = 2,
    kIMS_GBA_BS = 3,
    kIMS_GBA_NAF = 4,
};

enum SimAuthParameter : int32_t {
    kSimAuthRand = 0,
    kSimAuthAutn = 1,
    kSimAuthNafId = 2,
    kSimAuthSres = 3,
    kSimAuthKc = 4,
    kSimAuthRes = 5,
    kSimAuthCk = 6,
    kSimAuthIk = 7,
    kSimAuthKsExtNaf = 8,
    kSimAuthAuts = 9,
};

enum SubscriberIDInfo : int32_t {
    kSubscriberIDUnknown = 0,
    kSubscriberIDUntrusted = 1,
    kSubscriberIDAvailable = 2,
    kSubscriberIDChange = 3,
};

inline constexpr const char* kSimAuthTypeKey = "kFNKSimSupportUICCAuthenticationTypeKey";
inline constexpr const char* kSimAuthTypeEapAka = "kFNKSimSupportUICCAuthenticationTypeEAPAKA";
inline constexpr const char* kSimAuthTypeEapSim = "kFNKSimSupportUICCAuthenticationTypeEAPSIM";

// The subscriber's IMS identities. Shared by pointer between its producer and its users.
struct t_ims_info {
    std::string impi{};
    std::vector<std::string> impu{};
    std::string domain{};
    // The ISIM's P-CSCF addresses, when its identities are the ones used.
    std::vector<std::string> pcscf{};
};

// Constant names; "???" outside the range.
const char* getSimStateName(SimState state);
const char* getSimCardName(SimCard card);
const char* getSimAuthTypeName(SimAuthType type);

// A SIM state number from outside (a property value, a peer's message). Anything outside 0..9
// is kSimStateUnknown: a bad value must never stop the daemon.
SimState simStateFromValue(int64_t value);

// Out-of-range states (possible only through a cast) answer as kSimStateUnknown would.
bool isSimPresent(SimState state);
bool isSimAbsent(SimState state);
bool isSimReady(SimState state);
bool isSimStateSettled(SimState state);

std::optional<SimAuthType> parseSimAuthType(const kestros::plist::Value* value);
std::optional<SimAuthParameter> parseSimAuthParameter(const kestros::plist::Value* value);
// Null above 9.
const char* getSimAuthParameterKey(SimAuthParameter parameter);

std::ostream& operator<<(std::ostream& out, SubscriberIDInfo info);

// The full identity text, for the places that must hand it on (never for logs).
std::ostream& operator<<(std::ostream& out, const t_ims_info& info);
std::string printImsInfo(const t_ims_info& info);
// The form event logs and dumps use: the shape of the record without the identities.
std::string printImsInfoRedacted(const t_ims_info& info);

}  // namespace subscriber
