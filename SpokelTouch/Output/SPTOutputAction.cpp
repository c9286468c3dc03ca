/*
 * Holds one piece of output, which is spoken text, a sound or displayed text, together with a map
 * of optional variant values keyed by number. The init functions choose the component and give
 * each action a random identifier; callers then attach variants and read them back through typed
 * getters. The members are guarded by the action's own lock, and getters hand out copies, so
 * nothing returned depends on the lock still being held. The link to the owning request is weak,
 * so an action does not keep its request alive.
 */
#include "SpokelTouch/Output/SPTOutputAction.h"

#include <cstdio>
#include <random>
#include <sstream>

#include "SpokelTouch/Output/SPTOutputRequest.h"

namespace spokeltouch {

namespace {

// any_cast matches the exact stored type and converts nothing, so a value of a type not tested
// here prints as "<object>".
std::string describeVariant(const std::any& value) {
    if (!value.has_value()) return "(null)";
    if (auto* b = std::any_cast<bool>(&value)) return *b ? "1" : "0";
    if (auto* i = std::any_cast<int64_t>(&value)) return std::to_string(*i);
    if (auto* d = std::any_cast<double>(&value)) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%g", *d);
        return buf;
    }
    if (auto* s = std::any_cast<std::string>(&value)) return *s;
    if (auto* r = std::any_cast<SPTOutputRange>(&value))
        return "{" + std::to_string(r->location) + ", " + std::to_string(r->length) + "}";
    return "<object>";
}

}  // namespace

SPTOutputAction::SPTOutputAction() = default;

uint64_t SPTOutputAction::newOutputActionID() {
    // Identifiers only need to differ between actions alive at once; a per-thread engine avoids
    // a lock on every action made.
    thread_local std::mt19937 engine{std::random_device{}()};
    // The engine yields 32 bits a draw, so two draws fill the identifier: high 1 and low 2 give
    // 4294967298. Holding them as uint64_t keeps the shift by 32 from losing the high half.
    uint64_t high = engine();
    uint64_t low = engine();
    return (high << 32) | low;
}

std::shared_ptr<SPTOutputAction> SPTOutputAction::initWithString(const std::string& string) {
    auto action = std::make_shared<SPTOutputAction>();
    // setString later replaces only string_, so originalString_ keeps the text the action was made
    // with.
    action->originalString_ = string;
    action->component_ = SPTOutputComponentSpeech;
    action->string_ = string;
    // Only speech actions are set to wait for completion here; the other init functions leave the
    // default synchronization.
    action->synchronization_ = SPTOutputSyncWaitForCompletion;
    action->outputActionID_ = newOutputActionID();
    return action;
}

std::shared_ptr<SPTOutputAction> SPTOutputAction::initWithSoundPath(const std::string& soundPath) {
    auto action = std::make_shared<SPTOutputAction>();
    action->component_ = SPTOutputComponentSound;
    action->soundPath_ = soundPath;
    action->outputActionID_ = newOutputActionID();
    return action;
}

std::shared_ptr<SPTOutputAction> SPTOutputAction::initWithTextDisplay(const std::string& string) {
    auto action = std::make_shared<SPTOutputAction>();
    action->component_ = SPTOutputComponentTextDisplay;
    action->string_ = string;
    action->outputActionID_ = newOutputActionID();
    return action;
}

// The copy keeps the same identifier, so the identifier alone does not tell the two apart. The
// dispatched and divided flags and the request link are not carried over; the copy starts with
// their defaults.
std::shared_ptr<SPTOutputAction> SPTOutputAction::copy() const {
    auto other = std::make_shared<SPTOutputAction>();
    // Locking this action is enough, since no other thread can reach the new one yet.
    std::lock_guard lock(lock_);
    other->string_ = string_;
    other->originalString_ = originalString_;
    other->soundPath_ = soundPath_;
    other->variants_ = variants_;
    other->outputActionID_ = outputActionID_;
    other->synchronization_ = synchronization_;
    other->component_ = component_;
    return other;
}

// Compares the current text only, not component, sound path or variants. Each string() call takes
// and releases its own lock, so two locks are never held together and comparing an action with
// itself works.
bool SPTOutputAction::hasSameOutputAs(const SPTOutputAction& other) const {
    return string() == other.string();
}

void SPTOutputAction::setObject(std::any object, int32_t variant) {
    // An empty value is ignored and leaves an earlier one in place; clearing a variant takes
    // removeObjectForVariant.
    if (!object.has_value()) return;
    std::lock_guard lock(lock_);
    if (!variants_) variants_.emplace();
    (*variants_)[variant] = std::move(object);
}

// Gives an empty any both when no variants exist and when this one is missing.
std::any SPTOutputAction::objectForVariant(int32_t variant) const {
    std::lock_guard lock(lock_);
    if (!variants_) return {};
    auto it = variants_->find(variant);
    return it == variants_->end() ? std::any{} : it->second;
}

void SPTOutputAction::removeObjectForVariant(int32_t variant) {
    std::lock_guard lock(lock_);
    if (variants_) variants_->erase(variant);
}

SPTOutputVariantMap SPTOutputAction::outputVariants() const {
    std::lock_guard lock(lock_);
    return variants_ ? *variants_ : SPTOutputVariantMap{};
}

bool SPTOutputAction::hasVariant(int32_t variant) const {
    std::lock_guard lock(lock_);
    return variants_ && variants_->count(variant) != 0;
}

// Reads any of the listed number types as a double: true gives 1.0, int32_t 3 gives 3.0. A missing
// variant or a string gives none. An int64_t beyond 2^53 may be rounded.
std::optional<double> SPTOutputAction::numberForVariant(int32_t variant) const {
    std::any value = objectForVariant(variant);
    if (auto* b = std::any_cast<bool>(&value)) return *b ? 1.0 : 0.0;
    if (auto* i = std::any_cast<int64_t>(&value)) return static_cast<double>(*i);
    if (auto* i = std::any_cast<int32_t>(&value)) return static_cast<double>(*i);
    if (auto* d = std::any_cast<double>(&value)) return *d;
    if (auto* f = std::any_cast<float>(&value)) return static_cast<double>(*f);
    return std::nullopt;
}

// A missing or non-numeric variant reads as false, and any number other than zero as true,
// including 0.5 and -1. Use hasVariant to tell a stored false from a missing one.
bool SPTOutputAction::boolForVariant(int32_t variant) const {
    auto n = numberForVariant(variant);
    return n && *n != 0.0;
}

std::optional<std::string> SPTOutputAction::stringForVariant(int32_t variant) const {
    std::any value = objectForVariant(variant);
    if (auto* s = std::any_cast<std::string>(&value)) return *s;
    return std::nullopt;
}

// Each accessor locks for its own call only, so a read followed by a set is not one atomic step.
std::string SPTOutputAction::string() const {
    std::lock_guard lock(lock_);
    return string_;
}
void SPTOutputAction::setString(const std::string& string) {
    std::lock_guard lock(lock_);
    string_ = string;
}
std::string SPTOutputAction::soundPath() const {
    std::lock_guard lock(lock_);
    return soundPath_;
}
void SPTOutputAction::setSoundPath(const std::string& path) {
    std::lock_guard lock(lock_);
    soundPath_ = path;
}
std::string SPTOutputAction::originalString() const {
    std::lock_guard lock(lock_);
    return originalString_;
}
int32_t SPTOutputAction::component() const {
    std::lock_guard lock(lock_);
    return component_;
}
void SPTOutputAction::setComponent(int32_t component) {
    std::lock_guard lock(lock_);
    component_ = component;
}
int32_t SPTOutputAction::synchronization() const {
    std::lock_guard lock(lock_);
    return synchronization_;
}
void SPTOutputAction::setSynchronization(int32_t synchronization) {
    std::lock_guard lock(lock_);
    synchronization_ = synchronization;
}
bool SPTOutputAction::hasBeenDispatched() const {
    std::lock_guard lock(lock_);
    return hasBeenDispatched_;
}
void SPTOutputAction::setHasBeenDispatched(bool dispatched) {
    std::lock_guard lock(lock_);
    hasBeenDispatched_ = dispatched;
}
bool SPTOutputAction::wasDivided() const {
    std::lock_guard lock(lock_);
    return wasDivided_;
}
void SPTOutputAction::setWasDivided(bool divided) {
    std::lock_guard lock(lock_);
    wasDivided_ = divided;
}
std::shared_ptr<SPTOutputRequest> SPTOutputAction::outputRequest() const {
    std::lock_guard lock(lock_);
    // Gives null once the request has been destroyed or when none was set, so callers must check
    // the result.
    return outputRequest_.lock();
}
void SPTOutputAction::setOutputRequest(const std::shared_ptr<SPTOutputRequest>& request) {
    std::lock_guard lock(lock_);
    outputRequest_ = request;
}
uint64_t SPTOutputAction::outputActionID() const {
    std::lock_guard lock(lock_);
    return outputActionID_;
}

// Reads the members directly because the accessors would take the same lock again.
std::string SPTOutputAction::description() const {
    std::lock_guard lock(lock_);
    char head[96];
    // The fixed text, a 64-bit pointer and the longest int together stay well under 96 characters.
    std::snprintf(head, sizeof head, "[SPTOutputAction:%p] [_component: %d] String: ", static_cast<const void*>(this),
                  component_);
    std::ostringstream out;
    // A sound action carries a path and no string.
    const bool noString = component_ == SPTOutputComponentSound && string_.empty();
    // A sound action with path "a.wav" prints "String: (null), Sound: a.wav". A speech action with
    // empty text prints nothing after "String: ".
    out << head << (noString ? std::string("(null)") : string_) << ", Sound: " << (soundPath_.empty() ? "(null)" : soundPath_) << ", variants: ";
    // "(null)" means no variant was ever set; "{}" means the map exists but its entries were
    // removed.
    if (!variants_) {
        out << "(null)";
    } else {
        out << "{";
        bool first = true;
        for (const auto& [key, value] : *variants_) {
            out << (first ? "" : ", ") << key << " = " << describeVariant(value);
            first = false;
        }
        out << "}";
    }
    return out.str();
}

}  // namespace spokeltouch
