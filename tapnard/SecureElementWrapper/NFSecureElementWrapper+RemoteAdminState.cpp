// The state report for remote administration: identity, counters, key versions, memory, the
// applets with their security domains and an authenticated platform report. One unreadable item
// is logged and left out; only a report with nothing in it is an error.
#include <algorithm>
#include <array>

#include "kestros/base/Strings.h"
#include "kestros/nfc/NFData.h"
#include "kestros/security/Digest.h"
#include "tapnard/HardwareManager/NFLog.h"
#include "tapnard/QPC/Objects/NFHardwareSecureElementInfo.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"

namespace tapnard {

using kestros::nfc::NF_asHexString;
using kestros::nfc::NF_dataWithHexString;
using kestros::nfc::NFTLV;
using kestros::plist::Array;
using kestros::plist::Dictionary;
using kestros::plist::Value;
using Bytes = kestros::plist::Bytes;

namespace {
constexpr const char* kClassName = "NFSecureElementWrapper";
constexpr auto kUnit = NFLogUnit::SecureElementRemoteAdminState;

constexpr const char* kRestrictedModeKey = "restrictedMode";

// OS versions by their sequence counter: from 0x05A0 the registry takes explicit search
// criteria; 0x058E reports wrong package and module identifiers for a few applets.
constexpr uint32_t kFirstOSWithStateCriteria = 0x05A0;
constexpr uint32_t kOSWithFixedModules = 0x058E;

const Bytes kStateCriteria = {0x4F, 0x00, 0x5C, 0x0C, 0x4F, 0x9F, 0x70, 0x80,
                              0x81, 0x87, 0xA2, 0xA3, 0xA4, 0xA6, 0xC4, 0x84};

// The registry's test applet: not among what is administered.
const Bytes kUnreportedAid = {0xD2, 0x76, 0x00, 0x00, 0x85, 0x54, 0x65, 0x73, 0x74, 0x01, 0x01, 0x01};
// The payment directory and two system applets: no security domain of their own to report.
const std::array<Bytes, 3> kAidsWithoutDomain = {
    Bytes{0x32, 0x50, 0x41, 0x59, 0x2E, 0x53, 0x59, 0x53, 0x2E, 0x44, 0x44, 0x46, 0x30, 0x31},
    Bytes{0xA0, 0x00, 0x00, 0x00, 0x98, 0x08, 0x40},
    Bytes{0xA0, 0x00, 0x00, 0x00, 0x04, 0x22, 0x03},
};

constexpr const char* kFixedPackageAid = "A00000039654530000000100060A00";
const Bytes kContainerAid = {0x44, 0x50, 0x41, 0x53, 0x43, 0x4F, 0x4E, 0x54, 0x41, 0x49, 0x4E, 0x45, 0x52};
const std::array<Bytes, 2> kPaymentAids = {
    Bytes{0xA0, 0x00, 0x00, 0x03, 0x24, 0x10, 0x10},
    Bytes{0xA0, 0x00, 0x00, 0x01, 0x52, 0x40, 0x10},
};
const Bytes kInstancePrefix = {0xA0, 0x00, 0x00, 0x01, 0x52, 0x30, 0x10, 0x01, 0x00, 0x00, 0x00};

// The module a 0x058E secure element should have reported, when the applet is one of those.
const char* fixedModuleAid(const Bytes& aid) {
    if (aid == kContainerAid) return "A0000003965453000000010006010002";
    if (std::find(kPaymentAids.begin(), kPaymentAids.end(), aid) != kPaymentAids.end())
        return "A0000003965453000000010006010001";
    if (aid.size() >= kInstancePrefix.size() && std::equal(kInstancePrefix.begin(), kInstancePrefix.end(), aid.begin()))
        return "A0000003965453000000010006010000";
    return nullptr;
}

std::optional<std::string> utf8(const Bytes& bytes) {
    std::string text(bytes.begin(), bytes.end());
    if (!kestros::strings::isValidUtf8(text)) return std::nullopt;
    return text;
}

void merge(Dictionary& into, const std::optional<Value>& part) {
    if (!part) return;
    for (const auto& [key, value] : part->entries()) into.set(key, value);
}

Value stringArray(const std::vector<std::string>& strings) {
    Array out;
    for (const auto& s : strings) out.append(s);
    return out;
}

std::optional<uint32_t> amStatusForMigrationState(uint32_t state) {
    static constexpr uint32_t kStatus[] = {0x5A5A, 0x8787, 0x9B9B, 0xB9B9, 0xA574, 0x3333};
    if (state < 1 || state > 6) return std::nullopt;
    return kStatus[state - 1];
}
}  // namespace

uint32_t NFSecureElementWrapper::remoteAdminState(Value* out) {
    Dictionary info;
    if (auto seId = serialNumber()) info.set("seId", *seId);
    auto rsa = rsaCertificate();
    auto ecc = eccCertificate();
    if (rsa && ecc) info.set("casdCertificate", Value::dictionary({{"RSA", *rsa}, {"ECC", *ecc}}));
    merge(info, _getISDInfo());
    merge(info, _getCASDInfo());

    std::optional<Bytes> acLog;
    if (info.get(kRestrictedModeKey)) {
        if (select(kNFISDAid)) acLog = getACLog();
    } else {
        merge(info, _getCRSInfo());
        if (select(kNFISDAid)) {
            merge(info, _getKeyInfo());
            if (auto signedInfo = _getPlatformIDFromStateInfo(info.freeze())) info.set("CASDSignedInfo", *signedInfo);
        } else {
            NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to select ISD");
        }
        auto handleInfo = handle_ ? handle_->info() : nullptr;
        if (auto status = amStatusForMigrationState(handleInfo ? handleInfo->migrationState() : 0))
            info.set("amStatus", *status);
        else
            NF_LOG_INSTANCE(kUnit, 3, kClassName, "Unexpected AM status");
    }

    if (info.size() == 0) return NFSecureElementResultUnknownError;
    if (!info.get(kRestrictedModeKey)) {
        if (out) *out = info.freeze();
        return NFSecureElementResultSuccess;
    }
    // In restricted mode only what identifies the secure element and its access log go out.
    Dictionary restricted;
    restricted.set("kVersion", 1);
    if (const Value* seId = info.get("seId")) restricted.set("seId", *seId);
    if (const Value* counter = info.get("isdSequenceCounter")) restricted.set("isdSequenceCounter", *counter);
    restricted.set(kRestrictedModeKey, true);
    if (acLog) restricted.set("acLog", NF_asHexString(*acLog));
    if (out) *out = restricted.freeze();
    return NFSecureElementResultSuccess;
}

std::optional<Value> NFSecureElementWrapper::_getISDInfo() {
    if (!select(kNFISDAid)) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to select ISD");
        return std::nullopt;
    }
    Dictionary isd;
    if (auto counter = getData(0xC1))
        isd.set("isdSequenceCounter", NF_asHexString(*counter));
    else
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to get sequence counter");
    if (auto platform = getData(0xFE, 0xDF20)) {
        if (auto text = utf8(*platform))
            isd.set("kPlatformId", *text);
        else
            NF_LOG_INSTANCE(kUnit, 3, kClassName, "Fail to encode platform ID into string");
    } else {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to get platform ID");
    }
    auto update = getData(0xFE, 0xDF31);
    if (update && update->size() >= 2)
        isd.set("jsblSequenceCounter", NF_asHexString(std::span<const uint8_t>(update->data(), 2)));
    else
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to get update info");
    return isd.freeze();
}

std::optional<Value> NFSecureElementWrapper::_getKeyInfo() {
    auto keyInfo = getData(0xE0);
    if (!keyInfo) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to get key information template");
        return std::nullopt;
    }
    std::vector<NFTLV> entries = NFTLV::TLVsWithData(*keyInfo);
    if (entries.size() < 3 || entries.size() % 3 != 0) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Invalid key set");
        return std::nullopt;
    }
    // Each key set is three keys of one version.
    Array versions;
    for (size_t i = 0; i < entries.size(); i += 3) {
        bool wellFormed = true;
        for (size_t k = i; k < i + 3; ++k)
            wellFormed = wellFormed && entries[k].tag() == 0xC0 && entries[k].value().size() >= 2;
        if (!wellFormed) {
            NF_LOG_INSTANCE(kUnit, 3, kClassName, "Invalid data format");
            continue;
        }
        uint8_t version = entries[i].value()[1];
        if (entries[i + 1].value()[1] != version || entries[i + 2].value()[1] != version) {
            NF_LOG_INSTANCE(kUnit, 3, kClassName, "Inconsistent KVN in keyset");
            continue;
        }
        versions.append(version);
    }
    if (versions.size() == 0) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to get key information template");
        return std::nullopt;
    }
    return Value::dictionary({{"isdKeyVersionNumber", versions.freeze()}});
}

std::optional<Value> NFSecureElementWrapper::_getCASDInfo() {
    auto response = selectByName(kNFCASDAid);
    uint32_t status = response ? response->status() : 0;
    if (status == kNFResponseStatusRestrictedMode) return Value::dictionary({{kRestrictedModeKey, true}});
    if (status != kNFResponseStatusSuccess) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to select CASD: 0x{:04x}", status);
        return std::nullopt;
    }
    Dictionary casd;
    NFSecureElementMemory memory;
    if (getAvailableMemory(&memory)) {
        casd.set("availableMemory", Value::dictionary({{"persistentMemory", memory.persistentMemory},
                                                       {"clearOnResetMemory", memory.clearOnResetMemory},
                                                       {"clearOnDeselectMemory", memory.clearOnDeselectMemory},
                                                       {"availableIndicies", memory.availableIndicies}}));
    } else {
        NF_LOG_INSTANCE(kUnit, 4, kClassName, "Failed to get memory info");
    }
    return casd.freeze();
}

std::optional<Value> NFSecureElementWrapper::_getCRSInfo() {
    auto response = selectByName(kNFCRSAid);
    uint32_t status = response ? response->status() : 0;
    if (status != kNFResponseStatusSuccess) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to select CRS: 0x{:04x}", status);
        if (status == kNFResponseStatusRestrictedMode) return Value::dictionary({{kRestrictedModeKey, true}});
        return std::nullopt;
    }
    uint32_t osCounter = sequenceCounter();
    std::optional<std::span<const uint8_t>> criteria;
    if (osCounter >= kFirstOSWithStateCriteria) criteria = std::span<const uint8_t>(kStateCriteria);
    auto applets = crs_getApplicationsWithSearchCriteria(criteria);
    if (!applets) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to get applications");
        return std::nullopt;
    }

    Array containers;
    for (const auto& applet : *applets) {
        const Bytes aid = applet->identifierAsData().value_or(Bytes{});
        if (aid == kUnreportedAid) continue;
        Dictionary entry;
        if (applet->identifier()) entry.set("appletAid", *applet->identifier());
        entry.set("lifeCycleState", applet->lifecycleState());

        bool withDomain = std::find(kAidsWithoutDomain.begin(), kAidsWithoutDomain.end(), aid) == kAidsWithoutDomain.end();
        if (withDomain) {
            const Bytes discretionary = applet->discretionaryData().value_or(Bytes{});
            auto ssdTag = NFTLV::TLVWithTagFromData(0xCC, discretionary);
            if (!ssdTag) {
                NF_LOG_INSTANCE(kUnit, 4, kClassName, "Failed to get SSD ID {}: {}", NF_asHexString(aid),
                                NF_asHexString(discretionary));
            } else {
                const Bytes& ssd = ssdTag->value();
                const std::string ssdHex = NF_asHexString(ssd);
                entry.set("ssdAid", ssdHex);
                auto selected = selectByName(ssd);
                uint32_t ssdStatus = selected ? selected->status() : 0;
                if (ssdStatus != kNFResponseStatusSuccess) {
                    NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to select SSD {}: 0x{:04x}", ssdHex, ssdStatus);
                    if (ssdStatus == kNFResponseStatusRestrictedMode)
                        return Value::dictionary({{kRestrictedModeKey, true}});
                    containers.append(entry.freeze());
                    continue;
                }
                if (auto counter = getData(0xC1))
                    entry.set("ssdCounter", NF_asHexString(*counter));
                else
                    NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to get sequence counter: {}", ssdHex);
                if (auto obgk = getData(0xFE, 0xDF30))
                    entry.set("obgk", NF_asHexString(*obgk));
                else
                    NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to get OBGK: {}", ssdHex);
                if (auto certificate = getData(0x7F21)) {
                    if (auto serial = NFTLV::TLVWithTagFromData(0x93, *certificate))
                        entry.set("certSN", NF_asHexString(serial->value()));
                    else
                        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to get certificate serial number: {}", ssdHex);
                } else {
                    NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to get certificate: {}", ssdHex);
                }
            }
        }

        if (applet->groupHeadID()) entry.set("primaryContainer", *applet->groupHeadID());
        if (applet->groupMemberIDs()) entry.set("auxilaryContainers", stringArray(*applet->groupMemberIDs()));
        entry.set("containerInstance", applet->isContainer());
        entry.set("proxyInstance", applet->isProxy());
        if (applet->packageIdentifier()) entry.set("packageAid", *applet->packageIdentifier());
        if (applet->moduleIdentifier()) entry.set("moduleAid", *applet->moduleIdentifier());
        if (osCounter == kOSWithFixedModules) {
            if (const char* module = fixedModuleAid(aid)) {
                entry.set("packageAid", kFixedPackageAid);
                entry.set("moduleAid", module);
            }
        }
        containers.append(entry.freeze());
    }
    return Value::dictionary({{"containers", containers.freeze()}});
}

std::optional<Value> NFSecureElementWrapper::_getPlatformIDFromStateInfo(const Value& info) {
    // The challenge binds the report to this secure element's certificates and ISD counter.
    Bytes challenge;
    auto appendHex = [&challenge](const std::optional<std::string>& hex) {
        if (!hex) return;
        if (auto bytes = NF_dataWithHexString(*hex)) challenge.insert(challenge.end(), bytes->begin(), bytes->end());
    };
    if (const Value* certificates = info.get("casdCertificate")) {
        auto ecc = certificates->getString("ECC");
        auto rsa = certificates->getString("RSA");
        if (ecc && rsa) {
            appendHex(ecc);
            appendHex(rsa);
        }
    }
    appendHex(info.getString("isdSequenceCounter"));
    Bytes digest = kestros::security::sha256(challenge);

    Bytes data = NFTLV::TLVWithTagValue(0x9F37, digest).asData();
    Bytes tagList = NFTLV::TLVWithTagValue(0x5C, Bytes{0xDF, 0x20, 0xDF, 0x31}).asData();
    data.insert(data.end(), tagList.begin(), tagList.end());

    auto response = getDataWithClass(0x80, 0x0101, std::span<const uint8_t>(data));
    if (!response || response->status() != kNFResponseStatusSuccess) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Unable to obtain Authenticated GET DATA");
        return std::nullopt;
    }
    Bytes body = response->response();
    Dictionary result;
    result.set("SignedResponse", NF_asHexString(body));
    for (const NFTLV& tlv : NFTLV::TLVsWithData(body)) {
        switch (tlv.tag()) {
        case 0xDF31:
            if (tlv.value().size() >= 2) result.set("jsblSequenceCounter", NF_asHexString(tlv.value()).substr(0, 4));
            break;
        case 0xDF20:
            if (auto text = utf8(tlv.value())) result.set("kPlatformId", *text);
            break;
        case 0x85:
        case 0x5F37: break;
        default: NF_LOG_INSTANCE(kUnit, 3, kClassName, "Unexpected tag found, {}", tlv.tag()); break;
        }
    }
    return result.freeze();
}

}  // namespace tapnard
