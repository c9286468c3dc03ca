/*
 * Converts between the typed objects the engine works with and the dictionaries exchanged with the
 * diagnostics server. Commands are read field by field, while status, result and settings objects
 * build their dictionary anew on each call. Error statuses derive their text from the code through
 * a virtual lookup. DATestResult and DASessionSettings guard their fields with a mutex of their
 * own, and call the serial source and the observers with no lock held. The serial source and the
 * shared settings are process-wide and are cleared by a registered singleton reset.
 */
#include "PeltoDiagnostics/Support/DAMessages.h"

#include <cmath>

#include "PeltoDiagnostics/Support/DAUtilities.h"
#include "kestros/base/Singleton.h"
#include "kestros/plist/Serialization.h"
#include "kestros/time/Clock.h"

namespace diagnostics {

using kestros::plist::Dictionary;

// Error statuses.

std::shared_ptr<DAErrorStatus> DAErrorStatus::errorStatusWithCode(int64_t code) {
    // Static, so not overridden: each status class has its own factory, and the type it makes
    // decides which reasonForCode setCode reaches. From DASendPropertiesErrorStatus a code of -1
    // gets that class's text; from here the reason stays none.
    auto status = std::make_shared<DAErrorStatus>();
    status->setCode(code);
    return status;
}

void DAErrorStatus::setCode(std::optional<int64_t> code) {
    code_ = code;
    // Replaces a reason given through setReason, so a custom reason must be set after the code. A
    // code of none clears the reason as well.
    reason_ = code ? reasonForCode(*code) : std::nullopt;
}

std::optional<std::string> DAErrorStatus::reasonForCode(int64_t) const { return std::nullopt; }

// Keeps data_ a dictionary whatever comes in; setDataValue and dictionary() build on that.
void DAErrorStatus::setData(Value data) { data_ = data.isDictionary() ? std::move(data) : Value::dictionary({}); }

void DAErrorStatus::setDataValue(const std::string& key, Value value) {
    Dictionary d(data_);
    d.set(key, std::move(value));
    data_ = d.freeze();
}

Value DAErrorStatus::dictionary() const {
    Dictionary d;
    // A missing code is sent as "NoError"; a code of 0 goes out as the number 0.
    d.set("code", code_ ? Value(*code_) : Value("NoError"));
    d.set("reason", DAObjectOrNull(reason_));
    if (data_.size() > 0) d.set("data", data_);
    return d.freeze();
}

std::shared_ptr<DAErrorStatus> DAUpdateSessionSettingsErrorStatus::errorStatusWithCode(int64_t code) {
    auto status = std::make_shared<DAUpdateSessionSettingsErrorStatus>();
    status->setCode(code);
    return status;
}

std::optional<std::string> DAUpdateSessionSettingsErrorStatus::reasonForCode(int64_t code) const {
    // Of these codes updateWithServerSettings returns -1 and -3. An unlisted code is still sent,
    // with a null reason.
    switch (code) {
    case -1: return "One or more settings had values that were not valid. Other valid settings were processed.";
    case -2: return "One or more settings had values that were not valid. Other valid settings were NOT processed.";
    case -3: return "Settings object was not a JSON object.";
    case -4: return "One or more settings had values that could not be applied. Other valid settings were processed.";
    case -5:
        return "One or more settings had values that could not be applied. Other valid settings were NOT processed.";
    default: return std::nullopt;
    }
}

std::shared_ptr<DAErrorStatus> DASendPropertiesErrorStatus::errorStatusWithCode(int64_t code) {
    auto status = std::make_shared<DASendPropertiesErrorStatus>();
    status->setCode(code);
    return status;
}

std::optional<std::string> DASendPropertiesErrorStatus::reasonForCode(int64_t code) const {
    switch (code) {
    case -1: return "One or more of the properties requested were not valid. Other properties requested were processed.";
    case -2:
        return "One or more of the properties requested were not valid. Other properties requested were NOT processed.";
    default: return std::nullopt;
    }
}

// Client status.

Value DAClientStatus::dictionary() const {
    Dictionary d;
    d.set("clientStatus", Value(clientStatus));
    d.set("currentTest", DAObjectOrNull(currentTest));
    d.set("progress", progress);
    // An absent, non-dictionary or empty value leaves the key out, whereas a missing currentTest
    // stays in as null.
    if (data && data->isDictionary() && data->size() > 0) d.set("data", *data);
    if (errorStatus) d.set("status", errorStatus->dictionary());
    return d.freeze();
}

// Command response.

DACommandResponse::DACommandResponse(const Value& r) : DAModel(r) {
    if (!r.isDictionary()) return;
    if (const Value* c = r.get("command"); c && c->isString() && !c->stringValue().empty()) command_ = c->stringValue();
    // Kept as the server's own number, so dictionary() gives back the same value; testIdInteger
    // does the conversion.
    if (const Value* t = r.get("testId"); t && t->isNumber()) testId_ = *t;
    if (const Value* d = r.get("data"); d && d->isDictionary() && d->size() > 0) data_ = *d;
    if (const Value* p = r.get("progress"); p && p->isNumber()) progress_ = *p;
}

std::optional<DACommandResponse> DACommandResponse::fromJson(std::string_view text) {
    auto parsed = kestros::plist::decodeJson(text);
    if (!parsed || !parsed->isDictionary()) return std::nullopt;
    return DACommandResponse(*parsed);
}

std::optional<int64_t> DACommandResponse::testIdInteger() const {
    if (!testId_) return std::nullopt;
    if (kestros::plist::isFloatKind(testId_->numberKind())) {
        double d = testId_->asDouble();
        // 12.0 gives 12 and 12.5 gives none. The bound lies just under 2^53 (about 9.007e15), up
        // to which a double holds every integer exactly, so 1e16 is refused although it is whole.
        // It also keeps the cast below in range.
        if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e15) return std::nullopt;
        return int64_t(d);
    }
    // An unsigned value of 2^63 or more has no int64_t form and gives none instead of turning
    // negative.
    if (kestros::plist::isUnsignedKind(testId_->numberKind()) && testId_->asUInt64() > uint64_t(INT64_MAX))
        return std::nullopt;
    return testId_->asInt64();
}

Value DACommandResponse::dictionary() const {
    Dictionary d;
    if (command_) d.set("command", Value(*command_));
    if (testId_) d.set("testId", *testId_);
    if (data_) d.set("data", *data_);
    if (progress_) d.set("progress", *progress_);
    return d.freeze();
}

// Test result.

namespace {

struct SerialSource {
    std::mutex m;
    DATestResult::SerialNumberSource source;
};

SerialSource& serialSource() {
    static auto* s = [] {
        auto* made = new SerialSource;
        kestros::registerSingletonReset([made] {
            std::lock_guard l(made->m);
            made->source = nullptr;
        });
        return made;
    }();
    return *s;
}

}  // namespace

// The clock starts at construction: unless setStartDate moves it, "t" in the result counts from
// here.
DATestResult::DATestResult(Value predicates, std::optional<int64_t> testID)
    : testID_(testID), predicates_(std::move(predicates)), startDate_(kestros::time::absoluteTime()) {}

std::shared_ptr<DATestResult> DATestResult::resultsWithPredicates(Value predicates, std::optional<int64_t> testID) {
    return std::make_shared<DATestResult>(std::move(predicates), testID);
}

// Each call locks for one field and hands out a copy, so two getters in a row may see different
// states of a running test. resultObject reads its fields under a single lock and so gets one
// consistent set.
#define DA_GUARDED_ACCESSORS(Type, getter, setter, field)   \
    Type DATestResult::getter() const {                   \
        std::lock_guard l(mutex_);                        \
        return field;                                     \
    }                                                     \
    void DATestResult::setter(Type value) {               \
        std::lock_guard l(mutex_);                        \
        field = std::move(value);                         \
    }

DA_GUARDED_ACCESSORS(std::optional<std::string>, componentSerialNumber, setComponentSerialNumber, componentSerialNumber_)
DA_GUARDED_ACCESSORS(std::optional<int64_t>, testID, setTestID, testID_)
DA_GUARDED_ACCESSORS(int64_t, testStatus, setTestStatus, testStatus_)
DA_GUARDED_ACCESSORS(std::optional<std::string>, resultsFilename, setResultsFilename, resultsFilename_)
DA_GUARDED_ACCESSORS(Value, predicates, setPredicates, predicates_)
DA_GUARDED_ACCESSORS(double, startDate, setStartDate, startDate_)
DA_GUARDED_ACCESSORS(std::optional<int64_t>, environment, setEnvironment, environment_)
DA_GUARDED_ACCESSORS(double, testDuration, setTestDuration, testDuration_)

#undef DA_GUARDED_ACCESSORS

Value DATestResult::data() const {
    std::lock_guard l(mutex_);
    return data_;
}

void DATestResult::setData(Value data) {
    std::lock_guard l(mutex_);
    data_ = data.isDictionary() ? std::move(data) : Value::dictionary({});
}

void DATestResult::setSystemSerialNumberSource(SerialNumberSource source) {
    auto& s = serialSource();
    std::lock_guard l(s.m);
    s.source = std::move(source);
}

std::optional<std::string> DATestResult::systemSerialNumber() {
    SerialNumberSource source;
    {
        auto& s = serialSource();
        std::lock_guard l(s.m);
        // Copied so that the source runs without the lock: a source that itself called
        // setSystemSerialNumberSource would otherwise deadlock on this mutex.
        source = s.source;
    }
    return source ? source() : std::nullopt;
}

Value DATestResult::resultObject() const {
    // The serial is looked up before the lock: its source may be slow and needs no field here.
    auto serial = systemSerialNumber();
    // Two clocks: the wall clock gives "$date", while absoluteTime, which also set startDate_ at
    // construction, gives "t". 1700000000123456789 ns becomes 1700000000123 ms, and a time before
    // 1970 becomes 0.
    int64_t nowNanoseconds = kestros::time::wallNanoseconds();
    double now = kestros::time::absoluteTime();
    std::lock_guard l(mutex_);
    // Whole milliseconds since 1970, the fraction cut off.
    uint64_t ms = nowNanoseconds > 0 ? uint64_t(nowNanoseconds / 1000000) : 0;
    Value id = Value::dictionary({{"sd", Value::dictionary({{"$date", Value(ms)}})}, {"u", DAObjectOrNull(serial)}});
    Dictionary d;
    d.set("type", predicates_.isDictionary() ? DAObjectOrNull(predicates_.get("type")) : Value::null());
    d.set("identifier", predicates_.isDictionary() ? DAObjectOrNull(predicates_.get("identifier")) : Value::null());
    d.set("serialNumber", DAObjectOrNull(componentSerialNumber_));
    DARemoveNullValues(d);
    Dictionary r;
    r.set("_id", id);
    r.set("d", d.freeze());
    // "k" and "e" stay present as null when unset; unlike the entries of "d", they do not pass
    // through DARemoveNullValues.
    r.set("k", testID_ ? Value(*testID_) : Value::null());
    r.set("e", environment_ ? Value(*environment_) : Value::null());
    // Measured up to this call: a start of 700.0 read at 712.5 gives 12.5, and a later call gives
    // more.
    r.set("t", Value(now - startDate_));
    r.set("s", Value(testStatus_));
    r.set("data", data_.isDictionary() ? data_ : Value::dictionary({}));
    return r.freeze();
}

Value DATestResult::dictionary() const {
    // resultObject and testID each lock mutex_, so this method must not hold it.
    Value r = resultObject();
    std::optional<int64_t> id = testID();
    return Value::dictionary({{"results", r}, {"test", id ? Value(*id) : Value::null()}});
}

// Session settings.

std::shared_ptr<DASessionSettings> DASessionSettings::sharedInstance() {
    static std::mutex m;
    // The holder is made once and never freed; the reset drops the instance inside it. The next
    // call then makes a fresh object without settings or observers, while code that kept the old
    // pointer keeps the old object.
    static std::shared_ptr<DASessionSettings>* instance = [] {
        auto* made = new std::shared_ptr<DASessionSettings>;
        kestros::registerSingletonReset([made] {
            std::lock_guard l(m);
            made->reset();
        });
        return made;
    }();
    std::lock_guard l(m);
    if (!*instance) *instance = std::make_shared<DASessionSettings>();
    return *instance;
}

DASessionSettings::DASessionSettings(const Value& entries) {
    if (!entries.isDictionary()) return;
    // Goes through setObject, so the bounds hold here too: of 40 different acceptable keys the
    // first 32 are kept and the rest are dropped silently.
    for (auto& [key, value] : entries.entries()) setObject(value, key);
}

size_t DASessionSettings::count() const {
    std::lock_guard l(mutex_);
    return proxy_.size();
}

std::optional<Value> DASessionSettings::objectForKey(std::string_view key) const {
    std::lock_guard l(mutex_);
    for (auto& [k, v] : proxy_)
        if (k == key) return v;
    return std::nullopt;
}

std::vector<std::string> DASessionSettings::keys() const {
    std::lock_guard l(mutex_);
    std::vector<std::string> out;
    for (auto& entry : proxy_) out.push_back(entry.first);
    return out;
}

Value DASessionSettings::dictionary() const {
    std::lock_guard l(mutex_);
    std::vector<kestros::plist::Entry> entries(proxy_.begin(), proxy_.end());
    return Value::dictionary(std::move(entries));
}

bool DASessionSettings::acceptsValue(const std::string& key, const Value& value) const {
    std::lock_guard l(mutex_);
    return acceptsValueLocked(key, value);
}

// mutex_ must be held. setObject calls this under the same lock as its store, so no other thread
// can take the last free place between the check and the insertion.
bool DASessionSettings::acceptsValueLocked(const std::string& key, const Value& value) const {
    if (key.empty() || key.size() > kMaxKeyBytes) return false;
    bool present = false;
    for (auto& entry : proxy_)
        if (entry.first == key) present = true;
    // The limit applies to new keys alone: with 32 stored, an existing key can still change its
    // value, but a 33rd key is refused.
    if (!present && proxy_.size() >= kMaxSettings) return false;
    switch (sessionSettingFromString(key)) {
    case kDASessionSettingDisplayDeviceIdentifier: return value.isBool() || value.isNumber();
    case kDASessionSettingDeviceIdentifier: return value.isString() && value.stringValue().size() <= kMaxTextBytes;
    default: break;
    }
    if (value.isString()) return value.stringValue().size() <= kMaxTextBytes;
    if (value.isNumber()) {
        // NaN and infinity have no JSON form, and the settings are sent back to the server as
        // JSON.
        if (kestros::plist::isFloatKind(value.numberKind())) return std::isfinite(value.asDouble());
        return true;
    }
    return value.isBool() || value.isNull();
}

bool DASessionSettings::setObject(const Value& value, const std::string& key) {
    std::vector<Observer> toCall;
    {
        std::lock_guard l(mutex_);
        if (!acceptsValueLocked(key, value)) return false;
        bool replaced = false;
        for (auto& entry : proxy_)
            if (entry.first == key) {
                entry.second = value;
                replaced = true;
            }
        if (!replaced) proxy_.emplace_back(key, value);
        // The blocks are copied under the lock and run after it, so a block may itself read or
        // store settings. One added meanwhile first hears of the next change.
        if (auto it = observers_.find(key); it != observers_.end()) toCall = it->second;
    }
    for (auto& block : toCall) block(value);
    return true;
}

void DASessionSettings::removeObjectForKey(const std::string& key) {
    std::vector<Observer> toCall;
    {
        std::lock_guard l(mutex_);
        std::erase_if(proxy_, [&](auto& entry) { return entry.first == key; });
        if (auto it = observers_.find(key); it != observers_.end()) toCall = it->second;
    }
    // The blocks are called even when the key was not stored.
    for (auto& block : toCall) block(std::nullopt);
}

void DASessionSettings::observeValueForSetting(int setting, Observer block) {
    if (!block) return;
    std::lock_guard l(mutex_);
    // The block is not called with a value already stored; an observer that needs it reads
    // objectForKey.
    observers_[stringForSessionSetting(setting)].push_back(std::move(block));
}

std::optional<int64_t> DASessionSettings::updateWithServerSettings(const Value& settings) {
    if (!settings.isDictionary()) return -3;
    // One refusal does not stop the loop: with "a" already stored as 1, {"a": 1, "b": [1], "c": 2}
    // skips "a", refuses the array, stores "c" and returns -1.
    bool refused = false;
    // Bounded by the reply's own size, and every store by kMaxSettings.
    for (auto& [key, value] : settings.entries()) {
        // A value the server repeats is already stored: storing it again would re-notify observers.
        if (auto stored = objectForKey(key); stored && *stored == value) continue;
        if (!setObject(value, key)) refused = true;
    }
    if (refused) return -1;
    return std::nullopt;
}

// A further known setting needs a line here, its inverse in stringForSessionSetting and, if its
// kind is restricted, a case in acceptsValueLocked.
int DASessionSettings::sessionSettingFromString(std::string_view key) {
    if (key == "displayDeviceIdentifier") return kDASessionSettingDisplayDeviceIdentifier;
    if (key == "deviceIdentifier") return kDASessionSettingDeviceIdentifier;
    return kDASessionSettingUnknown;
}

std::string DASessionSettings::stringForSessionSetting(int setting) {
    switch (setting) {
    case kDASessionSettingDisplayDeviceIdentifier: return "displayDeviceIdentifier";
    case kDASessionSettingDeviceIdentifier: return "deviceIdentifier";
    default: return "";
    }
}

}  // namespace diagnostics
