#include "QRM/Modules/Data/APNRecord.h"

#include <cctype>
#include <cstdio>
#include <mutex>

#include "QRM/Modules/Data/DataTypes.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleFiles.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Controllers/WirelessTechnologyList.h"
#include "kestros/prefs/Preferences.h"

namespace apn {

namespace {

using kestros::plist::Value;

std::string hex(uint32_t v, bool prefix = true) {
    char buf[16];
    std::snprintf(buf, sizeof buf, prefix ? "0x%x" : "%x", v);
    return buf;
}

std::string maskText(uint32_t mask) { return getConnectionMaskLetters(mask) + "(" + hex(mask) + ")"; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

void describe(const Value& v, std::string& out) {
    switch (v.type()) {
        case kestros::plist::Type::Dictionary: {
            out += "{";
            bool first = true;
            for (const auto& [key, value] : v.entries()) {
                out += first ? " " : "; ";
                first = false;
                out += key + " = ";
                if (isSecretKey(key)) out += "<redacted>";
                else describe(value, out);
            }
            out += first ? "}" : " }";
            break;
        }
        case kestros::plist::Type::Array: {
            out += "(";
            bool first = true;
            for (const Value& e : v.elements()) {
                out += first ? "" : ", ";
                first = false;
                describe(e, out);
            }
            out += ")";
            break;
        }
        case kestros::plist::Type::String: out += "\"" + v.stringValue() + "\""; break;
        case kestros::plist::Type::Bool: out += v.boolValue() ? "true" : "false"; break;
        case kestros::plist::Type::Number:
            if (kestros::plist::isFloatKind(v.numberKind())) out += std::to_string(v.asDouble());
            else if (kestros::plist::isUnsignedKind(v.numberKind())) out += std::to_string(v.asUInt64());
            else out += std::to_string(v.asInt64());
            break;
        case kestros::plist::Type::Data: out += "<" + std::to_string(v.dataValue().size()) + " bytes>"; break;
        case kestros::plist::Type::Null: out += "null"; break;
        default: out += "<value>"; break;
    }
}

uint32_t protocolMask(const Value& d, const char* key, APNInfo::Source source) {
    const Value* v = d.get(key);
    if (v && v->isNumber() && v->asInt64() != 0) return static_cast<uint32_t>(v->asInt64());
    return source == APNInfo::kUI ? 0u : static_cast<uint32_t>(kDataProtocolFamilyIPv4);
}

}  // namespace

const char* sourceText(int32_t source) {
    static const char* const kTexts[] = {"EU-LBO", "UI", "Pemdo", "OMA", "CB", "Special"};
    return source >= 0 && source <= APNInfo::kSpecial ? kTexts[source] : "Unknown";
}

APNInfo fromDictionary(APNInfo::Source source, const Value& d, int32_t ordinal) {
    APNInfo r;
    r.source = source;
    r.index = ordinal + 10 * static_cast<int32_t>(source);
    r.typeMask = 0;
    r.techTypeMask = 0;
    r.allowedProtocolMask = r.allowedProtocolMaskInRoaming = r.defaultProtocolMask = 0;
    auto text = [&](const char* key) { return d.getString(key).value_or(std::string()); };
    auto mask = [&](const char* key) {
        const Value* v = d.get(key);
        return v && v->isNumber() ? static_cast<uint32_t>(v->asInt64()) : 0u;
    };
    r.name = text("apn");
    r.userName = text("username");
    r.password = text("password");
    r.authType = text("auth_type");
    r.typeMask = mask("type-mask");
    r.techTypeMask = mask("tech-type-mask");
    r.allowedProtocolMask = protocolMask(d, "AllowedProtocolMask", source);
    r.allowedProtocolMaskInRoaming = protocolMask(d, "AllowedProtocolMaskInRoaming", source);
    r.defaultProtocolMask = protocolMask(d, "DefaultProtocolMask", source);
    const Value* noDns = d.get("AllowNoDNS");
    r.allowNoDNS = noDns && noDns->isNumber() && noDns->asInt64() == 1;
    r.supportSwitchOver = d.getBool("SupportSwitchOver").value_or(false);
    r.waitForBringUpComplete = d.getBool("WaitForBringUpComplete").value_or(false);
    const Value* pco = d.get("PcoContainerId");
    r.pcoContainerId = pco && pco->isNumber() ? static_cast<uint16_t>(pco->asInt64()) : 0;
    r.proxyConfiguration = d.getDictionary("ProxyConfiguration");
    return r;
}

Value toDictionary(const APNInfo& r, Credentials credentials) {
    kestros::plist::Dictionary d;
    d.set("apn", Value(r.name));
    if (credentials == Credentials::kInclude) {
        d.set("username", Value(r.userName));
        d.set("password", Value(r.password));
    }
    if (!r.authType.empty()) d.set("auth_type", Value(r.authType));
    auto number = [&](const char* key, uint32_t v) { d.set(key, Value::integer(static_cast<int64_t>(v))); };
    number("type-mask", r.typeMask);
    if (r.techTypeMask) number("tech-type-mask", r.techTypeMask);
    if (r.allowedProtocolMask) number("AllowedProtocolMask", r.allowedProtocolMask);
    if (r.allowedProtocolMaskInRoaming) number("AllowedProtocolMaskInRoaming", r.allowedProtocolMaskInRoaming);
    if (r.defaultProtocolMask) number("DefaultProtocolMask", r.defaultProtocolMask);
    if (r.allowNoDNS) number("AllowNoDNS", 1);
    d.set("SupportSwitchOver", Value(r.supportSwitchOver));
    d.set("WaitForBringUpComplete", Value(r.waitForBringUpComplete));
    number("PcoContainerId", r.pcoContainerId);
    return std::move(d).freeze();
}

Value copyLegacyAPNDictionary(const Value& dictionary) {
    kestros::plist::Dictionary d;
    for (const char* key : {"apn", "username", "password", "type-mask", "AllowedProtocolMask", "DefaultProtocolMask"}) {
        if (const Value* v = dictionary.get(key)) d.set(key, *v);
    }
    return std::move(d).freeze();
}

bool sameRecord(const APNInfo& a, const APNInfo& b) {
    return a.source == b.source && a.name == b.name && a.userName == b.userName && a.password == b.password &&
           a.authType == b.authType && a.index == b.index && a.typeMask == b.typeMask &&
           a.techTypeMask == b.techTypeMask && a.allowedProtocolMask == b.allowedProtocolMask &&
           a.allowedProtocolMaskInRoaming == b.allowedProtocolMaskInRoaming &&
           a.defaultProtocolMask == b.defaultProtocolMask && a.supportSwitchOver == b.supportSwitchOver &&
           a.waitForBringUpComplete == b.waitForBringUpComplete && a.pcoContainerId == b.pcoContainerId &&
           a.allowNoDNS == b.allowNoDNS && a.proxyConfiguration == b.proxyConfiguration;
}

bool sameSettings(const APNInfo& a, const APNInfo& b, bool forTech, bool home) {
    return a.name == b.name && a.userName == b.userName && a.password == b.password && a.authType == b.authType &&
           a.defaultProtocolMask == b.defaultProtocolMask &&
           (forTech ? a.techTypeMask == b.techTypeMask : a.typeMask == b.typeMask) &&
           (home ? a.allowedProtocolMask == b.allowedProtocolMask
                 : a.allowedProtocolMaskInRoaming == b.allowedProtocolMaskInRoaming);
}

std::string idString(const APNInfo& r) { return std::string(sourceText(r.source)) + "." + std::to_string(r.index); }

std::string toString(const APNInfo& r) {
    std::string s = "src:" + idString(r) + ", ";
    s += "name:'" + r.name + "', auth-type:'" + r.authType + "'";
    s += ", type-mask:" + maskText(r.typeMask);
    if (r.techTypeMask) s += ", tech-type-mask:" + maskText(r.techTypeMask);
    if (r.allowedProtocolMask) s += ", AllowedProtocolMask:" + hex(r.allowedProtocolMask);
    if (r.allowedProtocolMaskInRoaming) s += ", AllowedProtocolMaskInRoaming:" + hex(r.allowedProtocolMaskInRoaming);
    if (r.defaultProtocolMask) s += ", DefaultProtocolMask:" + hex(r.defaultProtocolMask);
    if (r.inactivity) s += ", inactivity:" + std::to_string(r.inactivity);
    s += ", tech-mask:" + hex(r.technologyMask) + " " + describeTechnologyMask(r.technologyMask);
    if (r.allowNoDNS) s += ", allow no DNS";
    if (r.supportSwitchOver) s += ", support SwitchOver";
    if (r.waitForBringUpComplete) s += ", need to wait for bring up complete";
    if (r.pcoContainerId) s += ", Pco Container Id:" + hex(r.pcoContainerId, false);
    // Proxy dictionaries can carry proxy accounts: only the redacted form is printed.
    s += r.proxyConfiguration ? ", proxy:{" + describeRedacted(*r.proxyConfiguration) + "}" : ", no proxy";
    return s;
}

bool isSecretKey(std::string_view key) {
    std::string k = lower(key);
    for (const char* needle : {"user", "pass", "secret", "token"}) {
        if (k.find(needle) != std::string::npos) return true;
    }
    return false;
}

std::string describeRedacted(const Value& value) {
    std::string out;
    describe(value, out);
    return out;
}

std::string describeBundleTechnologyMask(uint32_t bits) {
    static const char* const kNames[] = {"UMTS", "CDMA", "eHRPD", "LTE"};
    std::string s = "[";
    bool first = true;
    for (int i = 0; i < 4; ++i) {
        if (!(bits & (1u << i))) continue;
        s += first ? "" : ", ";
        s += kNames[i];
        first = false;
    }
    return s + "]";
}

uint32_t bundleTechnologyToWirelessMask(uint32_t bits) { return (bits << 2) & 44u; }

namespace {
std::mutex gTetheringCheckMutex;
// Leaked: stores validate records on queues that may still run while the process exits.
auto* gTetheringCheck = new std::function<bool()>();

bool tetheringEditingSupported() {
    std::function<bool()> check;
    {
        std::lock_guard lock(gTetheringCheckMutex);
        check = *gTetheringCheck;
    }
    return check && check();
}

// The override lies in mobile's preferences, which any mobile process can write, and it widens
// what the daemon allows: its file is read only when it passes the carrier-file test.
bool tetheringOverrideInPlace() {
    namespace prefs = kestros::prefs;
    auto file = prefs::domainPath("com.quillon.tethering_override", CFStringGetMobileUser(), prefs::kAnyHost);
    if (!file.ok()) return false;
    const auto values = copyTrustedCarrierDictionary(file->string());
    const Value* allow = values ? values->get("AllowTethering") : nullptr;
    return allow && allow->isBool() && allow->boolValue();
}
}  // namespace

void setTetheringEditingCheck(std::function<bool()> check) {
    std::lock_guard lock(gTetheringCheckMutex);
    *gTetheringCheck = std::move(check);
}

bool validateWirelessModemConnection(const APNInfo& record) {
    fku::StaticLogger log = makeStaticLogger("DATA:");
    const std::string id = idString(record);
    const ProductCapabilities& product = getProductCapabilities();
    if (!product.fSupportsVoice && (IsCarrierBuild() || IsInternalBuild()) && tetheringOverrideInPlace()) {
        log.logf(fku::level::kInfo,
                 "%s, Validation of wireless modem connection was not necessary because: tethering override is in place",
                 id.c_str());
        return true;
    }
    if (!product.fSupportsWirelessModem) {
        log.logf(fku::level::kInfo, "%s, Failed to validate wireless modem connection: it is not supported", id.c_str());
        return false;
    }
    if (tetheringEditingSupported()) {
        log.logf(fku::level::kInfo, "%s, Tethering editing supported, so wireless modem allowed", id.c_str());
        return true;
    }
    switch (record.source) {
    case APNInfo::kUI:
        log.logf(fku::level::kInfo, "%s, Tethering alteration prohibited, so wireless modem is not allowed", id.c_str());
        return false;
    case APNInfo::kMardel:
    case APNInfo::kOMA:
        log.logf(fku::level::kInfo, "%s, No tethering validation for OMA/Pemdo APNs, so wireless modem allowed", id.c_str());
        return true;
    case APNInfo::kEULBO:
    case APNInfo::kCB:
        log.logf(fku::level::kInfo, "%s, wireless modem allowed", id.c_str());
        return true;
    default:
        return false;
    }
}

void restrictWirelessModemTypes(APNInfo& record) {
    constexpr uint32_t kTethering = 0x30;
    if ((record.typeMask & kTethering) && !validateWirelessModemConnection(record)) record.typeMask &= ~kTethering;
}

}  // namespace apn
