#include "QRM/Modules/PhoneServices/DrumvelRecords.h"

#include "Telvane/Source/Relay/DrumvelDataModel.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Preferences/KeychainCache.h"
#include "kestros/plist/Serialization.h"

using kestros::plist::Value;

namespace drumvel {

namespace {

std::optional<Value> dictionaryOf(const std::optional<Value>& v) {
    if (v && v->isDictionary()) return v;
    return std::nullopt;
}

}  // namespace

std::optional<Value> readCarrierSection(const CarrierValueReader& read, const DeepMerge& merge, const std::string& key,
                                        bool withDefault, const std::string& logger) {
    auto layered = [&](const std::string& k) -> std::optional<Value> {
        auto carrier = dictionaryOf(read(kCarrierBundleDomain, k));
        if (!withDefault) return carrier;
        auto fallback = dictionaryOf(read(kDefaultCarrierBundleDomain, k));
        if (!fallback) return carrier;
        if (!carrier) return fallback;
        return merge(fallback, carrier);
    };
    auto base = layered(key);
    const std::string overlayKey = key + kSecondaryOverlaySuffix;
    auto overlay = layered(overlayKey);
    if (!overlay) {
        FKU_LOG(makeStaticLogger(logger), fku::level::kInfo) << "No overlay dictionary " << overlayKey;
        return base;
    }
    if (!base) return overlay;
    return merge(base, overlay);
}

CBRootResult readCBRoot(const CarrierValueReader& read, const DeepMerge& merge) {
    CBRootResult out;
    kestros::plist::Dictionary root;
    auto tech = readCarrierSection(read, merge, kTechSettingsKey, true, "ps.dvp:readTechSettings");
    out.techMissing = !tech;
    root.set(kTechSettingsKey, tech.value_or(Value::dictionary({})));
    auto ims = readCarrierSection(read, merge, kIMSConfigKey, true, "ps.dvp:readIPTelSettings");
    out.imsConfigMissing = !ims;
    root.set(kIMSConfigKey, ims.value_or(Value::dictionary({})));
    const std::pair<const char*, const char*> others[] = {{kCarrierEntitlementsKey, "ps.dvp:readEntitlementSettings"},
                                                          {kPushSettingsKey, "ps.dvp:readPushSettings"},
                                                          {kLocationKey, "ps.dvp:readLocationSettings"}};
    for (auto [key, logger] : others)
        if (auto section = readCarrierSection(read, merge, key, false, logger)) root.set(key, *section);
    out.root = root.freeze();
    return out;
}

std::optional<kestros::plist::Bytes> loadEpdgCACert(const std::string& folder) {
    const std::string path = folder + "/" + kCarrierCAFileName;
    const auto log = makeStaticLogger("ps.dvp:loadEpdgCACert");
    std::ifstream in(path, std::ios::binary);
    if (folder.empty() || !in) {
        FKU_LOG(log, fku::level::kInfo) << "Unable to open '" << path << "' for reading";
        return std::nullopt;
    }
    kestros::plist::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        FKU_LOG(log, fku::level::kInfo) << "Unable to open '" << path << "' for reading";
        return std::nullopt;
    }
    const size_t read = bytes.size();
    // The readers take the certificate as a zero-terminated text.
    bytes.push_back(0);
    FKU_LOG(log, fku::level::kInfo) << "ePDG CA certificate file of size " << read << " loaded";
    return bytes;
}

std::optional<Value> emergencyNumbersRecord(const std::map<int, std::vector<std::string>>& lists) {
    kestros::plist::Dictionary d;
    for (int source = 0; source <= 7; ++source) {
        auto it = lists.find(source);
        if (it == lists.end() || it->second.empty()) continue;
        kestros::plist::Array numbers;
        for (const auto& n : it->second) numbers.append(Value(n));
        d.set(std::to_string(source), numbers.freeze());
    }
    if (d.size() == 0) return std::nullopt;
    return d.freeze();
}

std::string describeEmergencyNumbers(const Value& record) {
    if (!record.isDictionary()) return "{}";
    // Sources in number order, whatever order the dictionary keeps.
    std::map<size_t, const Value*> bySource;
    for (auto& [k, v] : record.entries())
        if (auto n = parseSlotNumber(k)) bySource[*n] = &v;
    std::string out = "{";
    for (auto& [source, numbers] : bySource) {
        if (out.size() > 1) out += ", ";
        out += std::to_string(source) + ": [";
        bool first = true;
        if (numbers->isArray())
            for (const Value& n : numbers->elements()) {
                if (!n.isString()) continue;
                if (!first) out += ", ";
                out += n.stringValue();
                first = false;
            }
        out += "]";
    }
    return out + "}";
}

Value slotConfiguration(const DrumvelIndividualCfg& cfg, size_t slot) {
    kestros::plist::Dictionary d(phoneservices::writeIndividualCredentials(cfg).value_or(Value::dictionary({})));
    d.set(kSlotIdKey, Value(std::to_string(slot)));
    return d.freeze();
}

std::string renderServiceTokens(const std::vector<std::string>& tokens) {
    std::string out;
    for (const auto& t : tokens) out += std::to_string(t.size()) + ":" + t + ";";
    return out;
}

std::string maskedServiceTokens(const std::optional<std::vector<std::string>>& tokens) {
    if (!tokens) return "<none>";
    return "<" + std::to_string(tokens->size()) + " token(s)>";
}

IMSCredentialsInfo toCredentialsInfo(const entitlements::DrumvelIMSCredential& c) {
    IMSCredentialsInfo i;
    i.csr = c.csr;
    i.sipUri = c.sipRegUri;
    i.apn = c.apn;
    i.username = c.sipUserName;
    i.password = c.sipPassword;
    i.imsi = c.imsi;
    i.impu = c.publicId;
    i.pcscfAddress = c.pcscfAddress;
    return i;
}

std::string describeCredential(const entitlements::DrumvelIMSCredential& c) {
    // Identities are shown as present or not: the log must not carry a subscriber's identity.
    auto shown = [](const std::optional<std::string>& v) { return v ? std::string(" <set>") : std::string("--"); };
    return "[CSR: " + shown(c.csr) + ", SIP Reg URI: " + shown(c.sipRegUri) + ", APN: " + shown(c.apn) +
           ", SIP Username: " + shown(c.sipUserName) + ", IMSI: " + shown(c.imsi) + ", Public ID: " + shown(c.publicId) +
           ", Proxy Address: " + shown(c.pcscfAddress) + "]";
}

ConnectivityInfo connectivityOf(const entitlements::AuthenticationResponseData& data) {
    ConnectivityInfo c;
    c.authType = data.connectivityAuthType;
    c.gatewayAddress = data.gatewayAddress;
    if (data.certificateInfo) {
        const auto& s = *data.certificateInfo;
        c.certificateInfo = CertificateInfo{s.dn, s.organization, s.department, s.city, s.state, s.country, s.email};
    }
    return c;
}

bool sameCredential(const entitlements::DrumvelIMSCredential& a, const entitlements::DrumvelIMSCredential& b) {
    return a.csr == b.csr && a.sipRegUri == b.sipRegUri && a.apn == b.apn && a.sipUserName == b.sipUserName &&
           a.sipPassword == b.sipPassword && a.imsi == b.imsi && a.publicId == b.publicId &&
           a.pcscfAddress == b.pcscfAddress;
}

SecretRequest parseSecretRequest(const std::optional<Value>& records, const std::optional<Value>& changedKeys) {
    SecretRequest r;
    if (!records || !changedKeys) {
        r.error = "no message";
        return r;
    }
    bool named = false;
    if (changedKeys->isArray())
        for (const Value& k : changedKeys->elements()) named = named || (k.isString() && k.stringValue() == kMessagePrefix);
    if (!named) {
        // Keys only: a message may carry a secret.
        r.error = "Unknown message received. changes: " + std::to_string(changedKeys->isArray() ? changedKeys->size() : 0) +
                  " key(s)";
        return r;
    }
    const Value* message = records->isDictionary() ? records->get(kMessagePrefix) : nullptr;
    if (!message || !message->isDictionary()) {
        r.error = "Message is invalid or of wrong type";
        return r;
    }
    const Value* cmd = message->get(kCommandKey);
    if (!cmd || !cmd->isString()) {
        r.error = "Message cmd is invalid or of wrong type";
        return r;
    }
    if (cmd->stringValue() != kRequestIndividualSecretCommand) {
        r.error = "Message cmd is not recognized: " + cmd->stringValue().substr(0, 64);
        return r;
    }
    if (const Value* sender = message->get(kSenderKey); sender && sender->isString()) r.sender = sender->stringValue();
    r.valid = true;
    return r;
}

std::optional<size_t> parseSlotNumber(const std::string& text) {
    size_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

Value phoneNumberSignatureDictionary(const std::string& signature, const std::string& version) {
    return Value::dictionary({{"kCarrierPhoneNumberSignature", Value(signature)},
                              {"kCarrierPhoneNumberSignatureVersion", Value(version)}});
}

bool storePlistInKeychainCache(const std::string& name, const std::optional<Value>& value) {
    if (!value) return false;
    auto bytes = kestros::plist::encodeBinary(*value);
    if (!bytes.ok()) return false;
    const Value data = Value::data(*bytes);
    const Value empty = Value::data(kestros::plist::Bytes{});
    return writeKeychainCache(name, &data, &empty);
}

}  // namespace drumvel
