// Diagnostic dumps of the three well-known applets and the decoders of what they answer. A dump
// goes on past a section that cannot be read, so that one failing command still leaves the rest
// to look at; only a selection that fails (or a domain that does not describe itself) is an error.
#include <algorithm>
#include <array>

#include "kestros/nfc/NFData.h"
#include "tapnard/HardwareManager/NFHardwareManagerError.h"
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
constexpr auto kUnit = NFLogUnit::SecureElementDumps;

constexpr const char* kErrorPlaceholder = "<ERROR>";
constexpr uint32_t kStatusRestrictedMode = 0x66A5;

// Card recognition object identifiers all begin with the same arcs; only the rest tells anything.
constexpr size_t kOIDPrefixLength = 6;

constexpr size_t kCPLCLength = 42;

// What the registry dump lists of every applet.
const Bytes kDumpCriteria = {0x4F, 0x00, 0x5C, 0x0C, 0x4F, 0x80, 0x81, 0x87,
                             0xA2, 0xA3, 0xA4, 0xA6, 0x9F, 0x70, 0xC4, 0x84};

struct Field {
    size_t offset;
    size_t size;
    const char* label;
};

constexpr std::array<Field, 18> kCPLCFields = {{
    {0, 2, "IC Fabricator"},
    {2, 2, "IC Type"},
    {4, 2, "OS Provider"},
    {6, 2, "OS Release Date"},
    {8, 2, "OS Release Level"},
    {10, 2, "IC Fabrication Date"},
    {12, 4, "IC Serial Number"},
    {16, 2, "IC Batch Identifier"},
    {18, 2, "IC Module Fabricator"},
    {20, 2, "IC Module Packaging Date"},
    {22, 2, "IC Manufacturer"},
    {24, 2, "IC Embedding Date"},
    {26, 2, "Prepersonalizer Identifier"},
    {28, 2, "Prepersonalization Date"},
    {30, 4, "Prepersonalization Equipment"},
    {34, 2, "Personalizer Identifier"},
    {36, 2, "Personalization Date"},
    {38, 4, "Personalization Equipment"},
}};

constexpr std::array<Field, 3> kUpdateInfoFields6 = {{
    {2, 2, "Firmware Version"},
    {4, 1, "Hardware Version"},
    {5, 1, "Device Type"},
}};
constexpr std::array<Field, 4> kUpdateInfoFields8 = {{
    {2, 2, "Firmware Version"},
    {4, 2, "OS Version"},
    {6, 1, "Hardware Version"},
    {7, 1, "Device Type"},
}};

struct CertificateKey {
    uint32_t tag;
    const char* key;
};
constexpr std::array<CertificateKey, 10> kCertificateKeys = {{
    {0x93, "Certificate Serial Number"},
    {0x42, "CA Identifier"},
    {0x5F20, "Subject Identifier"},
    {0x95, "Key Usage"},
    {0x5F25, "Effective Date"},
    {0x5F24, "Expiration Date"},
    {0x45, "CA Security Domain Image Number"},
    {0x53, "Discretionary Data"},
    {0x5F37, "Signature"},
    {0x5F38, "Public Key Modulus Remainder"},
}};
constexpr uint32_t kPublicKeyTag = 0x7F49;
constexpr uint32_t kPublicKeyValueTag = 0x86;

// Callers check that the field lies inside the bytes.
std::string line(std::span<const uint8_t> bytes, const Field& field) {
    return std::string(field.label) + ": " + NF_asHexString(bytes.subspan(field.offset, field.size));
}

Value orError(const std::optional<Value>& value) { return value ? *value : Value(kErrorPlaceholder); }

// Text when every byte is 7-bit and not NUL; otherwise the bytes themselves.
Value asciiOrBytes(const Bytes& bytes) {
    for (uint8_t b : bytes)
        if (b == 0 || b >= 0x80) return Value::data(bytes);
    return Value(std::string(bytes.begin(), bytes.end()));
}

void putValue(Dictionary& into, const char* key, const NFTLV& parent, uint32_t tag) {
    if (auto child = parent.childWithTag(tag)) into.set(key, Value::data(child->value()));
}

// The object identifier under `tag` / 06 of the management data, or under 06 directly when
// `tag` is 0; with its common prefix dropped when `stripPrefix`. An identifier too short to hold
// the prefix is left out; one that is the prefix alone shows as empty.
void putOID(Dictionary& into, const char* key, const NFTLV& management, uint32_t tag, bool stripPrefix) {
    std::optional<NFTLV> holder = tag ? management.childWithTag(tag) : std::optional<NFTLV>(management);
    if (!holder) return;
    auto oid = holder->childWithTag(0x06);
    if (!oid) return;
    const Bytes& value = oid->value();
    if (!stripPrefix) {
        into.set(key, Value::data(value));
        return;
    }
    if (value.size() < kOIDPrefixLength) return;
    into.set(key, Value::data(std::span<const uint8_t>(value).subspan(kOIDPrefixLength)));
}
}  // namespace

std::optional<kestros::Error> NFSecureElementWrapper::dumpDomain(uint8_t domain, Value* info) {
    switch (domain) {
    case 1: return dumpRootSecurityDomain(0, info);
    case 2: return dumpRootSecurityDomain(1, info);
    case 3: return dumpContactlessRegistryService(info);
    default:
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Unknown app id: {}", domain);
        return NFResultError(NFSecureElementResultInvalidParameter);
    }
}

std::optional<kestros::Error> NFSecureElementWrapper::dumpRootSecurityDomain(int32_t domain, Value* info) {
    if (domain != 0 && domain != 1) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Invalid domain parameter");
        return NFResultError(NFSecureElementResultInvalidParameter);
    }
    if (!info) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "No place for the dump");
        return NFResultError(NFSecureElementResultInvalidParameter);
    }
    const bool casd = domain == 1;
    auto selected = selectByName(casd ? kNFCASDAid : kNFISDAid);
    uint32_t status = selected ? selected->status() : 0;
    if (status != kNFResponseStatusSuccess) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to select: 0x{:04x}", status);
        return NFResultError(status == kStatusRestrictedMode ? NFSecureElementResultRestrictedMode
                                                             : NFSecureElementResultCommandError);
    }
    auto decoded = decodeRootSecurityDomainResponse(selected->response());
    if (!decoded) return NFResultError(NFSecureElementResultUnknownError);

    Dictionary dump;
    dump.set("<SELECT>", *decoded);
    uint16_t counter = getUpdateCounter();
    dump.set("COUNTER", counter ? Value(counter) : Value(kErrorPlaceholder));
    std::optional<Value> cplc;
    if (auto value = getData(0x9F7F)) cplc = decodeCPLCResponse(*value);
    dump.set("CPLC", orError(cplc));
    if (casd) {
        auto certificates = getCertificates();
        if (certificates && certificates->isDictionary() && certificates->size() > 0) {
            for (const auto& [key, body] : certificates->entries())
                dump.set("CERTIFICATE-" + key, decodeCertificateResponse(body.dataValue()));
        } else {
            dump.set("CERTIFICATE-RSA", kErrorPlaceholder);
            dump.set("CERTIFICATE-ECC", kErrorPlaceholder);
        }
        auto platform = getData(0xFE, 0xDF20);
        dump.set("PLATFORM", platform ? asciiOrBytes(*platform) : Value(kErrorPlaceholder));
    }
    auto serial = getData(0xFE, 0xDF21);
    dump.set("SERIAL", serial ? Value::data(*serial) : Value(kErrorPlaceholder));
    if (casd) {
        NFSecureElementMemory memory;
        if (getAvailableMemory(&memory)) {
            Dictionary counts;
            counts.set("Persistent", memory.persistentMemory);
            counts.set("Clear on Reset", memory.clearOnResetMemory);
            counts.set("Clear on Deselect", memory.clearOnDeselectMemory);
            counts.set("Available Indicies", memory.availableIndicies);
            dump.set("MEMORY", std::move(counts));
        } else {
            dump.set("MEMORY", kErrorPlaceholder);
        }
    } else {
        auto update = getData(0xFE, 0xDF31);
        dump.set("UPDATE", update ? decodeUpdateInfoResponse(*update) : Value(kErrorPlaceholder));
    }
    *info = std::move(dump);
    return std::nullopt;
}

std::optional<kestros::Error> NFSecureElementWrapper::dumpContactlessRegistryService(Value* info) {
    if (!info) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "No place for the dump");
        return NFResultError(NFSecureElementResultInvalidParameter);
    }
    auto selected = selectByName(kNFCRSAid);
    uint32_t status = selected ? selected->status() : 0;
    if (status != kNFResponseStatusSuccess) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to select: 0x{:04x}", status);
        return NFResultError(status == kStatusRestrictedMode ? NFSecureElementResultRestrictedMode
                                                             : NFSecureElementResultCommandError);
    }
    Dictionary dump;
    dump.set("<SELECT>", orError(decodeCRSResponse(selected->response())));
    if (auto applets = crs_getApplicationsWithSearchCriteria(std::span<const uint8_t>(kDumpCriteria))) {
        Array list;
        for (const auto& applet : *applets) list.append(applet->asDictionary());
        dump.set("APPS", std::move(list));
    } else {
        dump.set("APPS", kErrorPlaceholder);
    }
    auto version = getData(0xD1);
    dump.set("Version", version ? Value(NF_asHexString(*version)) : Value(kErrorPlaceholder));
    std::optional<Value> configuration;
    if (auto value = getData(0xD9)) configuration = decodeCRSPlatformConfiguration(*value);
    dump.set("PlatformConfiguration", orError(configuration));
    *info = std::move(dump);
    return std::nullopt;
}

std::optional<Value> NFSecureElementWrapper::decodeRootSecurityDomainResponse(std::span<const uint8_t> response) {
    auto fci = NFTLV::TLVWithData(response);
    if (!fci || fci->tag() != 0x6F) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Unexpected tag: 0x{:x}", fci ? fci->tag() : 0);
        return std::nullopt;
    }
    Dictionary info;
    putValue(info, "Dedicated File Name", *fci, 0x84);
    auto proprietary = fci->childWithTag(0xA5);
    if (!proprietary) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Missing tag: 0x{:x}", 0xA5);
        return std::nullopt;
    }
    Dictionary proprietaryInfo;
    putValue(proprietaryInfo, "Command Max Data Length", *proprietary, 0x9F65);
    putValue(proprietaryInfo, "App Production Lifecycle", *proprietary, 0x9F6E);
    info.set("File Control Info (Proprietary)", std::move(proprietaryInfo));
    // The management data lies inside the proprietary template but is shown beside it.
    if (auto management = proprietary->childWithTag(0x73)) {
        Dictionary managementInfo;
        putOID(managementInfo, "Tag Allocation Authority", *management, 0, true);
        putOID(managementInfo, "Card Management Type and Version", *management, 0x60, true);
        putOID(managementInfo, "Card Identification Scheme", *management, 0x63, true);
        putOID(managementInfo, "Secure Channel Protocol", *management, 0x64, true);
        putOID(managementInfo, "Card Configuration", *management, 0x65, false);
        putOID(managementInfo, "Card/Chip Details", *management, 0x66, false);
        info.set("Security Domain Management", std::move(managementInfo));
    }
    return Value::dictionary({{"File Control Info", std::move(info)}});
}

std::optional<Value> NFSecureElementWrapper::decodeCRSResponse(std::span<const uint8_t> response) {
    auto fci = NFTLV::TLVWithData(response);
    if (!fci || fci->tag() != 0x6F) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Unexpected tag: 0x{:x}", fci ? fci->tag() : 0);
        return std::nullopt;
    }
    Dictionary info;
    putValue(info, "Dedicated File Name", *fci, 0x84);
    auto proprietary = fci->childWithTag(0xA5);
    if (!proprietary) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Missing tag: 0x{:x}", 0xA5);
        return std::nullopt;
    }
    Dictionary proprietaryInfo;
    putValue(proprietaryInfo, "Version", *proprietary, 0x9F08);
    putValue(proprietaryInfo, "Global Update Counter", *proprietary, 0x80);
    info.set("File Control Info (Proprietary)", std::move(proprietaryInfo));
    return Value::dictionary({{"File Control Info", std::move(info)}});
}

Value NFSecureElementWrapper::decodeCertificateResponse(std::span<const uint8_t> certificate) {
    Dictionary out;
    for (const NFTLV& tlv : NFTLV::TLVsWithData(certificate)) {
        if (tlv.tag() == kPublicKeyTag) {
            if (auto key = tlv.childWithTag(kPublicKeyValueTag)) out.set("Public Key", Value::data(key->value()));
            continue;
        }
        auto known = std::find_if(kCertificateKeys.begin(), kCertificateKeys.end(),
                                  [&](const CertificateKey& k) { return k.tag == tlv.tag(); });
        std::string key = known != kCertificateKeys.end() ? std::string(known->key) : fmt::format("0x{:02x}", tlv.tag());
        out.set(std::move(key), Value::data(tlv.value()));
    }
    return std::move(out).freeze();
}

std::optional<Value> NFSecureElementWrapper::decodeCPLCResponse(std::span<const uint8_t> cplc) {
    if (cplc.size() != kCPLCLength) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Invalid length: {}", cplc.size());
        return std::nullopt;
    }
    Array lines;
    for (const Field& field : kCPLCFields) lines.append(line(cplc, field));
    return std::move(lines).freeze();
}

Value NFSecureElementWrapper::decodeUpdateInfoResponse(std::span<const uint8_t> updateInfo) {
    Array lines;
    if (updateInfo.size() < 2) return std::move(lines).freeze();
    lines.append(line(updateInfo, {0, 2, "Sequence Number"}));
    std::span<const Field> rest;
    if (updateInfo.size() == 6) rest = kUpdateInfoFields6;
    if (updateInfo.size() == 8) rest = kUpdateInfoFields8;
    for (const Field& field : rest) lines.append(line(updateInfo, field));
    return std::move(lines).freeze();
}

std::optional<Value> NFSecureElementWrapper::decodeCRSPlatformConfiguration(std::span<const uint8_t> configuration) {
    if (configuration.size() < 4) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Invalid length: {}", configuration.size());
        return std::nullopt;
    }
    if (configuration[0] != 1) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Unknown version: {}", configuration[0]);
        return std::nullopt;
    }
    uint8_t features = configuration[3];
    Dictionary out;
    out.set("MaxTimeout", uint16_t(configuration[1] << 8 | configuration[2]));
    out.set("ZemraSupport", bool(features & 0x01));
    out.set("ButtonSupport", bool(features & 0x02));
    out.set("AuthMandatory", bool(features & 0x04));
    return std::move(out).freeze();
}

}  // namespace tapnard
