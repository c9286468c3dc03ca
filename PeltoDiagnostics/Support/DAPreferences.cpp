/*
 * Reads and writes the engine's preferences in one domain, for the current user on any host. The
 * named getters go through DACopyPreference and turn a missing or wrongly typed value into a
 * default or none. They keep no copy of their own, so each call asks the preferences again.
 */
#include "PeltoDiagnostics/Support/DAPreferences.h"

#include <cerrno>
#include <cstdlib>

#include "kestros/prefs/Preferences.h"

namespace diagnostics {

namespace prefs = kestros::prefs;
using kestros::plist::Value;

std::optional<Value> DACopyPreference(std::string_view key) {
    prefs::synchronize(kDAPreferenceDomain, prefs::kCurrentUser, prefs::kAnyHost);
    return prefs::copyValue(key, kDAPreferenceDomain, prefs::kCurrentUser, prefs::kAnyHost);
}

bool DASetPreference(std::string_view key, const std::optional<Value>& value) {
    auto status = prefs::setValue(key, value, kDAPreferenceDomain, prefs::kCurrentUser, prefs::kAnyHost);
    // Runs even when setValue failed; the returned flag reports on setValue alone.
    prefs::synchronize(kDAPreferenceDomain, prefs::kCurrentUser, prefs::kAnyHost);
    return status.ok();
}

namespace {

std::optional<int64_t> integerOf(const std::optional<Value>& v) {
    if (!v || !v->isNumber()) return std::nullopt;
    return v->asInt64();
}

// A space threshold: a text by its leading integer (a text with none reads as 0), a number as
// an unsigned one, anything else the default. A negative value would read as some 1.8e19 bytes
// and block every session: it counts as 0.
uint64_t spaceValue(std::string_view key, int64_t fallback) {
    auto v = DACopyPreference(key);
    if (!v) return uint64_t(fallback);
    if (v->isString()) {
        const std::string text = v->stringValue();
        errno = 0;
        // "500MB" reads as 500 and "abc" as 0. Out of range, strtoll returns the nearest limit, so
        // a huge number gives the largest long long.
        const long long n = std::strtoll(text.c_str(), nullptr, 10);
        return n < 0 ? 0 : uint64_t(n);
    }
    if (v->isNumber()) {
        if (kestros::plist::isFloatKind(v->numberKind())) return v->asDouble() < 0 ? 0 : v->asUInt64();
        // An unsigned value skips the sign test, since one of 2^63 or more has no int64_t form and
        // could pass for negative.
        if (!kestros::plist::isUnsignedKind(v->numberKind()) && v->asInt64() < 0) return 0;
        return v->asUInt64();
    }
    return uint64_t(fallback);
}

}  // namespace

uint64_t DAPreferenceServer() {
    auto n = integerOf(DACopyPreference(kDAServerKey));
    // Without the sign test -1 would become 18446744073709551615.
    if (!n || *n < 0) return 0;
    return uint64_t(*n);
}

std::optional<std::string> DAPreferenceCustomServerURL() {
    auto v = DACopyPreference(kDACustomServerURLKey);
    if (!v || !v->isString()) return std::nullopt;
    return v->stringValue();
}

bool DAPreferenceRelaxTimeouts() {
    auto v = DACopyPreference(kDARelaxTimeoutsKey);
    if (!v) return false;
    if (v->isBool()) return v->boolValue();
    // The number 1 counts as true and 0 as false; a text, even "true", falls through to false.
    if (v->isNumber()) return v->asInt64() != 0;
    return false;
}

// Returned as stored, without a range check; DAConfigureLogging clamps it to -1 ... 7.
int64_t DAPreferenceLogLevel() { return integerOf(DACopyPreference(kDALogLevelKey)).value_or(0); }

uint64_t DAPreferenceMinimumFreeSystemSpace() {
    return spaceValue(kDAMinimumFreeSystemSpaceKey, kDADefaultMinimumFreeSystemSpace);
}

uint64_t DAPreferenceMinimumFreeUserSpace() {
    return spaceValue(kDAMinimumFreeUserSpaceKey, kDADefaultMinimumFreeUserSpace);
}

std::optional<std::string> DAPreferenceCurrentSessionID() {
    auto v = DACopyPreference(kDACurrentSessionIDKey);
    if (!v || !v->isString()) return std::nullopt;
    return v->stringValue();
}

std::optional<bool> DAPreferenceInCurrentSession() {
    auto v = DACopyPreference(kDAInCurrentSessionKey);
    // None keeps "not set" apart from a stored false. A number is not converted here, unlike in
    // DAPreferenceRelaxTimeouts.
    if (!v || !v->isBool()) return std::nullopt;
    return v->boolValue();
}

}  // namespace diagnostics
