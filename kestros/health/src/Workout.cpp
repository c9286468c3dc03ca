/*
 * Holds heart-rate samples and workouts and carries them to and from archives. Sample keeps the
 * dates, identifier, source and metadata behind one mutex, which the derived classes share for
 * their own fields. The public getters, setters and encoders take that mutex once; the helpers
 * that encode fields and durationUntil_locked() expect it to be held and read the members
 * directly. Decoding builds a blank object, fills it without locking while nobody else can see it,
 * and returns it only when each part has been read.
 */
#include "kestros/health/Workout.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "kestros/health/ActiveWorkout.h"

namespace kestros::health {

namespace {

constexpr char kWristDeviceBundleIdentifier[] = "com.quillon.health";
constexpr char kWristDeviceName[] = "Wrist";
// Decoding refuses longer event lists, so an archive cannot make events_ grow past this.
constexpr size_t kMaxArchivedEvents = 100000;

bool finite(double v) { return std::isfinite(v); }

// Keeps absent apart from broken: a missing key is a success with a null pointer, as
// encodeQuantity() leaves it, while a key whose object does not decode is an error. Callers check
// the Result first and the pointer second.
Result<QuantityPtr> decodeQuantity(plist::Unarchiver& coder, std::string_view key) {
    if (!coder.containsValue(key)) return QuantityPtr();
    auto r = coder.decodeObjectOf<Quantity>(key);
    if (!r) return r.error();
    return QuantityPtr(*r);
}

void encodeQuantity(plist::Archiver& coder, std::string_view key, const QuantityPtr& q) {
    if (q) coder.encodeObject(key, q);
}

}  // namespace

// The classes an archive may name when it is decoded. Quantity belongs here because samples nest
// it. Keep this set in step with registerArchivableClasses(), which names the same four.
std::set<std::string> allowedArchiveClassNames() {
    return {kQuantityClassName, kQuantitySampleClassName, kWorkoutClassName, kActiveWorkoutClassName};
}

void registerArchivableClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        plist::registerArchivableClass<Quantity>(kQuantityClassName);
        plist::registerArchivableClass<QuantitySample>(kQuantitySampleClassName);
        plist::registerArchivableClass<Workout>(kWorkoutClassName);
        plist::registerArchivableClass<ActiveWorkout>(kActiveWorkoutClassName);
    });
}

// Besides the run from 1 to 57 there is the separate Other value; 0, which Workout::decode() uses
// for its blank object, is outside the run.
bool isValidWorkoutActivityType(uint64_t activityType) {
    return (activityType >= 1 && activityType <= 57) || activityType == kWorkoutActivityTypeOther;
}

bool workoutActivityTypeTracksPaceAsSpeed(uint64_t activityType) { return activityType == kWorkoutActivityTypeCycling; }

Source Source::thisWristDevice() { return {kWristDeviceName, kWristDeviceBundleIdentifier}; }
// The bundle identifier alone decides, so a source with another name still counts as this device.
bool Source::isThisWristDevice() const { return bundleIdentifier == kWristDeviceBundleIdentifier; }

// Sample

Sample::Sample(double startDate, double endDate, plist::Value metadata)
    : startDate_(startDate), endDate_(endDate), uuid_(UUID::random()), source_(Source::thisWristDevice()),
      metadata_(metadata.isDictionary() ? std::move(metadata) : plist::Value::dictionary({})) {
    // Done here so that the class names are registered before a sample can be archived; after the
    // first sample the call does nothing.
    registerArchivableClasses();
}

// This and the getters below copy the member under mutex_, so the caller's value stays consistent
// once the lock is gone. Two calls are two locks: the values they return need not belong to the
// same moment.
double Sample::startDate() const {
    std::lock_guard l(mutex_);
    return startDate_;
}
double Sample::endDate() const {
    std::lock_guard l(mutex_);
    return endDate_;
}
UUID Sample::uuid() const {
    std::lock_guard l(mutex_);
    return uuid_;
}
Source Sample::source() const {
    std::lock_guard l(mutex_);
    return source_;
}
plist::Value Sample::metadata() const {
    std::lock_guard l(mutex_);
    return metadata_;
}
void Sample::setSource(Source source) {
    std::lock_guard l(mutex_);
    source_ = std::move(source);
}

// Takes no lock: the caller holds mutex_, as both encodeWithCoder() methods here do. Going through
// the getters would lock it again.
void Sample::encodeSampleFields(plist::Archiver& coder) const {
    coder.encodeDouble("startDate", startDate_);
    coder.encodeDouble("endDate", endDate_);
    coder.encodeString("uuid", uuid_.string());
    coder.encodeString("sourceName", source_.name);
    coder.encodeString("sourceBundleIdentifier", source_.bundleIdentifier);
    coder.encodeValue("metadata", metadata_);
}

// Overwrites the random identifier and the own-device source that the constructor set, so a
// decoded sample keeps its identity. The required fields are checked before the first assignment,
// so an error leaves the sample as it was.
Status Sample::decodeSampleFields(plist::Unarchiver& coder) {
    auto start = coder.decodeDouble("startDate");
    auto end = coder.decodeDouble("endDate");
    auto uuid = coder.decodeString("uuid");
    if (!start || !end || !uuid || !finite(*start) || !finite(*end))
        return healthError(kHealthErrorInvalidArgument, "sample without dates or identifier");
    auto parsed = UUID::parse(*uuid);
    if (!parsed) return healthError(kHealthErrorInvalidArgument, "sample with a malformed identifier");
    startDate_ = *start;
    endDate_ = *end;
    uuid_ = *parsed;
    // Source and metadata are optional; metadata that is not a dictionary becomes an empty one, as
    // in the constructor, so lookups by key can rely on a dictionary.
    source_.name = coder.decodeString("sourceName").value_or("");
    source_.bundleIdentifier = coder.decodeString("sourceBundleIdentifier").value_or("");
    auto metadata = coder.decodeValue("metadata");
    metadata_ = metadata && metadata->isDictionary() ? *metadata : plist::Value::dictionary({});
    return {};
}

// QuantitySample

QuantitySample::QuantitySample(SampleType type, QuantityPtr quantity, double startDate, double endDate,
                               plist::Value metadata)
    : Sample(startDate, endDate, std::move(metadata)), type_(type), quantity_(std::move(quantity)) {}

std::shared_ptr<QuantitySample> QuantitySample::heartRateSample(double beatsPerMinute, double startDate, double endDate) {
    return quantitySample(SampleType::HeartRate, Quantity::quantityWithUnit(kUnitCountPerMinute, beatsPerMinute),
                          startDate, endDate);
}

std::shared_ptr<QuantitySample> QuantitySample::quantitySample(SampleType type, QuantityPtr quantity, double startDate,
                                                               double endDate, plist::Value metadata) {
    return std::shared_ptr<QuantitySample>(
        new QuantitySample(type, std::move(quantity), startDate, endDate, std::move(metadata)));
}

void QuantitySample::encodeWithCoder(plist::Archiver& coder) const {
    std::lock_guard l(mutex_);
    encodeSampleFields(coder);
    coder.encodeInt("sampleType", static_cast<int64_t>(type_));
    encodeQuantity(coder, "quantity", quantity_);
}

Result<std::shared_ptr<QuantitySample>> QuantitySample::decode(plist::Unarchiver& coder) {
    auto type = coder.decodeInt("sampleType");
    // Heart rate is the one type accepted, which is why the constructor call below can name it
    // outright.
    if (!type || *type != static_cast<int64_t>(SampleType::HeartRate))
        return healthError(kHealthErrorInvalidArgument, "quantity sample of an unknown type");
    auto quantity = decodeQuantity(coder, "quantity");
    if (!quantity) return quantity.error();
    // A good Result only says that decoding did not fail; a missing quantity arrives here as null
    // and must be caught before its unit is asked for.
    if (!*quantity || !(*quantity)->isCompatibleWithUnit(kUnitCountPerMinute))
        return healthError(kHealthErrorInvalidArgument, "heart-rate sample without a rate");
    // The zero dates are placeholders that decodeSampleFields() replaces; on its error the sample
    // is dropped.
    auto sample = std::shared_ptr<QuantitySample>(new QuantitySample(SampleType::HeartRate, *quantity, 0, 0, {}));
    KESTROS_RETURN_IF_ERROR(sample->decodeSampleFields(coder));
    return sample;
}

// Workout

Workout::Workout(uint64_t activityType, double startDate, double endDate, std::vector<WorkoutEvent> events,
                 QuantityPtr totalEnergyBurned, QuantityPtr totalDistance, plist::Value metadata)
    : Sample(startDate, endDate, std::move(metadata)), activityType_(activityType), events_(std::move(events)),
      totalEnergyBurned_(std::move(totalEnergyBurned)), totalDistance_(std::move(totalDistance)) {}

std::shared_ptr<Workout> Workout::workoutWithActivityType(uint64_t activityType, double startDate, double endDate,
                                                          std::vector<WorkoutEvent> workoutEvents,
                                                          QuantityPtr totalEnergyBurned, QuantityPtr totalDistance,
                                                          plist::Value metadata) {
    return std::shared_ptr<Workout>(new Workout(activityType, startDate, endDate, std::move(workoutEvents),
                                                std::move(totalEnergyBurned), std::move(totalDistance),
                                                std::move(metadata)));
}

uint64_t Workout::workoutActivityType() const {
    std::lock_guard l(mutex_);
    return activityType_;
}
std::vector<WorkoutEvent> Workout::workoutEvents() const {
    std::lock_guard l(mutex_);
    return events_;
}
double Workout::duration() const {
    std::lock_guard l(mutex_);
    return durationUntil_locked(endDate_);
}
QuantityPtr Workout::totalEnergyBurned() const {
    std::lock_guard l(mutex_);
    return totalEnergyBurned_;
}
QuantityPtr Workout::totalDistance() const {
    std::lock_guard l(mutex_);
    return totalDistance_;
}
QuantityPtr Workout::totalBasalEnergyBurned() const {
    std::lock_guard l(mutex_);
    return totalBasalEnergyBurned_;
}
QuantityPtr Workout::goal() const {
    std::lock_guard l(mutex_);
    return goal_;
}
int64_t Workout::goalType() const {
    std::lock_guard l(mutex_);
    return goalType_;
}
bool Workout::isIndoor() const {
    std::lock_guard l(mutex_);
    const auto* v = metadata_.get(kMetadataKeyIndoorWorkout);
    return v && v->truthValue();
}
void Workout::setTotalBasalEnergyBurned(QuantityPtr quantity) {
    std::lock_guard l(mutex_);
    totalBasalEnergyBurned_ = std::move(quantity);
}
void Workout::setGoal(QuantityPtr goal) {
    std::lock_guard l(mutex_);
    goal_ = std::move(goal);
}
void Workout::setGoalType(int64_t goalType) {
    std::lock_guard l(mutex_);
    goalType_ = goalType;
}

// Run time from startDate_ to end, for a caller that holds mutex_. Start 0, pause at 600, resume
// at 660 and end 1800 give paused = 60 and a result of 1740; with end = 630 the resume is not
// reached, the open pause counts 30 and the result is 600.
double Workout::durationUntil_locked(double end) const {
    // Paused stretches run from a pause to the next resume; a pause still open at the end counts
    // to the end.
    double paused = 0;
    std::optional<double> pausedSince;
    for (const auto& e : events_) {
        // Stopping at the first later event relies on events_ being in date order.
        if (e.date > end) break;
        // A second pause inside an open one is ignored, so the first keeps its date. A pause dated
        // before the start counts from the start, since earlier time is not in the total either.
        if (e.type == kWorkoutEventTypePause && !pausedSince) pausedSince = std::max(e.date, startDate_);
        else if (e.type == kWorkoutEventTypeResume && pausedSince) {
            // The resume may itself lie before the start that pausedSince was raised to; the
            // difference is then negative and counts as 0.
            paused += std::max(0.0, e.date - *pausedSince);
            pausedSince.reset();
        }
    }
    if (pausedSince) paused += std::max(0.0, end - *pausedSince);
    return std::max(0.0, end - startDate_ - paused);
}

std::string Workout::description() const {
    std::lock_guard l(mutex_);
    // Calls durationUntil_locked() because duration() would lock mutex_ again.
    return fmt::format("<{} {} type={} start={:.3f} duration={:.3f}>", className(), uuid_.string(), activityType_,
                       startDate_, durationUntil_locked(endDate_));
}

void Workout::encodeWorkoutFields(plist::Archiver& coder) const {
    encodeSampleFields(coder);
    coder.encodeInt("activityType", static_cast<int64_t>(activityType_));
    std::vector<plist::Value> events;
    events.reserve(events_.size());
    for (const auto& e : events_)
        events.push_back(plist::Value::dictionary({{"date", plist::Value::date(e.date)}, {"type", plist::Value(e.type)}}));
    coder.encodeValue("events", plist::Value::array(std::move(events)));
    encodeQuantity(coder, "totalEnergyBurned", totalEnergyBurned_);
    encodeQuantity(coder, "totalDistance", totalDistance_);
    encodeQuantity(coder, "totalBasalEnergyBurned", totalBasalEnergyBurned_);
    encodeQuantity(coder, "goal", goal_);
    coder.encodeInt("goalType", goalType_);
}

// Fills the object field by field, so after an error it may be half replaced and must be thrown
// away, as decode() does.
Status Workout::decodeWorkoutFields(plist::Unarchiver& coder) {
    KESTROS_RETURN_IF_ERROR(decodeSampleFields(coder));
    auto type = coder.decodeInt("activityType");
    // The number is archived signed; a negative one would turn into a huge unsigned type in the
    // cast.
    if (!type || *type < 0) return healthError(kHealthErrorInvalidArgument, "workout without an activity type");
    activityType_ = static_cast<uint64_t>(*type);
    events_.clear();
    // No events key means no events. In a list that is there, one bad entry fails the whole
    // workout; leaving it out could drop a pause or resume and change the duration.
    if (auto events = coder.decodeValue("events")) {
        if (!events->isArray() || events->size() > kMaxArchivedEvents)
            return healthError(kHealthErrorInvalidArgument, "workout events are not a list");
        for (const auto& e : events->elements()) {
            const auto* date = e.get("date");
            const auto* etype = e.get("type");
            if (!date || !date->isDate() || !etype || !etype->isNumber() || !finite(date->dateValue()))
                return healthError(kHealthErrorInvalidArgument, "workout event without date or type");
            // The type may be any number; durationUntil_locked() passes over types other than
            // pause and resume.
            events_.push_back({date->dateValue(), etype->asInt64()});
        }
    }
    // The four are read and checked before the first is stored, so a bad goal does not leave new
    // totals beside an old goal.
    auto energy = decodeQuantity(coder, "totalEnergyBurned");
    auto distance = decodeQuantity(coder, "totalDistance");
    auto basal = decodeQuantity(coder, "totalBasalEnergyBurned");
    auto goal = decodeQuantity(coder, "goal");
    if (!energy) return energy.error();
    if (!distance) return distance.error();
    if (!basal) return basal.error();
    if (!goal) return goal.error();
    totalEnergyBurned_ = *energy;
    totalDistance_ = *distance;
    totalBasalEnergyBurned_ = *basal;
    goal_ = *goal;
    goalType_ = coder.decodeInt("goalType").value_or(0);
    return {};
}

void Workout::encodeWithCoder(plist::Archiver& coder) const {
    std::lock_guard l(mutex_);
    encodeWorkoutFields(coder);
}

Result<std::shared_ptr<Workout>> Workout::decode(plist::Unarchiver& coder) {
    auto workout = std::shared_ptr<Workout>(new Workout(0, 0, 0, {}, nullptr, nullptr, {}));
    KESTROS_RETURN_IF_ERROR(workout->decodeWorkoutFields(coder));
    return workout;
}

}  // namespace kestros::health
