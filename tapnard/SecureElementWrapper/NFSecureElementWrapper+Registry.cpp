// The contactless registry: reading its applications, making them selectable or not, marking them
// for deletion. The registry's answers are outside input: every length and tag is checked by the
// TLV reader and anything unexpected is logged and passed over.
#include <algorithm>
#include <array>

#include "kestros/nfc/NFData.h"
#include "kestros/nfc/NFMTXLogger.h"
#include "tapnard/HardwareManager/NFLog.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"

namespace tapnard {

using kestros::nfc::NF_asHexString;
using kestros::nfc::NFTLV;
using kestros::plist::Array;
using kestros::plist::Dictionary;
using kestros::plist::Value;
using Bytes = kestros::plist::Bytes;

namespace {
constexpr const char* kClassName = "NFSecureElementWrapper";
// The flows log only failures, at the error level of their unit; the registry commands, the
// registry read among them, log at the levels they name.
constexpr auto kFlowUnit = NFLogUnit::SecureElementRegistryApplications;
constexpr auto kCommandUnit = NFLogUnit::SecureElementRegistryCommands;

// All applications, with the tags a client's applet record is made of.
const Bytes kClientCriteria = {0x4F, 0x00, 0x5C, 0x07, 0x4F, 0x9F, 0x70, 0xA6, 0x87, 0xA2, 0xA3};
// All applications, with whatever the registry reports by default.
const Bytes kAllApplicationsCriteria = {0x4F, 0x00};

// The payment directory, the registry's test applet and two system applets: never a client's.
const std::array<Bytes, 4> kHiddenAids = {
    Bytes{0x32, 0x50, 0x41, 0x59, 0x2E, 0x53, 0x59, 0x53, 0x2E, 0x44, 0x44, 0x46, 0x30, 0x31},
    Bytes{0xD2, 0x76, 0x00, 0x00, 0x85, 0x54, 0x65, 0x73, 0x74, 0x01, 0x01, 0x01},
    Bytes{0xA0, 0x00, 0x00, 0x00, 0x98, 0x08, 0x40},
    Bytes{0xA0, 0x00, 0x00, 0x00, 0x04, 0x22, 0x03},
};

constexpr uint32_t kStatusMoreData = 0x6310;
constexpr uint32_t kStatusNotFound = 0x6A82;

Bytes aidTLV(std::optional<std::span<const uint8_t>> aid) {
    return NFTLV::TLVWithTagValue(0x4F, aid ? Bytes(aid->begin(), aid->end()) : Bytes{}).asData();
}

// An AID whose command would not fit one frame; logged.
bool anyAidTooLong(const NFSecureElementWrapper* self, const std::vector<Bytes>& aids, const char* method) {
    for (const Bytes& aid : aids) {
        if (aidTLV(aid).size() > NFSecureElementWrapper::kMaxCommandDataLength) {
            NFLogMethod(kFlowUnit, 3, self, false, kClassName, method, __LINE__, "AID too long: {} bytes", aid.size());
            return true;
        }
    }
    return false;
}

Value hexArray(const std::vector<NFTLV>& tlvs) {
    Array out;
    for (const NFTLV& tlv : tlvs) out.append(NF_asHexString(tlv.value()));
    return out;
}
}  // namespace

uint32_t NFSecureElementWrapper::selectCRS() {
    auto response = selectByName(kNFCRSAid);
    uint32_t status = response ? response->status() : 0;
    if (status == kNFResponseStatusSuccess) return NFSecureElementResultSuccess;
    NF_LOG_INSTANCE(kFlowUnit, 3, kClassName, "Failed to select CRS: 0x{:04x}", status);
    return status == kNFResponseStatusRestrictedMode ? NFSecureElementResultRestrictedMode
                                                     : NFSecureElementResultCommandError;
}

uint32_t NFSecureElementWrapper::getApplications(NFAppletList* out) {
    if (uint32_t code = selectCRS()) return code;
    auto applets = crs_getApplicationsWithSearchCriteria(std::span<const uint8_t>(kClientCriteria));
    if (!applets) {
        NF_LOG_INSTANCE(kFlowUnit, 3, kClassName, "Failed to get applications");
        return NFSecureElementResultCommandError;
    }
    NFAppletList visible;
    uint32_t personalized = 0;
    for (const auto& applet : *applets) {
        const auto& aid = applet->identifierAsData();
        if (aid && std::find(kHiddenAids.begin(), kHiddenAids.end(), *aid) != kHiddenAids.end()) continue;
        if (applet->lifecycleState() == NFAppletLifecycleStateTerminated) continue;
        if (applet->isContainer() || applet->isProxy()) continue;
        visible.push_back(applet);
        if (applet->lifecycleState() == NFAppletLifecycleStatePersonalized) ++personalized;
    }
    kestros::nfc::NFMTXLogger::sharedMTXLogger().updateStats(Value::dictionary({{"totalCardsAvailable", personalized}}),
                                                            true);
    if (out) *out = visible;
    setCachedApplets(std::move(visible));
    return NFSecureElementResultSuccess;
}

uint32_t NFSecureElementWrapper::setApplications(const std::vector<Bytes>& aids, bool selectable,
                                                 uint8_t groupActivationStyle) {
    if (anyAidTooLong(this, aids, __func__)) return NFSecureElementResultInvalidParameter;
    if (uint32_t code = selectCRS()) return code;
    for (const Bytes& aid : aids) {
        if (!crs_setApplication(aid, selectable, groupActivationStyle)) {
            NF_LOG_INSTANCE(kFlowUnit, 3, kClassName, "Failed to {} application: {}", selectable ? "enable" : "disable",
                            NF_asHexString(aid));
            return NFSecureElementResultCommandError;
        }
        for (const auto& applet : cachedApplets())
            if (applet->identifierAsData() == aid) applet->_setIsActive(selectable);
    }
    return NFSecureElementResultSuccess;
}

uint32_t NFSecureElementWrapper::markApplicationsForDelete(const std::vector<Bytes>& aids) {
    if (anyAidTooLong(this, aids, __func__)) return NFSecureElementResultInvalidParameter;
    if (uint32_t code = selectCRS()) return code;
    uint32_t result = NFSecureElementResultSuccess;
    for (const Bytes& aid : aids) {
        if (!crs_markApplicationForDelete(std::span<const uint8_t>(aid))) {
            NF_LOG_INSTANCE(kFlowUnit, 3, kClassName, "Failed to mark application for delete: {}", NF_asHexString(aid));
            result = NFSecureElementResultCommandError;
        }
    }
    // Whatever was marked is gone from the registry's view; the next listing reads it afresh.
    setCachedApplets(std::nullopt);
    return result;
}

std::optional<NFResponseAPDU> NFSecureElementWrapper::crs_getStatus(std::span<const uint8_t> criteria,
                                                                    bool firstRequest) {
    return sendCommandWithClass(0x80, 0xF2, 0x40, firstRequest ? 0x00 : 0x01, criteria);
}

std::optional<NFAppletList> NFSecureElementWrapper::crs_getApplicationsWithSearchCriteria(
    std::optional<std::span<const uint8_t>> criteria) {
    NF_LOG_INSTANCE(kCommandUnit, 6, kClassName, "");
    std::span<const uint8_t> used = criteria ? *criteria : std::span<const uint8_t>(kAllApplicationsCriteria);
    // The answers are parsed once, together: an application may be split across two rounds.
    Bytes gathered;
    auto response = crs_getStatus(used, true);
    for (int round = 1;; ++round) {
        if (!response) {
            NF_LOG_INSTANCE(kCommandUnit, 3, kClassName, "Command failed");
            return std::nullopt;
        }
        Bytes body = response->response();
        gathered.insert(gathered.end(), body.begin(), body.end());
        if (response->status() == kNFResponseStatusSuccess) break;
        if (response->status() != kStatusMoreData) {
            NF_LOG_INSTANCE(kCommandUnit, 3, kClassName, "Returned error: 0x{:04x}", response->status());
            return std::nullopt;
        }
        // A registry that never ends its answer would hold the secure element and grow the buffer
        // without bound.
        if (round >= kMaxRegistryRounds) {
            NF_LOG_INSTANCE(kCommandUnit, 3, kClassName, "Registry answer not complete after {} rounds", round);
            return std::nullopt;
        }
        response = crs_getStatus(used, false);
    }
    NFAppletList applets;
    for (const NFTLV& tlv : NFTLV::TLVsWithData(gathered)) {
        if (auto some = crs_applicationsFromTLV(tlv)) applets.insert(applets.end(), some->begin(), some->end());
    }
    return applets;
}

std::optional<NFAppletList> NFSecureElementWrapper::crs_applicationsFromTLV(const NFTLV& tlv) {
    if (tlv.tag() != 0x61) {
        NF_LOG_INSTANCE(kCommandUnit, 3, kClassName, "Unexpected tag: 0x{:x}", tlv.tag());
        return std::nullopt;
    }
    NFAppletList applets;
    Dictionary working;
    bool open = false;
    for (const NFTLV& child : tlv.children()) {
        switch (child.tag()) {
        case 0x4F:
            if (open) {
                applets.push_back(NFApplet::initWithDictionary(working));
                working = Dictionary();
            }
            working.set(NFApplet::kIdentifierKey, NF_asHexString(child.value()));
            open = true;
            break;
        case 0x9F70:
            if (child.value().size() != 2) {
                NF_LOG_INSTANCE(kCommandUnit, 3, kClassName, "Invalid value: {}", NF_asHexString(child.value()));
                break;
            }
            working.set(NFApplet::kLifecycleStateKey, child.value()[0]);
            working.set(NFApplet::kActivationStateKey, child.value()[1]);
            break;
        case 0xA2:
            if (auto head = child.childWithTag(0x4F)) working.set(NFApplet::kGroupHeadKey, NF_asHexString(head->value()));
            break;
        case 0xA3: working.set(NFApplet::kGroupMembersKey, hexArray(child.childrenWithTag(0x4F))); break;
        case 0xA4: working.set(NFApplet::kReferencedAppsKey, hexArray(child.childrenWithTag(0x4F))); break;
        case 0xA6: {
            working.set(NFApplet::kDiscretionaryKey, Value::data(child.value()));
            auto flags = NFTLV::TLVWithTagFromData(0xFE, child.value());
            if (!flags) break;
            for (const NFTLV& entry : flags->childrenWithTag(0xDF40)) {
                if (entry.value().size() != 2) continue;
                uint8_t bits = entry.value()[1];
                working.set(NFApplet::kAuthTransientSupportKey, uint8_t(bits & 0x01));
                working.set(NFApplet::kContainerInstanceKey, uint8_t((bits >> 2) & 0x01));
                working.set(NFApplet::kProxyInstanceKey, uint8_t((bits >> 3) & 0x01));
                working.set(NFApplet::kGroupActivationStyleKey, uint8_t((bits >> 4) & 0x03));
            }
            break;
        }
        case 0x84: working.set(NFApplet::kModuleIdentifierKey, NF_asHexString(child.value())); break;
        case 0xC4: working.set(NFApplet::kPackageIdentifierKey, NF_asHexString(child.value())); break;
        case 0x87: working.set(NFApplet::kFamilyKey, child.valueAsUnsignedLong()); break;
        default: break;
        }
    }
    if (open) applets.push_back(NFApplet::initWithDictionary(working));
    return applets;
}

bool NFSecureElementWrapper::crs_setApplication(std::span<const uint8_t> aid, bool isSelectable,
                                                uint8_t groupActivationStyle) {
    NF_LOG_INSTANCE(kCommandUnit, 6, kClassName, "AID={} isSelectable={} groupType={}", NF_asHexString(aid),
                    int(isSelectable), groupActivationStyle);
    // P2 by style: selectable, not selectable.
    static constexpr uint8_t kP2[3][2] = {{0x01, 0x00}, {0x8B, 0x89}, {0x87, 0x85}};
    if (groupActivationStyle > 2) {
        NF_LOG_INSTANCE(kCommandUnit, 3, kClassName, "Invalid activation style: {}", groupActivationStyle);
        return false;
    }
    uint8_t p2 = kP2[groupActivationStyle][isSelectable ? 0 : 1];
    auto response = sendCommandWithClass(0x80, 0xF0, 0x01, p2, std::span<const uint8_t>(aidTLV(aid)));
    if (!response) {
        NF_LOG_INSTANCE(kCommandUnit, 3, kClassName, "Command failed");
        return false;
    }
    if (response->status() == kNFResponseStatusSuccess) return true;
    NF_LOG_INSTANCE(kCommandUnit, 3, kClassName, "Returned error: 0x{:04x}", response->status());
    return false;
}

bool NFSecureElementWrapper::crs_markApplicationForDelete(std::optional<std::span<const uint8_t>> aid) {
    NF_LOG_INSTANCE(kCommandUnit, 5, kClassName, "AID={}", aid ? NF_asHexString(*aid) : std::string("(null)"));
    Bytes data = aidTLV(aid);
    auto response = sendCommandWithClass(0x80, 0xF6, 0x00, 0x00, std::span<const uint8_t>(data));
    if (!response) {
        NF_LOG_INSTANCE(kCommandUnit, 3, kClassName, "Command failed");
        return false;
    }
    if (response->status() == kNFResponseStatusSuccess) return true;
    // Without an AID the registry's "nothing found" means there was nothing left to mark.
    if (!aid && response->status() == kStatusNotFound) return true;
    NF_LOG_INSTANCE(kCommandUnit, 3, kClassName, "Returned error: 0x{:04x}", response->status());
    return false;
}

}  // namespace tapnard
