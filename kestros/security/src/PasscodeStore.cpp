#include "kestros/security/PasscodeStore.h"

#include <openssl/evp.h>

#include <map>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/security/Digest.h"
#include "kestros/security/Random.h"
#include "kestros/security/Status.h"

namespace kestros::security::keybag {

namespace {

constexpr size_t kSaltBytes = 16;
constexpr size_t kVerifierBytes = 32;
constexpr uint32_t kDefaultRounds = 100000;
// A damaged file must not make every check take minutes.
constexpr uint32_t kMaxRounds = 10000000;

struct State {
    std::mutex mutex;
    int token = notify::NOTIFY_TOKEN_INVALID;
    bool loaded = false;
    Bytes salt, verifier;
    uint32_t rounds = 0;
    int kind = 0;
    bool locked = false;
    // Cleared by a boot with a passcode, set by the first unlock after it.
    bool unlockedSinceBoot = true;
    bool alphanumericRequired = false;
    // This process's assertions and a lock that waits for their release.
    std::map<uint64_t, bool> assertions;
    uint64_t nextAssertion = 1;
    bool lockPending = false;
    uint32_t newRounds = kDefaultRounds;
};

State& state() {
    static State* s = [] {
        auto* created = new State;
        registerSingletonReset([created] {
            std::lock_guard lock(created->mutex);
            if (created->token != notify::NOTIFY_TOKEN_INVALID) notify::notify_cancel(created->token);
            created->token = notify::NOTIFY_TOKEN_INVALID;
            created->loaded = false;
            created->salt.clear();
            created->verifier.clear();
            created->assertions.clear();
            created->lockPending = false;
            created->newRounds = kDefaultRounds;
        });
        return created;
    }();
    return *s;
}

bool hasPasscode(const State& s) { return s.verifier.size() == kVerifierBytes && !s.salt.empty() && s.rounds > 0; }

// Reads the file again when another process (or this one) announced a change since the last look.
void refresh(State& s) {
    if (s.token == notify::NOTIFY_TOKEN_INVALID) notify::notify_register_check(kLockStatusNotification, &s.token);
    int changed = 1;
    if (s.token != notify::NOTIFY_TOKEN_INVALID) notify::notify_check(s.token, &changed);
    if (s.loaded && !changed) return;
    s.loaded = true;
    s.salt.clear();
    s.verifier.clear();
    s.rounds = 0;
    s.kind = 0;
    s.locked = false;
    s.unlockedSinceBoot = true;
    s.alphanumericRequired = false;
    auto file = plist::readFile(root::path(kStorePath));
    if (!file) return;
    const plist::Value& v = *file;
    s.salt = v.getData("Salt").value_or(Bytes{});
    s.verifier = v.getData("Verifier").value_or(Bytes{});
    auto rounds = v.getInt("Rounds").value_or(0);
    s.rounds = rounds > 0 && rounds <= kMaxRounds ? uint32_t(rounds) : 0;
    auto kind = v.getInt("Kind").value_or(0);
    s.kind = kind >= 0 && kind <= 2 ? int(kind) : 0;
    // A passcode whose lock state cannot be read counts as locked.
    s.locked = hasPasscode(s) && v.getBool("Locked").value_or(true);
    // An older file without the flag: an unlocked device was unlocked since its boot.
    s.unlockedSinceBoot = !hasPasscode(s) || v.getBool("UnlockedSinceBoot").value_or(!s.locked);
    s.alphanumericRequired = v.getBool("AlphanumericRequired").value_or(false);
}

Status save(State& s) {
    auto folder = root::path(kStorePath).parent_path();
    if (auto made = root::createDirectories(folder, 0700); !made) return made;
    std::vector<plist::Entry> entries;
    if (hasPasscode(s)) {
        entries.emplace_back("Salt", plist::Value::data(s.salt));
        entries.emplace_back("Verifier", plist::Value::data(s.verifier));
        entries.emplace_back("Rounds", plist::Value::integer(int64_t(s.rounds)));
        entries.emplace_back("Kind", plist::Value::integer(int64_t(s.kind)));
        entries.emplace_back("Locked", plist::Value(s.locked));
        entries.emplace_back("UnlockedSinceBoot", plist::Value(s.unlockedSinceBoot));
    }
    entries.emplace_back("AlphanumericRequired", plist::Value(s.alphanumericRequired));
    auto bytes = plist::encodeBinary(plist::Value::dictionary(std::move(entries)));
    if (!bytes) return bytes.error();
    return root::writeFileAtomically(root::path(kStorePath),
                                     std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), 0600);
}

Bytes derive(std::string_view passcode, const Bytes& salt, uint32_t rounds) {
    Bytes out(kVerifierBytes);
    if (PKCS5_PBKDF2_HMAC(passcode.data(), int(passcode.size()), salt.data(), int(salt.size()), int(rounds), EVP_sha256(),
                          int(out.size()), out.data()) != 1)
        return {};
    return out;
}

bool matches(const State& s, std::string_view passcode) {
    if (!hasPasscode(s)) return false;
    Bytes candidate = derive(passcode, s.salt, s.rounds);
    return candidate.size() == s.verifier.size() && constantTimeEqual(candidate, s.verifier);
}

void post(bool passcodeChanged) {
    notify::notify_post(kLockStatusNotification);
    notify::notify_post(kLockwellLockStatusNotification);
    if (passcodeChanged) notify::notify_post(kPasscodeChangedNotification);
}

// Applies a lock-state change, saves and announces it.
void setLocked(State& s, bool locked, std::unique_lock<std::mutex>& lock) {
    if (s.locked == locked) return;
    s.locked = locked;
    bool firstUnlock = !locked && !s.unlockedSinceBoot;
    if (!locked) s.unlockedSinceBoot = true;
    if (auto saved = save(s); !saved)
        KESTROS_LOG(log::kErr, "keybag: cannot save the lock state: {}", saved.error().description());
    lock.unlock();
    post(false);
    if (firstUnlock) notify::notify_post(kFirstUnlockNotification);
}

}  // namespace

int deviceLockState() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    refresh(s);
    if (!hasPasscode(s)) return kDeviceLockStateDisabled;
    if (s.locked) return kDeviceLockStateLocked;
    return s.lockPending ? kDeviceLockStateLocking : kDeviceLockStateUnlocked;
}

bool isPasscodeSet() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    refresh(s);
    return hasPasscode(s);
}

int unlockScreenType() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    refresh(s);
    return hasPasscode(s) ? s.kind : 0;
}

bool alphanumericPasscodeRequired() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    refresh(s);
    return s.alphanumericRequired;
}

void setAlphanumericPasscodeRequired(bool required) {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        refresh(s);
        if (s.alphanumericRequired == required) return;
        s.alphanumericRequired = required;
        if (auto saved = save(s); !saved) return;
    }
    post(false);
    notify::notify_post(kPasscodePolicyChangedNotification);
}

Status setPasscode(std::string_view passcode, PasscodeKind kind) {
    if (passcode.empty()) return statusError(errSecParam, "an empty passcode is no passcode");
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        refresh(s);
        auto salt = randomBytes(kSaltBytes);
        if (!salt) return salt.error();
        Bytes verifier = derive(passcode, *salt, s.newRounds);
        if (verifier.empty()) return statusError(errSecInternalComponent, "key derivation failed");
        s.salt = std::move(*salt);
        s.verifier = std::move(verifier);
        s.rounds = s.newRounds;
        s.kind = int(kind);
        s.locked = false;
        s.unlockedSinceBoot = true;
        s.lockPending = false;
        if (auto saved = save(s); !saved) return saved;
    }
    post(true);
    return {};
}

Status clearPasscode() {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        refresh(s);
        s.salt.clear();
        s.verifier.clear();
        s.rounds = 0;
        s.kind = 0;
        s.locked = false;
        s.unlockedSinceBoot = true;
        s.lockPending = false;
        if (auto saved = save(s); !saved) return saved;
    }
    post(true);
    return {};
}

bool verifyPasscode(std::string_view passcode) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    refresh(s);
    return matches(s, passcode);
}

bool unlockWithPasscode(std::string_view passcode) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    refresh(s);
    if (!hasPasscode(s)) return true;
    if (!matches(s, passcode)) return false;
    s.lockPending = false;
    setLocked(s, false, lock);
    return true;
}

void lockDeviceImmediately() {
    State& s = state();
    std::unique_lock lock(s.mutex);
    refresh(s);
    if (!hasPasscode(s) || s.locked) return;
    if (!s.assertions.empty()) {
        s.lockPending = true;
        return;
    }
    setLocked(s, true, lock);
}

void unlockFromPairedDevice() {
    State& s = state();
    std::unique_lock lock(s.mutex);
    refresh(s);
    s.lockPending = false;
    setLocked(s, false, lock);
}

void simulateBoot() {
    State& s = state();
    std::unique_lock lock(s.mutex);
    refresh(s);
    s.assertions.clear();
    s.lockPending = false;
    if (!hasPasscode(s)) return;
    bool wasUnlockedSinceBoot = s.unlockedSinceBoot;
    s.unlockedSinceBoot = false;
    if (!s.locked) {
        setLocked(s, true, lock);
        return;
    }
    if (!wasUnlockedSinceBoot) return;
    if (auto saved = save(s); !saved)
        KESTROS_LOG(log::kErr, "keybag: cannot save the lock state: {}", saved.error().description());
    lock.unlock();
    post(false);
}

Result<uint64_t> createLockAssertion(const plist::Value& options) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    refresh(s);
    if (options.getString(kAssertionTypeKey) != std::string(kAssertionTypeTransient))
        return statusError(errSecParam, "unknown lock assertion type");
    uint64_t id = s.nextAssertion++;
    s.assertions[id] = true;
    return id;
}

void releaseLockAssertion(uint64_t assertion) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    refresh(s);
    if (s.assertions.erase(assertion) == 0 || !s.assertions.empty() || !s.lockPending) return;
    s.lockPending = false;
    if (hasPasscode(s)) setLocked(s, true, lock);
}

bool unlockedSinceBoot() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    refresh(s);
    return s.unlockedSinceBoot;
}

int lockAssertionsHeld() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return int(s.assertions.size());
}

void setKeyDerivationRounds(uint32_t rounds) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.newRounds = rounds == 0 ? 1 : rounds > kMaxRounds ? kMaxRounds : rounds;
}

}  // namespace kestros::security::keybag
