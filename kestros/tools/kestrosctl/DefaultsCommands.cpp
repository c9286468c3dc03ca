// kestrosctl defaults: reads and writes preference domains of a device user (any host).

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>

#include "Commands.h"
#include "kestros/activity/ContinuationSetting.h"
#include "kestros/base/Strings.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"

namespace kestrosctl {

namespace {

using kestros::plist::Value;
namespace prefs = kestros::prefs;

const char* kDefaultsUsage =
    "usage: kestrosctl defaults [--user NAME] read DOMAIN [KEY]\n"
    "       kestrosctl defaults [--user NAME] write DOMAIN KEY [-int|-bool|-string|-real] VALUE\n"
    "       kestrosctl defaults [--user NAME] delete DOMAIN KEY\n"
    "DOMAIN -g is the any-application domain. The user is mobile unless given.\n";

int usage(const std::string& message) {
    std::cerr << kDefaultsUsage;
    return fail("defaults: " + message);
}

std::string domainOf(const std::string& word) { return word == "-g" ? prefs::kAnyApplication : word; }

// A preference whose followers listen for a name of their own, not for the domain's change: tell
// them as the settings would.
void announce(const std::string& domain, const std::string& key) {
    if (kestros::activity::isActivityContinuationPreference(domain, key))
        kestros::activity::postActivityContinuationChanged();
}

int notFound(const std::string& domain, const std::string& key) {
    return fail("The domain/default pair of (" + domain + ", " + key + ") does not exist");
}

// Strings print as they are; everything else in the readable property-list form.
std::string text(const Value& v) { return v.isString() ? v.stringValue() : v.description(); }

std::optional<Value> parseTyped(const std::string& type, const std::string& text) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (type == "-string") return Value(text);
    if (type == "-int") {
        int64_t n = 0;
        auto [end, ec] = std::from_chars(first, last, n);
        if (text.empty() || ec != std::errc() || end != last) return std::nullopt;
        return Value(n);
    }
    if (type == "-real") {
        double d = 0;
        auto [end, ec] = std::from_chars(first, last, d);
        if (text.empty() || ec != std::errc() || end != last || !std::isfinite(d)) return std::nullopt;
        return Value(d);
    }
    if (type == "-bool") {
        for (const char* yes : {"true", "yes", "1"})
            if (kestros::strings::equalsCaseInsensitive(text, yes)) return Value(true);
        for (const char* no : {"false", "no", "0"})
            if (kestros::strings::equalsCaseInsensitive(text, no)) return Value(false);
    }
    return std::nullopt;
}

int read(const Args& a, const std::string& user) {
    if (a.size() < 2 || a.size() > 3) return usage("read takes DOMAIN [KEY]");
    std::string domain = domainOf(a[1]);
    if (!prefs::domainPath(domain, user, prefs::kAnyHost)) return usage("invalid domain " + a[1]);
    if (a.size() == 3) {
        auto v = prefs::copyValue(a[2], domain, user, prefs::kAnyHost);
        if (!v) return notFound(a[1], a[2]);
        std::cout << text(*v) << "\n";
        return 0;
    }
    Value all = prefs::copyMultiple({}, domain, user, prefs::kAnyHost);
    if (all.size() == 0) return fail("Domain " + a[1] + " does not exist");
    std::cout << all.description() << "\n";
    return 0;
}

int write(const Args& a, const std::string& user) {
    std::string type = "-string";
    Args rest(a.begin() + 1, a.end());
    if (rest.size() == 4) {
        type = rest[2];
        rest.erase(rest.begin() + 2);
    }
    if (rest.size() != 3) return usage("write takes DOMAIN KEY [-int|-bool|-string|-real] VALUE");
    if (type != "-string" && type != "-int" && type != "-bool" && type != "-real")
        return usage("unknown value type " + type);
    auto value = parseTyped(type, rest[2]);
    if (!value) return fail("defaults write: \"" + rest[2] + "\" is not a valid " + type.substr(1) + " value");
    auto status = prefs::setValue(rest[1], *value, domainOf(rest[0]), user, prefs::kAnyHost);
    if (!status) return fail("defaults write " + rest[0] + " " + rest[1] + ": " + status.error().localizedDescription());
    announce(domainOf(rest[0]), rest[1]);
    return 0;
}

int remove(const Args& a, const std::string& user) {
    if (a.size() != 3) return usage("delete takes DOMAIN KEY");
    std::string domain = domainOf(a[1]);
    if (!prefs::domainPath(domain, user, prefs::kAnyHost)) return usage("invalid domain " + a[1]);
    if (!prefs::copyValue(a[2], domain, user, prefs::kAnyHost)) return notFound(a[1], a[2]);
    auto status = prefs::setValue(a[2], std::nullopt, domain, user, prefs::kAnyHost);
    if (!status) return fail("defaults delete " + a[1] + " " + a[2] + ": " + status.error().localizedDescription());
    announce(domain, a[2]);
    return 0;
}

}  // namespace

int runDefaults(const Args& args) {
    Args a = args;
    std::string user = "mobile";
    for (size_t i = 0; i < a.size();) {
        if (a[i] != "--user") {
            ++i;
            continue;
        }
        if (i + 1 >= a.size()) return usage("--user needs a name");
        user = a[i + 1];
        a.erase(a.begin() + i, a.begin() + i + 2);
    }
    if (auto status = prefs::setCurrentUser(user); !status) return usage(status.error().localizedDescription());
    if (a.empty()) return usage("missing command");
    if (a[0] == "read") return read(a, user);
    if (a[0] == "write") return write(a, user);
    if (a[0] == "delete") return remove(a, user);
    return usage("unknown command " + a[0]);
}

}  // namespace kestrosctl
