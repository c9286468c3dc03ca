#include <arpa/inet.h>

#include "kestros/kx/Epdg.h"
#include "kestros/plist/Serialization.h"

namespace kestros::kx {

namespace {

Error scriptError(const std::string& what) { return Error("kestros.kx.script", 1, "ePDG script: " + what); }

bool isIPv6(const std::string& s) { return s.find(':') != std::string::npos; }

bool validAddress(const std::string& s) {
    if (s.empty()) return true;
    unsigned char buf[16];
    return inet_pton(isIPv6(s) ? AF_INET6 : AF_INET, s.c_str(), buf) == 1;
}

plist::Value defaultSelectors() {
    return plist::Value::array({plist::Value::dictionary(
        {{"TSProtocol", 0}, {"TSType", "IPv4"}, {"TSStartAddress", "0.0.0.0"}, {"TSEndAddress", "255.255.255.255"}})});
}

}  // namespace

EpdgScript::EpdgScript() : trafficSelectorsLocal(defaultSelectors()), trafficSelectorsRemote(defaultSelectors()) {}

Result<EpdgScript> EpdgScript::fromValue(const plist::Value& v) {
    if (!v.isDictionary()) return scriptError("not a dictionary");
    EpdgScript s;
    if (const plist::Value* o = v.get("Outcome")) {
        if (!o->isString()) return scriptError("\"Outcome\" is not a string");
        const std::string& t = o->stringValue();
        if (t == "connect") s.outcome = Outcome::Connect;
        else if (t == "reject") s.outcome = Outcome::Reject;
        else if (t == "silent") s.outcome = Outcome::Silent;
        else return scriptError("unknown outcome \"" + t + "\"");
    }
    auto integer = [&](const char* key, auto& out, int64_t lo, int64_t hi) -> Status {
        const plist::Value* x = v.get(key);
        if (!x) return {};
        if (!x->isNumber()) return scriptError(std::string("\"") + key + "\" is not a number");
        const int64_t n = x->asInt64();
        if (n < lo || n > hi) return scriptError(std::string("\"") + key + "\" out of range");
        out = static_cast<std::remove_reference_t<decltype(out)>>(n);
        return {};
    };
    auto text = [&](const char* key, std::string& out) -> Status {
        const plist::Value* x = v.get(key);
        if (!x) return {};
        if (!x->isString() || !validAddress(x->stringValue()))
            return scriptError(std::string("\"") + key + "\" is not an address");
        out = x->stringValue();
        return {};
    };
    auto list = [&](const char* key, std::vector<std::string>& out) -> Status {
        const plist::Value* x = v.get(key);
        if (!x) return {};
        if (!x->isArray()) return scriptError(std::string("\"") + key + "\" is not an array");
        out.clear();
        for (const auto& e : x->elements()) {
            if (!e.isString() || e.stringValue().empty() || !validAddress(e.stringValue()))
                return scriptError(std::string("\"") + key + "\" holds something that is not an address");
            out.push_back(e.stringValue());
        }
        return {};
    };
    auto selectors = [&](const char* key, plist::Value& out) -> Status {
        const plist::Value* x = v.get(key);
        if (!x) return {};
        if (!x->isArray()) return scriptError(std::string("\"") + key + "\" is not an array");
        for (const auto& e : x->elements()) {
            if (!e.isDictionary()) return scriptError(std::string("\"") + key + "\" holds a non-dictionary");
        }
        out = *x;
        return {};
    };
    auto flag = [&](const char* key, bool& out) -> Status {
        const plist::Value* x = v.get(key);
        if (!x) return {};
        if (!x->isBool()) return scriptError(std::string("\"") + key + "\" is not a boolean");
        out = x->boolValue();
        return {};
    };
    auto choice = [&](const char* key, const char* yes, const char* no, bool& out) -> Status {
        const plist::Value* x = v.get(key);
        if (!x) return {};
        if (!x->isString() || (x->stringValue() != yes && x->stringValue() != no))
            return scriptError(std::string("\"") + key + "\" must be \"" + yes + "\" or \"" + no + "\"");
        out = x->stringValue() == yes;
        return {};
    };
    for (Status st : {integer("RejectReason", s.rejectReason, INT32_MIN, INT32_MAX),
                      integer("DelayMs", s.delayMs, 0, 600000), text("IPv4Address", s.ipv4Address),
                      text("IPv4Netmask", s.ipv4Netmask), text("IPv6Address", s.ipv6Address),
                      text("IPv6Netmask", s.ipv6Netmask), list("DNS", s.dns), list("PCSCF", s.pcscf),
                      selectors("TrafficSelectorsLocal", s.trafficSelectorsLocal),
                      selectors("TrafficSelectorsRemote", s.trafficSelectorsRemote), flag("Mobile", s.mobile),
                      choice("MOBIKE", "success", "fail", s.mobikeSucceeds),
                      integer("MOBIKEReason", s.mobikeReason, INT32_MIN, INT32_MAX),
                      choice("DPD", "alive", "timeout", s.dpdAnswers),
                      integer("DPDReason", s.dpdReason, INT32_MIN, INT32_MAX)}) {
        if (!st) return st.error();
    }
    return s;
}

plist::Value EpdgScript::toValue() const {
    plist::Array dnsList, pcscfList;
    for (auto& d : dns) dnsList.append(d);
    for (auto& p : pcscf) pcscfList.append(p);
    const char* o = outcome == Outcome::Connect ? "connect" : outcome == Outcome::Reject ? "reject" : "silent";
    return plist::Value::dictionary({{"Outcome", o},
                                     {"RejectReason", rejectReason},
                                     {"DelayMs", delayMs},
                                     {"IPv4Address", ipv4Address},
                                     {"IPv4Netmask", ipv4Netmask},
                                     {"IPv6Address", ipv6Address},
                                     {"IPv6Netmask", ipv6Netmask},
                                     {"DNS", dnsList},
                                     {"PCSCF", pcscfList},
                                     {"TrafficSelectorsLocal", trafficSelectorsLocal},
                                     {"TrafficSelectorsRemote", trafficSelectorsRemote},
                                     {"Mobile", mobile},
                                     {"MOBIKE", mobikeSucceeds ? "success" : "fail"},
                                     {"MOBIKEReason", mobikeReason},
                                     {"DPD", dpdAnswers ? "alive" : "timeout"},
                                     {"DPDReason", dpdReason}});
}

plist::Value EpdgScript::configurationAttributes() const {
    plist::Array items;
    auto item = [&](const char* name, const std::string& address) {
        items.append(plist::Value::dictionary({{"Name", name}, {"Address", address}}));
    };
    if (!ipv4Address.empty()) {
        item("AssignedIPv4Address", ipv4Address);
        item("AssignedIPv4NetMask", ipv4Netmask);
    }
    if (!ipv6Address.empty()) {
        items.append(plist::Value::dictionary(
            {{"Name", "AssignedIPv6Address"}, {"Address", ipv6Address}, {"Netmask", ipv6Netmask}}));
    }
    for (auto& d : dns) item(isIPv6(d) ? "AssignedIPv6DNS" : "AssignedIPv4DNS", d);
    for (auto& p : pcscf) item(isIPv6(p) ? "AssignedPCSCFIPv6" : "AssignedPCSCFIPv4", p);
    return items;
}

Result<EpdgScript> parseScript(std::string_view bytes) {
    if (bytes.size() > 64 * 1024) return scriptError("larger than 64 KiB");
    auto value = plist::decode(bytes);
    if (!value) return scriptError(value.error().description());
    return EpdgScript::fromValue(*value);
}

std::string scriptFilePath() { return "/tmp/kx/script.plist"; }

}  // namespace kestros::kx
