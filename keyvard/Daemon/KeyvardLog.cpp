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
    // Never destroyed: threads still log while the process exits.
    static const auto* kKeys = new std::vector<std::string>{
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
    return *kKeys;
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

void keyvardWrite(int level, std::string_view method, int line, std::string_view text) {
    std::string out;
    out.reserve(text.size() + 48);
    out += method.empty() ? std::string_view("?") : method;
    out += ':';
    out += std::to_string(line);
    out += " [";
    out += std::to_string(level);
    out += "] ";
    out += text;
    kestros::log::write(level, out);
}

namespace detail {
std::string_view methodName(std::string_view s) {
    // The function a block was made in: the text before its first "::<lambda" (GCC) or
    // "::(anonymous class)"-like marker.
    for (std::string_view marker : {"::<lambda", "::(lambda", "::<unnamed"})
        if (size_t at = s.find(marker); at != std::string_view::npos) s = s.substr(0, at);
    // Drop the parameter list (and qualifiers after it): from the '(' that matches the last ')'.
    if (size_t close = s.rfind(')'); close != std::string_view::npos) {
        int depth = 0;
        for (size_t i = close + 1; i-- > 0;) {
            if (s[i] == ')') ++depth;
            else if (s[i] == '(' && --depth == 0) {
                s = s.substr(0, i);
                break;
            }
        }
    }
    // Drop template arguments at the end ("method<int>").
    if (!s.empty() && s.back() == '>') {
        int depth = 0;
        for (size_t i = s.size(); i-- > 0;) {
            if (s[i] == '>') ++depth;
            else if (s[i] == '<' && --depth == 0) {
                s = s.substr(0, i);
                break;
            }
        }
    }
    if (size_t colon = s.rfind("::"); colon != std::string_view::npos) s = s.substr(colon + 2);
    if (size_t space = s.rfind(' '); space != std::string_view::npos) s = s.substr(space + 1);
    while (!s.empty() && (s.front() == '*' || s.front() == '&')) s.remove_prefix(1);
    return s;
}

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
