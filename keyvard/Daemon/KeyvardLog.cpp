#include "keyvard/Daemon/KeyvardLog.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "kestros/log/Log.h"

namespace keyvard {

namespace plist = kestros::plist;

const std::vector<std::string>& keyvardMaskedKeys() {
    // The results and request keys that carry secrets; anything naming a password, token, secret,
    // code or key is masked as well (keyvardIsMaskedKey), so a new key errs on the quiet side.
    static const std::vector<std::string> kKeys = {
        "VRLAuthenticationPasswordKey",
        "VRLAuthenticationRawPasswordKey",
        "VRLAuthenticationPasswordResetTokenKey",
        "VRLAuthenticationContinuationTokenKey",
        "VRLAuthenticationHeartbeatTokenKey",
        "VRLAuthenticationMasterTokenKey",
        "VRLAuthenticationIdentityTokenKey",
        "VRLAuthenticationAppTokensKey",
        "QuillonIDClientIdentifier",
        "X-Quillon-Identity-Token",
        "X-Quillon-PE-Token",
        "X-Quillon-HB-Token",
        "X-Quillon-Continuation-Token",
        "X-Quillon-PRK",
        "security-code",
        "ptkn",
        "noptkn",
        "spd",
        "sk",
        "c",
        "M1",
        "M2",
        "A",
        "B",
        "password",
    };
    return kKeys;
}

bool keyvardIsMaskedKey(std::string_view key) {
    const auto& keys = keyvardMaskedKeys();
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) return true;
    std::string lower(key);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* word : {"password", "token", "secret", "credential", "passcode", "code", "sessionkey"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

namespace {
constexpr int kMaxDepth = 32;

plist::Value redact(const plist::Value& v, int depth) {
    if (depth > kMaxDepth) return plist::Value("<...>");
    if (v.isDictionary()) {
        plist::Dictionary d;
        for (const auto& [key, value] : v.entries())
            d.set(key, keyvardIsMaskedKey(key) ? plist::Value("<private>") : redact(value, depth + 1));
        return std::move(d).freeze();
    }
    if (v.isArray()) {
        plist::Array a;
        for (const auto& e : v.elements()) a.append(redact(e, depth + 1));
        return std::move(a).freeze();
    }
    return v;
}
}  // namespace

std::string keyvardRedacted(const plist::Value& value) {
    if (value.isNull()) return "(null)";
    return redact(value, 0).description();
}

bool keyvardLogEnabled(int level) { return kestros::log::enabled(level); }

void keyvardWrite(int level, const char* method, int line, std::string_view text) {
    std::string out;
    out.reserve(text.size() + 48);
    out += method ? method : "?";
    out += ':';
    out += std::to_string(line);
    out += " [";
    out += std::to_string(level);
    out += "] ";
    out += text;
    kestros::log::write(level, out);
}

namespace detail {
std::string format(std::string_view format, const std::vector<std::string>& args) {
    std::string out;
    out.reserve(format.size() + 32);
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // A conversion: flags, width and length letters up to the conversion letter.
        size_t j = i + 1;
        while (j < format.size() && std::strchr("-+ #0123456789.hlqjztL", format[j])) ++j;
        if (j >= format.size()) {
            out.append(format.substr(i));
            break;
        }
        out += next < args.size() ? args[next] : std::string("(missing)");
        ++next;
        i = j;
    }
    return out;
}
}  // namespace detail

}  // namespace keyvard
