#include "keyvard/Daemon/VRLLoginCodeBackoff.h"

#include <cstdio>
#include <utility>

#include "kestros/account/VRLErrors.h"
#include "kestros/base/Singleton.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/time/Clock.h"
#include "keyvard/Daemon/KeyvardLog.h"

namespace keyvard {

namespace prefs = kestros::prefs;
namespace plist = kestros::plist;

namespace {

constexpr const char* kAccountsKey = "Accounts";
constexpr const char* kWrongTriesKey = "WrongTries";
constexpr const char* kLastTryKey = "LastTry";
constexpr int64_t kNanosecondsPerSecond = 1000000000;
// Bounds of the settings: a cap of more than a day would lock an account out for good.
constexpr int64_t kMostFreeTries = 100;
constexpr int64_t kLongestDelaySeconds = 24 * 60 * 60;

std::mutex gInstanceLock;
std::shared_ptr<VRLLoginCodeBackoff>& instanceSlot() {
    static auto* s = new std::shared_ptr<VRLLoginCodeBackoff>;  // never destroyed: queues ask at exit
    return *s;
}

std::optional<int64_t> setting(const char* key, int64_t lowest, int64_t highest) {
    const auto v = prefs::copyValue(key, kVRLPreferencesDomain, prefs::kCurrentUser, prefs::kAnyHost);
    if (!v) return std::nullopt;
    // A whole number only: never a text, nor a fraction cut down.
    std::optional<int64_t> n;
    if (v->isNumber() && !plist::isFloatKind(v->numberKind()))
        n = plist::Value::dictionary({{key, *v}}).getInt(key);
    if (!n || *n < lowest || *n > highest) {
        VRL_LOG(kVRLLogError, "Ignoring the setting %@ of %@: it is not a whole number from %@ to %@.", key,
                kVRLPreferencesDomain, lowest, highest);
        return std::nullopt;
    }
    return n;
}

std::string utcText(int64_t wallNanoseconds) {
    const auto t = kestros::time::utcTime(wallNanoseconds / kNanosecondsPerSecond);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

}  // namespace

std::shared_ptr<VRLLoginCodeBackoff> VRLLoginCodeBackoff::sharedInstance() {
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard l(gInstanceLock);
            instanceSlot().reset();
        });
    });
    std::lock_guard l(gInstanceLock);
    if (!instanceSlot()) instanceSlot() = std::make_shared<VRLLoginCodeBackoff>();
    return instanceSlot();
}

VRLLoginCodeBackoff::Limits VRLLoginCodeBackoff::currentLimits() {
    prefs::synchronize(kVRLPreferencesDomain, prefs::kCurrentUser, prefs::kAnyHost);
    Limits limits;
    if (auto n = setting(kVRLLoginCodeFreeTriesKey, 0, kMostFreeTries)) limits.freeTries = *n;
    if (auto n = setting(kVRLLoginCodeFirstDelayKey, 1, kLongestDelaySeconds))
        limits.firstDelay = std::chrono::seconds(*n);
    if (auto n = setting(kVRLLoginCodeMaximumDelayKey, 1, kLongestDelaySeconds))
        limits.maximumDelay = std::chrono::seconds(*n);
    if (limits.maximumDelay < limits.firstDelay) limits.maximumDelay = limits.firstDelay;
    return limits;
}

std::chrono::seconds VRLLoginCodeBackoff::delayAfter(int64_t wrongTries, const Limits& limits) {
    if (wrongTries < limits.freeTries) return std::chrono::seconds(0);
    std::chrono::seconds delay = limits.firstDelay;
    for (int64_t n = limits.freeTries; n < wrongTries && delay < limits.maximumDelay; ++n) delay *= 2;
    return std::min(delay, limits.maximumDelay);
}

VRLLoginCodeBackoff::Entry& VRLLoginCodeBackoff::entryFor_(const std::string& account) {
    if (!loaded_) {
        loaded_ = true;
        prefs::synchronize(kVRLLoginCodeTriesDomain, prefs::kCurrentUser, prefs::kAnyHost);
        const auto stored = prefs::copyValue(kAccountsKey, kVRLLoginCodeTriesDomain, prefs::kCurrentUser, prefs::kAnyHost);
        if (stored && stored->isDictionary()) {
            for (const auto& [name, value] : stored->entries()) {
                Entry e;
                e.wrongTries = std::max<int64_t>(0, value.getInt(kWrongTriesKey).value_or(0));
                e.lastTry = value.getInt(kLastTryKey).value_or(0);
                if (e.wrongTries > 0) entries_[name] = e;
            }
        }
    }
    return entries_[account];
}

void VRLLoginCodeBackoff::store_() {
    plist::Dictionary accounts;
    for (const auto& [name, e] : entries_) {
        if (e.wrongTries == 0) continue;
        accounts.set(name, plist::Value::dictionary({{kWrongTriesKey, plist::Value(e.wrongTries)},
                                                     {kLastTryKey, plist::Value(e.lastTry)}}));
    }
    auto written = prefs::setValue(kAccountsKey, std::move(accounts).freeze(), kVRLLoginCodeTriesDomain,
                                   prefs::kCurrentUser, prefs::kAnyHost);
    if (!written)
        VRL_LOG(kVRLLogError, "Could not keep the count of wrong login codes: %@", written.error());
}

std::optional<kestros::Error> VRLLoginCodeBackoff::beginTry(const std::string& account) {
    const Limits limits = currentLimits();
    const int64_t now = kestros::time::wallNanoseconds();
    std::lock_guard l(lock_);
    Entry& e = entryFor_(account);
    const int64_t delay = delayAfter(e.wrongTries, limits).count() * kNanosecondsPerSecond;
    // A wall clock set back never makes the wait longer than one delay.
    const int64_t allowedAt = std::min(e.lastTry + delay, now + delay);
    if (e.wrongTries > 0 && now < allowedAt) {
        const int64_t waitSeconds = (allowedAt - now + kNanosecondsPerSecond - 1) / kNanosecondsPerSecond;
        VRL_LOG(kVRLLogError,
                "Refusing a login code for %@ unchecked: %@ wrong codes in a row, the next is taken in %@ s.",
                account, e.wrongTries, waitSeconds);
        kestros::account::VRLErrorUserInfo info;
        info.localizedDescription = "Too many wrong login codes. Try again in " + std::to_string(waitSeconds) +
                                    (waitSeconds == 1 ? " second" : " seconds") + " (at " + utcText(allowedAt) + ").";
        info.other["RetryAfterSeconds"] = waitSeconds;
        return kestros::account::vrl_errorWithCode(kestros::account::VRLErrorMaximumLoginAttempts, info);
    }
    e.wrongTries += 1;
    e.lastTry = now;
    store_();
    return std::nullopt;
}

void VRLLoginCodeBackoff::endTry(const std::string& account, Outcome outcome) {
    if (outcome == Outcome::Wrong) return;  // counted when it was let through
    std::lock_guard l(lock_);
    Entry& e = entryFor_(account);
    if (outcome == Outcome::Right) {
        if (e.wrongTries > 1) VRL_LOG(kVRLLogNotice, "A right login code for %@ clears its count of wrong ones.", account);
        e.wrongTries = 0;
    } else {
        e.wrongTries = std::max<int64_t>(0, e.wrongTries - 1);
    }
    if (e.wrongTries == 0) entries_.erase(account);
    store_();
}

int64_t VRLLoginCodeBackoff::wrongTries(const std::string& account) {
    std::lock_guard l(lock_);
    return entryFor_(account).wrongTries;
}

int64_t VRLLoginCodeBackoff::nextTryAllowedAt(const std::string& account) {
    const Limits limits = currentLimits();
    std::lock_guard l(lock_);
    const Entry& e = entryFor_(account);
    if (e.wrongTries == 0) return 0;
    return e.lastTry + delayAfter(e.wrongTries, limits).count() * kNanosecondsPerSecond;
}

}  // namespace keyvard
