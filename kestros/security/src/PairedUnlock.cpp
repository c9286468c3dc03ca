#include "kestros/security/PairedUnlock.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/security/PairedDeviceRegistry.h"
#include "kestros/security/PasscodeStore.h"

namespace kestros::security::pairedunlock {

namespace {

struct Phone {
    std::mutex mutex;
    RemoteDeviceState state;
    std::optional<Error> enableFailure;
    std::string requests;
    std::vector<std::weak_ptr<UnlockConnection>> connections;
};

Phone& phone() {
    static Phone* p = [] {
        auto* made = new Phone;
        registerSingletonReset([] { resetForTests(); });
        return made;
    }();
    return *p;
}

void note(Phone& p, const char* request) {
    if (!p.requests.empty()) p.requests += ",";
    p.requests += request;
}

bool paired() { return !registry::devices().empty(); }

// Whether unlock from the phone was enabled here: the device's own record, so that it outlives
// the program that enabled it.
bool readOnlyRemoteUnlock() {
    auto v = plist::readFile(root::path(kRemoteUnlockRecordPath));
    return v && v->getBool("OnlyRemoteUnlock").value_or(false);
}
void writeOnlyRemoteUnlock(bool on) {
    const auto path = root::path(kRemoteUnlockRecordPath);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    auto xml = plist::encodeXml(plist::Value::dictionary({{"OnlyRemoteUnlock", plist::Value(on)}}));
    if (!xml) return;
    if (auto s = root::writeFileAtomically(path, *xml, 0600); !s.ok())
        log::message(log::kErr, "pairedunlock: cannot keep the unlock record: {}", s.error().description());
}

}  // namespace

std::shared_ptr<UnlockConnection> UnlockConnection::create(std::weak_ptr<UnlockConnectionDelegate> delegate) {
    auto c = std::shared_ptr<UnlockConnection>(new UnlockConnection(std::move(delegate)));
    auto& p = phone();
    std::lock_guard l(p.mutex);
    std::erase_if(p.connections, [](auto& w) { return w.expired(); });
    p.connections.push_back(c);
    return c;
}

UnlockConnection::~UnlockConnection() = default;

void UnlockConnection::getRemoteDeviceState(
    const std::function<void(std::optional<RemoteDeviceState>, std::optional<Error>)>& reply) {
    auto& p = phone();
    std::optional<RemoteDeviceState> state;
    {
        std::lock_guard l(p.mutex);
        note(p, "state");
        state = p.state;
    }
    if (!paired()) {
        if (reply) reply(std::nullopt, Error(kErrorDomain, 1, "no paired phone"));
        return;
    }
    if (reply) reply(state, std::nullopt);
}

void UnlockConnection::requestRemoteDeviceUnlockNotification() {
    auto& p = phone();
    std::lock_guard l(p.mutex);
    note(p, "notify");
    wantsUnlock_ = true;
}

void UnlockConnection::enableOnlyRemoteUnlockWithPasscode(std::string_view) {
    auto& p = phone();
    std::optional<Error> error;
    {
        std::lock_guard l(p.mutex);
        note(p, "enable");
        error = p.enableFailure;
        if (!error && !paired()) error = Error(kErrorDomain, 1, "no paired phone");
        if (!error) writeOnlyRemoteUnlock(true);
    }
    if (auto d = delegate_.lock()) d->unlockConnectionDidEnableOnlyRemoteUnlock(*this, !error, error);
}

void setSimulatedPhoneState(RemoteDeviceState state) {
    auto& p = phone();
    std::lock_guard l(p.mutex);
    p.state = state;
}

void simulatePhoneUnlock() {
    if (!paired()) {
        log::message(log::kNotice, "pairedunlock: an unlock report without a paired phone is dropped");
        return;
    }
    auto& p = phone();
    std::vector<std::shared_ptr<UnlockConnection>> told;
    {
        std::lock_guard l(p.mutex);
        p.state.isLocked = false;
        for (auto& w : p.connections)
            if (auto c = w.lock(); c && c->wantsUnlock_) {
                c->wantsUnlock_ = false;
                told.push_back(c);
            }
    }
    for (auto& c : told)
        if (auto d = c->delegate_.lock()) d->unlockConnectionRemoteDeviceDidUnlock(*c);
}

Status unlockDeviceFromPhone(std::string_view phoneName) {
    const auto paired = registry::devices();
    if (phoneName.empty() || std::find(paired.begin(), paired.end(), phoneName) == paired.end()) {
        log::message(log::kNotice, "pairedunlock: refusing an unlock from a phone that is not paired");
        return Error(kErrorDomain, 2, "not the paired phone");
    }
    if (!onlyRemoteUnlockEnabled()) {
        log::message(log::kNotice, "pairedunlock: refusing an unlock from the phone: it was not enabled on this device");
        return Error(kErrorDomain, 3, "unlock from the phone is not enabled");
    }
    keybag::unlockFromPairedDevice();
    return {};
}

void setEnableFailure(std::optional<Error> error) {
    auto& p = phone();
    std::lock_guard l(p.mutex);
    p.enableFailure = std::move(error);
}

bool onlyRemoteUnlockEnabled() {
    auto& p = phone();
    std::lock_guard l(p.mutex);
    return readOnlyRemoteUnlock();
}

std::string requestLog() {
    auto& p = phone();
    std::lock_guard l(p.mutex);
    return p.requests;
}

void resetForTests() {
    auto& p = phone();
    std::lock_guard l(p.mutex);
    p.state = {};
    p.enableFailure.reset();
    std::error_code ec;
    std::filesystem::remove(root::path(kRemoteUnlockRecordPath), ec);
    p.requests.clear();
    p.connections.clear();
}

}  // namespace kestros::security::pairedunlock

namespace kestros::security::compliance {

bool passcodeComplianceWarning(double) {
    if (!keybag::alphanumericPasscodeRequired()) return false;
    // Without a passcode nothing meets the policy.
    if (!keybag::isPasscodeSet()) return true;
    if (keybag::isPasscodeSet() && keybag::unlockScreenType() == int(keybag::PasscodeKind::Alphanumeric)) return false;
    return !pairedunlock::onlyRemoteUnlockEnabled();
}

}  // namespace kestros::security::compliance
