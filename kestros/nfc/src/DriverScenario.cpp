// Reading a scenario: every field is checked for its type and range, so a wrong file is refused
// with the key that is wrong instead of loading a controller nobody asked for.

#include <cstring>

#include "kestros/nfc/DriverScenario.h"
#include "kestros/nfc/DriverSimulator.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

namespace kestros::nfc {

namespace {

constexpr const char* kDomain = "kestros.nfc.scenario";
constexpr size_t kMaxRules = 4096;
constexpr size_t kMaxResponses = 1024;
constexpr size_t kMaxApdu = 65544;

Error bad(const std::string& what) { return Error(kDomain, 1, what); }

Result<Bytes> bytesOf(const plist::Value& v, const std::string& key) {
    if (v.isData()) return v.dataValue();
    if (v.isString()) {
        auto b = bytesFromHex(v.stringValue());
        if (b) return *b;
    }
    return bad("\"" + key + "\" is not data or hex text");
}

Result<uint64_t> numberOf(const plist::Value& v, const std::string& key, uint64_t max) {
    if (v.isNumber() && !isFloatKind(v.numberKind())) {
        int64_t i = v.asInt64();
        uint64_t u = v.asUInt64();
        if ((isUnsignedKind(v.numberKind()) || i >= 0) && u <= max) return u;
    }
    return bad("\"" + key + "\" is not a number from 0 to " + std::to_string(max));
}

Result<std::map<std::string, std::string>> textMap(const plist::Value& v, const std::string& key) {
    if (!v.isDictionary()) return bad("\"" + key + "\" is not a dictionary");
    std::map<std::string, std::string> out;
    for (auto& [k, value] : v.entries()) {
        if (!value.isString()) return bad("\"" + key + "." + k + "\" is not text");
        out[k] = value.stringValue();
    }
    return out;
}

// Reads a number field into a record member when the key is there.
template <class T>
Status field(const plist::Value& dict, const char* key, T& out) {
    const plist::Value* v = dict.get(key);
    if (!v) return {};
    auto n = numberOf(*v, key, std::numeric_limits<T>::max());
    if (!n.ok()) return n.error();
    out = T(*n);
    return {};
}

Status readController(const plist::Value& c, DriverScenario& s) {
    if (!c.isDictionary()) return bad("\"controller\" is not a dictionary");
    auto& i = s.controller;
    for (auto& [key, member] : std::initializer_list<std::pair<const char*, uint32_t*>>{
             {"siliconVersion", &i.siliconVersion}, {"siliconName", &i.siliconName}, {"ROMVersion", &i.romVersion},
             {"firmwareVersion", &i.firmwareVersion}, {"firmwareRevision", &i.firmwareRevision},
             {"middlewareVersion", &i.middlewareVersion}, {"boosterSiliconVersion", &s.boosterSiliconVersion}}) {
        if (auto st = field(c, key, *member); !st.ok()) return st;
    }
    if (const auto* b = c.get("booster")) {
        if (!b->isBool()) return bad("\"booster\" is not a boolean");
        s.booster = b->boolValue();
    }
    for (auto& [key, member] : std::initializer_list<std::pair<const char*, Bytes*>>{
             {"boosterStaticConfig", &s.boosterStaticConfig},
             {"boosterDynamicConfig", &s.boosterDynamicConfig},
             {"rfSettings", &s.rfSettings}}) {
        if (const auto* v = c.get(key)) {
            auto b = bytesOf(*v, key);
            if (!b.ok()) return b.error();
            *member = std::move(*b);
        }
    }
    if (s.rfSettings.size() > 0xFFFF) return bad("\"rfSettings\" is longer than 65535 bytes");
    if (const auto* regs = c.get("boosterRegisters")) {
        if (!regs->isDictionary()) return bad("\"boosterRegisters\" is not a dictionary");
        for (auto& [k, v] : regs->entries()) {
            char* end = nullptr;
            unsigned long reg = std::strtoul(k.c_str(), &end, 0);
            if (k.empty() || *end || reg > 0xFF) return bad("booster register \"" + k + "\" is not 0-255");
            auto value = numberOf(v, "boosterRegisters." + k, 0xFF);
            if (!value.ok()) return value.error();
            s.boosterRegisters[uint8_t(reg)] = uint8_t(*value);
        }
    }
    return {};
}

Status readSecureElement(const plist::Value& e, DriverScenario& s) {
    if (!e.isDictionary()) return bad("\"secureElement\" is not a dictionary");
    auto& i = s.secureElement;
    Status st;
    auto all = [&](auto&&... results) { return (... && (st = results, st.ok())); };
    bool ok = all(field(e, "OSVersion", i.osVersion), field(e, "firmwareVersion", i.firmwareVersion),
                  field(e, "compiledFWVersion", i.compiledFirmwareVersion),
                  field(e, "hardwareVersion", i.hardwareVersion), field(e, "deviceType", i.deviceType),
                  field(e, "sequenceCounter", i.sequenceCounter), field(e, "referenceCounter", i.referenceCounter),
                  field(e, "osid", i.osIdentifier), field(e, "otherOSValid", i.otherOSValid),
                  field(e, "restrictedMode", i.restrictedMode), field(e, "OSMode", i.osMode),
                  field(e, "signingKeyType", i.signingKeyType), field(e, "migrationState", i.migrationState),
                  field(e, "migrationContext", i.migrationContext),
                  field(e, "migrationPackages", i.migrationPackages),
                  field(e, "migrationInstances", i.migrationInstances), field(e, "appletMap", i.appletMap),
                  field(e, "persistentConfigID", i.persistentConfigID),
                  field(e, "transientConfigID", i.transientConfigID));
    if (!ok) return st;
    if (const auto* p = e.get("platformIdentifier")) {
        if (!p->isString() || p->stringValue().size() >= sizeof(i.platformIdentifier))
            return bad("\"platformIdentifier\" is not text of at most 31 bytes");
        std::memcpy(i.platformIdentifier, p->stringValue().data(), p->stringValue().size());
    }
    struct Blob {
        const char* key;
        uint8_t* into;
        size_t capacity;
        uint32_t* length;
    };
    for (const Blob& b : {Blob{"serialNumber", i.serialNumber, sizeof(i.serialNumber), nullptr},
                          Blob{"rsaCertificate", i.rsaCertificate, sizeof(i.rsaCertificate), &i.rsaCertificateLength},
                          Blob{"eccCertificate", i.eccCertificate, sizeof(i.eccCertificate), &i.eccCertificateLength}}) {
        const auto* v = e.get(b.key);
        if (!v) continue;
        auto bytes = bytesOf(*v, b.key);
        if (!bytes.ok()) return bytes.error();
        if (bytes->size() > b.capacity)
            return bad("\"" + std::string(b.key) + "\" is longer than " + std::to_string(b.capacity) + " bytes");
        std::memcpy(b.into, bytes->data(), bytes->size());
        if (b.length) *b.length = uint32_t(bytes->size());
    }
    return {};
}

Result<SeRule> readRule(const plist::Value& r, size_t index) {
    std::string where = "rules[" + std::to_string(index) + "]";
    if (!r.isDictionary()) return bad(where + " is not a dictionary");
    SeRule rule;
    const auto* request = r.get("request");
    if (!request) return bad(where + " has no \"request\"");
    auto req = bytesOf(*request, where + ".request");
    if (!req.ok()) return req.error();
    if (req->empty() || req->size() > kMaxApdu) return bad(where + ".request is empty or too long");
    rule.request = std::move(*req);
    if (const auto* p = r.get("prefix")) {
        if (!p->isBool()) return bad(where + ".prefix is not a boolean");
        rule.prefix = p->boolValue();
    }
    const auto* responses = r.get("responses");
    if (!responses || !responses->isArray() || responses->size() == 0 || responses->size() > kMaxResponses)
        return bad(where + " has no \"responses\" array of 1 to " + std::to_string(kMaxResponses) + " answers");
    for (size_t i = 0; i < responses->size(); ++i) {
        auto b = bytesOf((*responses)[i], where + ".responses");
        if (!b.ok()) return b.error();
        // An answer ends with its two status bytes.
        if (b->size() < 2 || b->size() > kMaxApdu) return bad(where + ".responses[" + std::to_string(i) + "] lacks its status word");
        rule.responses.push_back(std::move(*b));
    }
    for (auto& [key, member] : {std::pair{"when", &rule.when}, std::pair{"set", &rule.set}}) {
        if (const auto* v = r.get(key)) {
            auto m = textMap(*v, where + "." + key);
            if (!m.ok()) return m.error();
            *member = std::move(*m);
        }
    }
    return rule;
}

}  // namespace

std::optional<Bytes> bytesFromHex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(uint8_t(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) return std::nullopt;
    return out;
}

std::string hexFromBytes(std::span<const uint8_t> bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

plist::Value defaultDriverScenario() {
    using plist::Value;
    auto rule = [](const char* request, std::initializer_list<Value> responses, bool prefix = false) {
        return Value::dictionary({{"request", request}, {"prefix", prefix}, {"responses", Value::array(responses)}});
    };
    return Value::dictionary({
        {"controller", Value::dictionary({{"siliconVersion", 0x30}, {"siliconName", 0x548}, {"ROMVersion", 3},
                                          {"firmwareVersion", 0x1107}, {"firmwareRevision", 2},
                                          {"middlewareVersion", 0x0906}, {"booster", false}})},
        {"secureElement",
         Value::dictionary({{"OSVersion", 0x0300}, {"firmwareVersion", 0x0512}, {"compiledFWVersion", 0x0512},
                            {"hardwareVersion", 0x22}, {"deviceType", 1}, {"sequenceCounter", 0x0010},
                            {"referenceCounter", 0x0002}, {"osid", 1}, {"OSMode", 1}, {"signingKeyType", 1},
                            {"platformIdentifier", "KSE00A1"}, {"serialNumber", "4B53450000A1000000000000000000000000000000000001"},
                            {"appletMap", 0}, {"persistentConfigID", 1}, {"transientConfigID", 1}})},
        {"rules", Value::array({
                      // The issuer security domain and the contactless registry answer selection.
                      rule("00A4040008A00000015100000000", {"6F108408A000000151000000A5049F6501FF9000"}),
                      rule("00A4040009A0000001514352530000", {"9000"}),
                      // An empty registry: no applets.
                      rule("80F24000", {"6A88"}, true),
                  })},
    });
}

Result<bool> installDefaultDriverScenario() {
    auto path = root::path(kDriverScenarioPath);
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return false;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Error::posix(ec.value(), "cannot make " + path.parent_path().string());
    auto st = plist::writeFile(path, defaultDriverScenario(), plist::Format::Xml);
    if (!st.ok()) return st.error();
    return true;
}

Result<DriverScenario> parseDriverScenario(const plist::Value& value) {
    if (!value.isDictionary()) return bad("a scenario is a dictionary");
    DriverScenario s;
    if (const auto* c = value.get("controller"))
        if (auto st = readController(*c, s); !st.ok()) return st.error();
    if (const auto* e = value.get("secureElement"))
        if (auto st = readSecureElement(*e, s); !st.ok()) return st.error();
    if (const auto* rules = value.get("rules")) {
        if (!rules->isArray() || rules->size() > kMaxRules)
            return bad("\"rules\" is not an array of at most " + std::to_string(kMaxRules) + " rules");
        for (size_t i = 0; i < rules->size(); ++i) {
            auto r = readRule((*rules)[i], i);
            if (!r.ok()) return r.error();
            s.rules.push_back(std::move(*r));
        }
    }
    if (const auto* st = value.get("state")) {
        auto m = textMap(*st, "state");
        if (!m.ok()) return m.error();
        s.state = std::move(*m);
    }
    if (const auto* r = value.get("restrictedMode")) {
        if (!r->isBool()) return bad("\"restrictedMode\" is not a boolean");
        s.restrictedMode = r->boolValue();
    }
    if (const auto* f = value.get("failures")) {
        if (!f->isDictionary()) return bad("\"failures\" is not a dictionary");
        for (auto& [key, member] : std::initializer_list<std::pair<const char*, uint32_t*>>{
                 {"open", &s.failOpen}, {"load", &s.failLoad}, {"configuration", &s.failConfiguration}}) {
            if (auto st = field(*f, key, *member); !st.ok()) return st.error();
        }
    }
    return s;
}

Result<DriverScenario> parseDriverScenario(std::span<const uint8_t> bytes) {
    if (bytes.size() > kMaxScenarioBytes)
        return bad("a scenario is at most " + std::to_string(kMaxScenarioBytes) + " bytes");
    auto value = plist::decode(bytes);
    if (!value.ok()) return bad("not a property list: " + value.error().localizedDescription());
    return parseDriverScenario(*value);
}

}  // namespace kestros::nfc
