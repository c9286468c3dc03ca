/*
 * Turns a control dictionary into a typed request and back, and builds the two shapes of answer.
 * from() reads the command and the section first, then only the keys that command uses, and stops
 * at the first error; other keys are ignored. Its helpers give a value, nothing for an absent key,
 * or an error, so callers test the result first and the optional inside it second. dictionary()
 * writes the same keys, so a change on one side needs the same change on the other.
 */
#include "ControlRequest.h"

#include <cmath>

namespace postrelhost {

namespace {

using kestros::Error;
using kestros::plist::Value;

// Shared by three limits: the bulletins asked for, the log lines returned and the record
// identifiers one clear may name.
constexpr uint64_t kMaxCount = 1000;
constexpr double kMaxSleepSeconds = 365.0 * 86400.0;
// A message's user information: what a caller may hand a provider at most.
constexpr size_t kMaxUserInfoEntries = 256;
// The user information itself is depth 0, so a value eight levels below it still passes and one at
// the ninth refuses the whole message.
constexpr int kMaxUserInfoDepth = 8;

// The count is passed by reference and runs over the whole tree, not per level: a dictionary of
// two keys, one holding a list of three, makes 5 entries. The recursion stops as soon as either
// limit is passed, which also bounds the stack it uses.
bool boundedValue(const Value& v, int depth, size_t& entries) {
    if (depth > kMaxUserInfoDepth) return false;
    if (v.isArray()) {
        for (const auto& e : v.elements())
            if (++entries > kMaxUserInfoEntries || !boundedValue(e, depth + 1, entries)) return false;
    } else if (v.isDictionary()) {
        for (const auto& [k, e] : v.entries())
            if (++entries > kMaxUserInfoEntries || !boundedValue(e, depth + 1, entries)) return false;
    }
    return true;
}

Error bad(std::string what) { return Error(kControlErrorDomain, 1, std::move(what)); }

// A whole number in [0, max]; none when absent; an error when of another kind or out of range.
kestros::Result<std::optional<uint64_t>> count(const Value& d, const char* key, uint64_t max) {
    const Value* v = d.get(key);
    if (!v) return std::optional<uint64_t>();
    if (!v->isNumber()) return bad(std::string("\"") + key + "\" is no number");
    const double x = v->asDouble();
    // Finiteness and range come before the cast below, which is undefined for NaN, infinities and
    // values out of range. With a maximum of 1000, 1000.0 passes while 2.5, -1 and 1001 are
    // refused.
    if (!std::isfinite(x) || x < 0 || x > double(max) || x != std::floor(x))
        return bad(std::string("\"") + key + "\" is not a whole number from 0 to " + std::to_string(max));
    return std::optional<uint64_t>(uint64_t(x));
}

// Absent gives an empty optional, but a present key of another kind or with an empty string is an
// error, so an optional that holds a value never holds an empty string.
kestros::Result<std::optional<std::string>> text(const Value& d, const char* key) {
    const Value* v = d.get(key);
    if (!v) return std::optional<std::string>();
    if (!v->isString() || v->stringValue().empty()) return bad(std::string("\"") + key + "\" is no text");
    return std::optional<std::string>(v->stringValue());
}

}  // namespace

kestros::Result<ControlRequest> ControlRequest::from(const Value& d) {
    if (!d.isDictionary()) return bad("a request is a dictionary");
    auto command = text(d, "command");
    if (!command) return command.error();
    if (!*command) return bad("no \"command\"");
    ControlRequest r;
    auto section = text(d, "sectionID");
    if (!section) return section.error();
    r.sectionID = *section;
    const std::string& c = **command;
    if (c == "providers") {
        r.command = Command::Providers;
    } else if (c == "bulletins") {
        r.command = Command::Bulletins;
        if (!r.sectionID) return bad("\"bulletins\" needs a \"sectionID\"");
        auto dest = count(d, "destinations", UINT32_MAX);
        if (!dest) return dest.error();
        if (*dest) r.destinations = **dest;
        auto max = count(d, "maximumCount", kMaxCount);
        if (!max) return max.error();
        if (*max) r.maximumCount = **max;
    } else if (c == "held") {
        r.command = Command::Held;
    } else if (c == "tap") {
        r.command = Command::Tap;
        auto action = text(d, "actionIdentifier");
        if (!action) return action.error();
        if (!*action) return bad("\"tap\" needs an \"actionIdentifier\"");
        r.actionIdentifier = **action;
        auto publisher = text(d, "publisherBulletinID");
        if (!publisher) return publisher.error();
        auto record = text(d, "recordID");
        if (!record) return record.error();
        const Value* latest = d.get("latest");
        if (latest && !latest->isBool()) return bad("\"latest\" is no boolean");
        r.latest = latest && latest->boolValue();
        // Exactly one way to choose the bulletin: two identifiers, or one with "latest" true, add
        // up to 2 and are refused. A "latest" of false counts as not given.
        if (int(bool(*publisher)) + int(bool(*record)) + int(r.latest) != 1)
            return bad("\"tap\" needs one of \"publisherBulletinID\", \"recordID\" and \"latest\"");
        if (r.latest && !r.sectionID) return bad("\"latest\" needs a \"sectionID\"");
        r.publisherBulletinID = *publisher;
        r.recordID = *record;
    } else if (c == "clear") {
        r.command = Command::Clear;
        if (!r.sectionID) return bad("\"clear\" needs a \"sectionID\"");
        // No key leaves recordIDs unset, while an empty list is kept as a list that names nothing;
        // PostrelHost::clear treats the two differently.
        if (const Value* ids = d.get("recordIDs")) {
            if (!ids->isArray() || ids->elements().size() > kMaxCount) return bad("\"recordIDs\" is no list of at most 1000 texts");
            std::vector<std::string> list;
            for (const auto& e : ids->elements()) {
                if (!e.isString() || e.stringValue().empty()) return bad("\"recordIDs\" holds something other than a text");
                list.push_back(e.stringValue());
            }
            r.recordIDs = std::move(list);
        }
    } else if (c == "message") {
        r.command = Command::Message;
        if (!r.sectionID) return bad("\"message\" needs a \"sectionID\"");
        auto name = text(d, "name");
        if (!name) return name.error();
        if (!*name) return bad("\"message\" needs a \"name\"");
        r.name = **name;
        if (const Value* info = d.get("userInfo")) {
            size_t entries = 0;
            if (!info->isDictionary()) return bad("\"userInfo\" is no dictionary");
            if (!boundedValue(*info, 0, entries)) return bad("\"userInfo\" is too large");
            r.userInfo = *info;
        }
    } else if (c == "settings") {
        r.command = Command::Settings;
        if (!r.sectionID) return bad("\"settings\" needs a \"sectionID\"");
    } else if (c == "sleep") {
        r.command = Command::Sleep;
        const Value* v = d.get("seconds");
        if (!v || !v->isNumber()) return bad("\"sleep\" needs a number of \"seconds\"");
        const double s = v->asDouble();
        // Zero passes; the limit is per request, while HostClock bounds the total.
        if (!std::isfinite(s) || s < 0 || s > kMaxSleepSeconds)
            return bad("\"seconds\" is not from 0 to " + std::to_string(int64_t(kMaxSleepSeconds)));
        r.seconds = s;
    } else if (c == "log") {
        r.command = Command::Log;
        auto lines = count(d, "lines", kMaxCount);
        if (!lines) return lines.error();
        if (*lines) r.lines = **lines;
    } else {
        return bad("unknown command \"" + c + "\"");
    }
    return r;
}

// Writes only the keys of the chosen command, with numbers written even at their defaults. The
// section identifier is added at the end for any command that has one.
Value ControlRequest::dictionary() const {
    kestros::plist::Dictionary d;
    auto put = [&](const char* key, const std::optional<std::string>& v) {
        if (v) d.set(key, Value(*v));
    };
    switch (command) {
        case Command::Providers: d.set("command", Value("providers")); break;
        case Command::Bulletins:
            d.set("command", Value("bulletins"));
            d.set("destinations", Value::integer(destinations));
            d.set("maximumCount", Value::integer(maximumCount));
            break;
        case Command::Held: d.set("command", Value("held")); break;
        case Command::Tap:
            d.set("command", Value("tap"));
            d.set("actionIdentifier", Value(actionIdentifier));
            put("publisherBulletinID", publisherBulletinID);
            put("recordID", recordID);
            if (latest) d.set("latest", Value(true));
            break;
        case Command::Clear:
            d.set("command", Value("clear"));
            if (recordIDs) {
                std::vector<Value> ids;
                for (const auto& id : *recordIDs) ids.emplace_back(id);
                d.set("recordIDs", Value::array(std::move(ids)));
            }
            break;
        case Command::Message:
            d.set("command", Value("message"));
            d.set("name", Value(name));
            // A userInfo that was not set is no dictionary and is left out, because from() would
            // refuse the key with any other kind.
            if (userInfo.isDictionary()) d.set("userInfo", userInfo);
            break;
        case Command::Settings: d.set("command", Value("settings")); break;
        case Command::Sleep:
            d.set("command", Value("sleep"));
            d.set("seconds", Value::real(seconds));
            break;
        case Command::Log:
            d.set("command", Value("log"));
            d.set("lines", Value::integer(lines));
            break;
    }
    put("sectionID", sectionID);
    return std::move(d).freeze();
}

Value controlAnswer(std::vector<std::string> lines) {
    std::vector<Value> v;
    v.reserve(lines.size());
    for (auto& l : lines) v.emplace_back(std::move(l));
    return Value::dictionary({{"ok", Value(true)}, {"lines", Value::array(std::move(v))}});
}

Value controlError(const std::string& message) {
    return Value::dictionary({{"ok", Value(false)}, {"error", Value(message)}});
}

// Built on the first call and shared afterwards; a local static is initialized once even when
// several threads call at the same time.
std::shared_ptr<const kestros::qpc::Interface<ControlInterface>> controlInterface() {
    static const auto i = kestros::qpc::makeInterface<ControlInterface>(
        "PostrelHostControl",
        kestros::qpc::method<&ControlInterface::perform>("performRequest:reply:", {{"NSDictionary", "NSString", "NSNumber", "NSArray", "NSData", "NSDate"}}));
    return i;
}

}  // namespace postrelhost
