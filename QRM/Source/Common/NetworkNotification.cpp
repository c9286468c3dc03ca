/*
 * Turns a carrier text into a kind and a dictionary of typed values, and the dictionary back into
 * text. The constructor does the whole parse: the name before "?" picks the kind, the kind decides
 * which keys are kept, and one malformed segment discards everything. A text left without a kind
 * is then tried as a URL. Later changes go into the same dictionary, and the modified flag decides
 * whether the received text or a rebuilt one is handed out.
 */
#include "QRM/Source/Common/NetworkNotification.h"

#include <cctype>
#include <cstdint>
#include <ctime>
#include <limits>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "kestros/time/Clock.h"

using kestros::plist::Value;

namespace {

// Both arrays are indexed by the Kind value; slot 0 stays empty because kNone has no names or
// keys. std::less<> allows lookups by string_view without building a string.
struct KindTables {
    std::set<std::string, std::less<>> names[4];
    std::set<std::string, std::less<>> keys[4];
};

const KindTables& tables() {
    static const KindTables t = [] {
        KindTables k;
        k.names[1] = {"STATE", "MBOXUPDATE", "GREETINGCHANGED", "SERVERCHANGED", "UNRECOGNIZED"};
        k.keys[1] = {"state", "name", "pw", "server", "port", "m", "cmd", "_timestamp"};
        k.names[2] = {"DATA-ACTIVATION", "DATA-USAGE"};
        k.keys[2] = {"notification", "success", "MSISDN", "plan", "used", "delay", "last-updated",
                     "autorenew", "intl", "end", "bucket", "allowed", "expiry", "stacking"};
        k.names[3] = {"REG-REQ", "REG-RESP"};
        k.keys[3] = {"notification", "t", "n", "s", "r", "i", "m", "u", "v"};
        return k;
    }();
    return t;
}

// The match is case-sensitive, so "state" has no kind. No name appears under two kinds, so the
// order of the search does not matter.
NetworkNotification::Kind kindOfName(std::string_view name) {
    for (int k = 1; k <= 3; ++k)
        if (tables().names[k].count(name)) return static_cast<NetworkNotification::Kind>(k);
    return NetworkNotification::kNone;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The casts to unsigned char are needed because tolower is undefined for negative char values
    // other than EOF.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Accepts an optional sign followed by digits only: "-42" gives -42, while "", "+" and "4 2" give
// nothing.
std::optional<int64_t> parseInteger(std::string_view s) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    if (i == s.size()) return std::nullopt;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(s[i] - '0');
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    }
    // v is at most the int64_t maximum here, so neither the cast nor the negation can overflow.
    // The most negative int64_t is refused above, since its magnitude is one too large.
    return negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}

// "MM:dd:yyyy:HH:mm:ss" in GMT; the carrier's own zone is not known on this device.
std::optional<double> parseDate(std::string_view s) {
    // The widths are exact: "01:31:2024:08:05:09" is accepted, "1:31:2024:08:05:09" is not.
    static constexpr int kWidths[] = {2, 2, 4, 2, 2, 2};
    int fields[6];
    size_t pos = 0;
    for (int f = 0; f < 6; ++f) {
        if (f > 0) {
            if (pos >= s.size() || s[pos] != ':') return std::nullopt;
            ++pos;
        }
        // Checked before the digits are read, so s[pos++] below stays inside the text.
        if (pos + kWidths[f] > s.size()) return std::nullopt;
        int v = 0;
        for (int i = 0; i < kWidths[f]; ++i) {
            char c = s[pos++];
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + (c - '0');
        }
        fields[f] = v;
    }
    if (pos != s.size()) return std::nullopt;
    // Fields are built from digits and cannot be negative, so hours, minutes and seconds need only
    // an upper bound. Second 60 passes as a leap second, and timegm carries it into the next
    // minute.
    if (fields[0] < 1 || fields[0] > 12 || fields[1] < 1 || fields[1] > 31 || fields[3] > 23 || fields[4] > 59 ||
        fields[5] > 60)
        return std::nullopt;
    struct tm tm {};
    // struct tm counts months from 0 and years from 1900, so January 2024 becomes month 0, year
    // 124.
    tm.tm_mon = fields[0] - 1;
    tm.tm_mday = fields[1];
    tm.tm_year = fields[2] - 1900;
    tm.tm_hour = fields[3];
    tm.tm_min = fields[4];
    tm.tm_sec = fields[5];
    return kestros::time::absoluteTimeFromUnix(static_cast<double>(timegm(&tm)));
}

// The inverse of parseDate, in the same field order and in GMT; a fraction of a second is dropped
// by the cast.
std::string dateText(double absolute) {
    time_t unix = static_cast<time_t>(kestros::time::unixFromAbsoluteTime(absolute));
    struct tm tm {};
    gmtime_r(&unix, &tm);
    return fmt::format("{:02d}:{:02d}:{:04d}:{:02d}:{:02d}:{:02d}", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The key alone decides the type, and a value that does not fit it is refused rather than kept as
// text. Keys outside the three groups, such as "MSISDN" and "plan", stay text.
std::optional<Value> convertDataPlanValue(const std::string& key, const std::string& value) {
    if (key == "success" || key == "autorenew" || key == "intl" || key == "stacking") {
        if (equalsIgnoringCase(value, "yes")) return Value(true);
        if (equalsIgnoringCase(value, "no")) return Value(false);
        return std::nullopt;
    }
    if (key == "last-updated" || key == "end" || key == "expiry") {
        auto d = parseDate(value);
        if (!d) return std::nullopt;
        return Value::date(*d);
    }
    if (key == "used" || key == "delay" || key == "bucket" || key == "allowed") {
        auto n = parseInteger(value);
        if (!n) return std::nullopt;
        return Value::integer(*n);
    }
    return Value(value);
}

// Values as they read back through the parser.
std::string valueText(const Value& v) {
    if (v.isString()) return v.stringValue();
    if (v.isBool()) return v.boolValue() ? "yes" : "no";
    if (v.isDate()) return dateText(v.dateValue());
    if (v.isNumber()) return fmt::format("{}", v.asInt64());
    return v.description();
}

// An absolute URL: a scheme, ":", and no blanks or control characters.
bool isAbsoluteUrl(std::string_view s) {
    size_t colon = s.find(':');
    // Refuses ":x", "abc" and "abc:". Past this test the colon is at index 1 or later, so s[0]
    // exists.
    if (colon == 0 || colon == std::string_view::npos || colon + 1 == s.size()) return false;
    if (!std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    for (size_t i = 1; i < colon; ++i) {
        char c = s[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    for (char c : s)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

NetworkNotification::NetworkNotification(std::string text) : text_(std::move(text)) {
    parse();
    // A URL counts as voicemail but has no dictionary, so name() returns nothing and
    // setValueForKey refuses every key.
    if (kind_ == kNone && isAbsoluteUrl(text_)) {
        url_ = text_;
        kind_ = kVoicemail;
    }
}

// For "STATE?m=3;;zz=1" the kind is kVoicemail and "m" is stored as "3"; the empty segment and the
// unknown key "zz" are passed over. "STATE?m=3;pw=" ends with no kind and no dictionary, because
// "pw" has no value.
void NetworkNotification::parse() {
    if (text_.empty()) return;
    size_t q = text_.find('?');
    // Without a "?" q is npos, and substr takes the whole text as the name.
    std::string name = text_.substr(0, q);
    kind_ = kindOfName(name);
    if (kind_ == kNone) return;
    dictionary_.emplace();
    dictionary_->set("notification", Value(name));
    if (q != std::string::npos) {
        std::string_view rest = std::string_view(text_).substr(q + 1);
        while (true) {
            size_t semi = rest.find(';');
            std::string_view segment = rest.substr(0, semi);
            if (!segment.empty()) {
                // Only the first "=" separates, so a value may itself contain "=".
                size_t eq = segment.find('=');
                if (eq == std::string_view::npos || eq == 0 || eq + 1 == segment.size()) {
                    kind_ = kNone;
                    break;
                }
                std::string key(segment.substr(0, eq));
                // Both calls read kind_, and the setter also needs dictionary_, so the two must be
                // set before this loop. A value that fails conversion just leaves its key out.
                // Passing false keeps modified_ clear, so parsing alone never causes the text to
                // be rebuilt.
                if (NotificationKeyIsValidForType(key)) setValueForKey(std::string(segment.substr(eq + 1)), key, false);
            }
            if (semi == std::string_view::npos) break;
            rest.remove_prefix(semi + 1);
        }
    }
    // Also drops the parameters stored before the malformed segment was met.
    if (kind_ == kNone) dictionary_.reset();
}

std::optional<std::string> NetworkNotification::name() const {
    if (!dictionary_ || kind_ == kNone) return std::nullopt;
    const Value* v = dictionary_->get("notification");
    if (!v || !v->isString()) return std::nullopt;
    return v->stringValue();
}

Value NetworkNotification::parsedNotification() const { return dictionary_ ? dictionary_->freeze() : Value(); }

bool NetworkNotification::NotificationKeyIsValidForType(const std::string& key) const {
    if (kind_ == kNone) return false;
    return tables().keys[kind_].count(key) != 0;
}

bool NetworkNotification::setValueForKey(const std::string& value, const std::string& key, bool trackChanges) {
    if (key.empty() || !dictionary_ || kind_ == kNone) return false;
    if (kind_ == kDataPlan) {
        std::optional<Value> converted = convertDataPlanValue(key, value);
        if (!converted) return false;
        dictionary_->set(key, std::move(*converted));
    } else {
        dictionary_->set(key, Value(value));
    }
    if (trackChanges) modified_ = true;
    return true;
}

std::string NetworkNotification::notificationString() {
    std::optional<std::string> n = name();
    // Without a tracked change the text comes back exactly as received, including keys the parser
    // ignored. A rebuilt text holds only what is in the dictionary.
    if (!modified_ || !n) return text_;
    std::string out = *n;
    // The name is itself an entry, so a size of 1 means there are no parameters and no "?" is
    // written.
    if (dictionary_->size() > 1) {
        out += "?";
        bool first = true;
        const Value frozen = dictionary_->freeze();
        for (const auto& [key, value] : frozen.entries()) {
            if (key == "notification") continue;
            if (!first) out += ";";
            first = false;
            out += key + "=" + valueText(value);
        }
    }
    text_ = out;
    return text_;
}

std::string NetworkNotification::describeForLog() const {
    // A URL is reported only by a marker, so its content does not reach the log line.
    if (!dictionary_) return url_ ? "<url>" : "<none>";
    std::string out = "{";
    bool first = true;
    const Value frozen = dictionary_->freeze();
    for (const auto& [key, value] : frozen.entries()) {
        if (!first) out += ", ";
        first = false;
        out += key + "=" + (key == "pw" ? std::string("<hidden>") : valueText(value));
    }
    return out + "}";
}
