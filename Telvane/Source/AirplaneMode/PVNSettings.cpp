/*
 * Mirrors two boolean preferences into one mode flag and expresses that flag by holding or
 * dropping a single AirplaneMode handle. start() registers for changes and applies the stored
 * value; preferencesChanged() reads again after an apply and acts only on a difference. stop()
 * ends the following but leaves flag and handle as they are. The mutex is not recursive, so code
 * that already holds it uses slot() and must not call instance(), stop() or the locking getters.
 */
#include "Telvane/Source/AirplaneMode/PVNSettings.h"

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "kestros/runloop/Mode.h"

namespace {

fku::StaticLogger misc() { return makeStaticLogger(kQRMLogModuleMisc); }

// Created before main and never destroyed, so that callbacks during exit still find it.
std::mutex* const s_parvaneLock = new std::mutex;

// Returns a reference to the pointer itself so that callers can replace the record; they hold
// lock() while using it.
PVNSettings*& slot() {
    static PVNSettings* record = nullptr;
    return record;
}

const char* keyText(const std::optional<bool>& v) {
    if (!v) return "unset";
    return *v ? "true" : "false";
}

}  // namespace

std::mutex& PVNSettings::lock() { return *s_parvaneLock; }

PVNSettings& PVNSettings::instance() {
    std::lock_guard guard(lock());
    if (!slot()) slot() = new PVNSettings();
    return *slot();
}

void PVNSettings::resetForTests() {
    PVNSettings* old = nullptr;
    {
        std::lock_guard guard(lock());
        old = slot();
        // Emptying the slot first makes a late preferencesChanged() for the old record return
        // early. stop() takes the lock itself, so it has to run outside this scope. References
        // obtained from instance() before the reset dangle once the record is deleted.
        slot() = nullptr;
    }
    if (!old) return;
    old->stop();
    {
        std::lock_guard guard(lock());
        old->assertion_.reset();
    }
    delete old;
}

void PVNSettings::start() {
    std::lock_guard guard(lock());
    runLoop_ = kestros::runloop::RunLoop::current();
    readLowPowerKey_ = getProductCapabilities().fSupportsLowPowerMode;
    const fku::StaticLogger log = misc();
    // The lambda gives the preference setup its early returns, while the metrics callback below is
    // still registered after a failure.
    [&] {
        preferences_ = kestros::prefs::SCPreferences::create(kRadiosPreferencesClientName, kRadiosPreferencesId);
        if (!preferences_) {
            log.write(fku::level::kInfo, "PVNSettings: ERROR: failed to create PVN preferences");
            return;
        }
        if (!preferences_->setCallback(&PVNSettings::preferencesChanged, this)) {
            log.write(fku::level::kInfo, "PVNSettings: ERROR: failed to register with PVN");
            return;
        }
        if (!runLoop_) {
            log.write(fku::level::kInfo, "PVNSettings: ERROR: no runloop");
            return;
        }
        preferences_->scheduleWithRunLoop(runLoop_, kestros::runloop::kDefaultMode);
        // With no boolean stored, the mode stays as it was and nothing is submitted. A stored
        // false is applied too, so the metric gets its starting value.
        if (auto value = readSetting()) {
            modeStatus_ = *value;
            setAirplaneModeStatus();
        }
    }();
    if (auto connection = mtx::metrics::getMetricsServerConnection()) {
        // Captures no record and looks it up at query time, so the callback stays valid after
        // resetForTests() and submits nothing while the slot is empty.
        connection->setQueryCallback(mtx::metrics::kMetricAirplaneMode, [](uint32_t) {
            std::lock_guard g(lock());
            if (slot()) mtx::metrics::submitAirplaneModeMetric(slot()->modeStatus_);
        });
    }
}

void PVNSettings::stop() {
    std::lock_guard guard(lock());
    // Makes a second stop(), or one without a successful create, do nothing.
    if (!preferences_) return;
    if (runLoop_) preferences_->unscheduleFromRunLoop(runLoop_, kestros::runloop::kDefaultMode);
    preferences_->setCallback(nullptr, nullptr);
    preferences_.reset();
}

// Needs preferences_ to be set. One true key is enough for true, and false needs at least one
// boolean: false with true gives true, false with an unset key gives false, and the string "YES"
// with the number 1 gives nothing.
std::optional<bool> PVNSettings::readSetting() {
    preferences_->synchronize();
    auto readBool = [&](const char* key) -> std::optional<bool> {
        auto v = preferences_->getValue(key);
        if (v && v->isBool()) return v->boolValue();
        return std::nullopt;
    };
    const std::optional<bool> airplane = readBool("AirplaneMode");
    // Without the capability the key is not read, and the log shows it as unset under the label
    // RestrictedMode.
    const std::optional<bool> lowPower = readLowPowerKey_ ? readBool("LowPowerMode") : std::nullopt;
    misc().logf(fku::level::kInfo, "PVNSettings: current plist values are AirplaneMode=%s RestrictedMode=%s",
                keyText(airplane), keyText(lowPower));
    if (airplane.value_or(false)) return true;
    if (lowPower.value_or(false)) return true;
    if (airplane || lowPower) return false;
    return std::nullopt;
}

void PVNSettings::preferencesChanged(kestros::prefs::SCPreferences&, uint32_t flags, void* context) {
    if (!(flags & kestros::prefs::kSCPreferencesNotificationApply)) return;
    std::lock_guard guard(lock());
    auto* self = static_cast<PVNSettings*>(context);
    // A stopped or replaced record no longer follows the setting.
    if (self != slot() || !self->preferences_) return;
    const std::optional<bool> value = self->readSetting();
    // A missing value counts as no change, so removing both keys keeps the last mode.
    if (value && *value != self->modeStatus_) {
        self->modeStatus_ = *value;
        self->setAirplaneModeStatus();
    } else {
        misc().write(fku::level::kInfo, "PVNSettings: no change in current airplane mode");
    }
}

void PVNSettings::setAirplaneModeStatus() {
    misc().log(fku::level::kInfo, "PVNSettings::setAirplaneModeStatus: {} (had assertion={})", modeStatus_ ? 1 : 0,
               assertion_ ? 1 : 0);
    if (modeStatus_) {
        // Repeated calls while on keep the existing handle. Creating or dropping it just queues
        // work on AirplaneMode, so this does not wait for the decision while holding the lock.
        if (!assertion_) assertion_ = AirplaneMode::instance()->createEnterAssertion("PVNSettings");
    } else {
        assertion_.reset();
    }
    mtx::metrics::submitAirplaneModeMetric(modeStatus_);
}

bool PVNSettings::getModeStatus() const {
    std::lock_guard guard(lock());
    return modeStatus_;
}

bool PVNSettings::holdsAssertion() const {
    std::lock_guard guard(lock());
    return static_cast<bool>(assertion_);
}
