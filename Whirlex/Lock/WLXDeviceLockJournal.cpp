#include "Whirlex/Lock/WLXDeviceLockJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "kestros/bundle/DataProtection.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/PairedPreferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace whirlex {

using namespace kestros;

namespace {
// The platform's data-protection class without protection.
constexpr int kProtectionClassNone = 4;

// The three keys, each with the one type it may have; anything else in the file is dropped.
bool known(const plist::Entry& e) {
    if (e.first == WLXDeviceLockJournal::kUnblockTimeKey) return e.second.isDate();
    if (e.first == WLXDeviceLockJournal::kFailedAttemptsKey) return e.second.isNumber() && !plist::isFloatKind(e.second.numberKind());
    if (e.first == WLXDeviceLockJournal::kInLockoutKey) return e.second.isBool();
    return false;
}

void syncFileSystems() { kestros::root::syncAllFileSystems(); }
}  // namespace

std::filesystem::path WLXDeviceLockJournal::path() { return root::path(kJournalPath); }

WLXDeviceLockJournal::WLXDeviceLockJournal() {
    writeQueue_ = dispatch::Queue::createSerial("com.quillon.whirlex.lockjournal",
                                                dispatch::Queue::global(dispatch::Priority::UserInitiated));
    auto file = plist::readFile(path());
    if (!file || !file->isDictionary()) return;
    for (auto& e : file->entries())
        if (known(e)) entries_.push_back(e);
}

const plist::Value* WLXDeviceLockJournal::find(const char* key) const {
    for (auto& e : entries_)
        if (e.first == key) return &e.second;
    return nullptr;
}

void WLXDeviceLockJournal::set(const char* key, plist::Value value) {
    std::lock_guard l(m_);
    for (auto& e : entries_)
        if (e.first == key) {
            e.second = std::move(value);
            return;
        }
    entries_.emplace_back(key, std::move(value));
}

double WLXDeviceLockJournal::unblockTime() const {
    std::lock_guard l(m_);
    auto* v = find(kUnblockTimeKey);
    return v ? v->dateValue() : kDistantPast;
}

void WLXDeviceLockJournal::setUnblockTime(double absoluteTime) { set(kUnblockTimeKey, plist::Value::date(absoluteTime)); }

int64_t WLXDeviceLockJournal::failedAttempts() const {
    std::lock_guard l(m_);
    auto* v = find(kFailedAttemptsKey);
    // A negative count read from a damaged file counts as none.
    return v && v->asInt64() > 0 ? v->asInt64() : 0;
}

void WLXDeviceLockJournal::setFailedAttempts(int64_t attempts) {
    set(kFailedAttemptsKey, plist::Value::integer(attempts));
}

bool WLXDeviceLockJournal::isInLockout() const {
    std::lock_guard l(m_);
    auto* v = find(kInLockoutKey);
    return v && v->boolValue();
}

void WLXDeviceLockJournal::setIsInLockout(bool inLockout) {
    set(kInLockoutKey, plist::Value(inLockout));
    // Published whether or not the file can be written.
    prefs::UserDefaults domain(kPreferencesDomain);
    (void)domain.setBool(inLockout, kInLockoutPreferenceKey);
    domain.synchronize();
    prefs::PairedPreferencesManager().backupUserDefaultsDomain(kPreferencesDomain, {kInLockoutPreferenceKey});
}

plist::Value WLXDeviceLockJournal::dictionary() const {
    std::lock_guard l(m_);
    return plist::Value::dictionary(entries_);
}

void WLXDeviceLockJournal::write() {
    plist::Value snapshot = dictionary();
    writeQueue_->async([snapshot] {
        auto file = path();
        (void)root::createDirectories(file.parent_path());
        if (auto written = plist::writeFile(file, snapshot, plist::Format::Xml); !written) {
            KESTROS_LOG(log::kErr, "WLXDeviceLockJournal: cannot write {}: {}", file.string(),
                        written.error().description());
        } else if (int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC); fd < 0) {
            KESTROS_LOG(log::kErr, "WLXDeviceLockJournal: cannot open {}: {}", file.string(),
                        std::generic_category().message(errno));
        } else {
            // Read before the first unlock after a restart, so the file goes without protection;
            // a refusal is not reported (the next write asks again).
            (void)bundle::setProtectionClassOfDescriptor(fd, kProtectionClassNone);
            ::close(fd);
        }
        // Whatever became of the file, everything written with it (the lockout preference among
        // it) goes to disk before the device can lose power.
        syncFileSystems();
    });
}

void WLXDeviceLockJournal::clear() {
    {
        std::lock_guard l(m_);
        entries_.clear();
    }
    write();
}

}  // namespace whirlex
