#include "QRM/Modules/Subscriber/SubscriberDefinitions.h"

#include <cstring>
#include <sstream>

namespace subscriber {
namespace {

constexpr const char* kSimStateNames[] = {
    "kSimStateUnknown", "kSimStateNoSim", "kSimStateDetected", "kSimStateLocked",
    "kSimStateAutoUnlock", "kSimStateBlocked", "kSimStateReady", "kSimStatePermanentlyBlocked",
    "kSimStateDead", "kSimStateInsertedBlank",
};
constexpr const char* kSimCardNames[] = {"kSimCardGw", "kSimCard1x", "kSimCardNp"};
constexpr const char* kSimAuthTypeNames[] = {"kEAP_SIM", "kEAP_AKA", "kIMS_AKA", "kIMS_GBA_BS", "kIMS_GBA_NAF"};
// By SimAuthParameter value; the numbering is not alphabetical.
constexpr const char* kSimAuthParameterKeys[] = {
    "kFNKSimSupportUICCAuthenticationRandKey",  "kFNKSimSupportUICCAuthenticationAutnKey",
    "kFNKSimSupportUICCAuthenticationNafIdKey", "kFNKSimSupportUICCAuthenticationSresKey",
    "kFNKSimSupportUICCAuthenticationKcKey",    "kFNKSimSupportUICCAuthenticationResKey",
    "kFNKSimSupportUICCAuthenticationCkKey",    "kFNKSimSupportUICCAuthenticationIkKey",
    "kFNKSimSupportUICCAuthenticationKsExtNafKey", "kFNKSimSupportUICCAuthenticationAutsKey",
};

template <size_t N>
const char* nameAt(const char* const (&table)[N], int64_t value) {
    if (value < 0 || value >= static_cast<int64_t>(N)) return "???";
    return table[value];
}

}  // namespace

const char* getSimStateName(SimState state) { return nameAt(kSimStateNames, state); }
const char* getSimCardName(SimCard card) { return nameAt(kSimCardNames, card); }
const char* getSimAuthTypeName(SimAuthType type) { return nameAt(kSimAuthTypeNames, type); }

SimState simStateFromValue(int64_t value) {
    if (value < kSimStateUnknown || value > kSimStateInsertedBlank) return kSimStateUnknown;
    return static_cast<SimState>(value);
}

bool isSimPresent(SimState state) {
    switch (state) {
    case kSimStateDetected:
    case kSimStateLocked:
    case kSimStateAutoUnlock:
    case kSimStateBlocked:
    case kSimStateReady:
    case kSimStatePermanentlyBlocked:
    case kSimStateDead: return true;
    default: return false;
    }
}

bool isSimAbsent(SimState state) { return state == kSimStateNoSim || state == kSimStateInsertedBlank; }

bool isSimReady(SimState state) { return state == kSimStateReady; }

bool isSimStateSettled(SimState state) {
    switch (state) {
    case kSimStateNoSim:
    case kSimStateLocked:
    case kSimStateBlocked:
    case kSimStateReady:
    case kSimStatePermanentlyBlocked:
    case kSimStateDead:
    case kSimStateInsertedBlank: return true;
    default: return false;
    }
}

std::optional<SimAuthType> parseSimAuthType(const kestros::plist::Value* value) {
    if (!value || !value->isString()) return std::nullopt;
    const std::string& s = value->stringValue();
    if (s == kSimAuthTypeEapAka) return kEAP_AKA;
    if (s == kSimAuthTypeEapSim) return kEAP_SIM;
    return std::nullopt;
}

std::optional<SimAuthParameter> parseSimAuthParameter(const kestros::plist::Value* value) {
    if (!value || !value->isString()) return std::nullopt;
    const std::string& s = value->stringValue();
    for (int32_t i = 0; i < static_cast<int32_t>(std::size(kSimAuthParameterKeys)); ++i) {
        if (s == kSimAuthParameterKeys[i]) return static_cast<SimAuthParameter>(i);
    }
    return std::nullopt;
}

const char* getSimAuthParameterKey(SimAuthParameter parameter) {
    if (parameter < 0 || parameter >= static_cast<int32_t>(std::size(kSimAuthParameterKeys))) return nullptr;
    return kSimAuthParameterKeys[parameter];
}

std::ostream& operator<<(std::ostream& out, SubscriberIDInfo info) {
    static constexpr const char* kNames[] = {"Unknown", "Untrusted", "Available", "Change"};
    if (info < 0 || info > kSubscriberIDChange) return out << "????";
    return out << kNames[info];
}

std::ostream& operator<<(std::ostream& out, const t_ims_info& info) {
    out << "t_ims_info(" << info.impi;
    for (const auto& id : info.impu) out << ", " << id;
    return out << ", " << info.domain << ")";
}

std::string printImsInfo(const t_ims_info& info) {
    std::ostringstream s;
    s << info;
    return s.str();
}

std::string printImsInfoRedacted(const t_ims_info& info) {
    auto mark = [](const std::string& s) { return s.empty() ? "<empty>" : "<redacted>"; };
    std::ostringstream s;
    s << "t_ims_info(impi " << mark(info.impi) << ", " << info.impu.size() << " impu, domain "
      << mark(info.domain) << ")";
    return s.str();
}

}  // namespace subscriber
