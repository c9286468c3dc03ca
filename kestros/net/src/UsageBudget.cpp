/*
 * Answers budget admission checks and resource availability waits inside the process, without
 * asking an outside service. An accepted check is recorded in one mutex-guarded state, and its
 * handler is either queued at once or parked until answerNext releases it. Availability handlers
 * gather until signalResourcesAvailable sends them out together. Handlers are queued with the
 * mutex released and run on one serial queue, so they may call back into these functions. The
 * session part creates attributes and budgets by name, and turns an attribute into a dictionary
 * ticket and back.
 */
#include "kestros/net/UsageBudget.h"

#include <deque>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"

namespace kestros::net {

namespace {

// The mutex guards the other fields, so functions here take it before touching any of them.
struct Service {
    std::mutex m;
    bool hold = false;
    std::deque<BRLAttribute::AdmissionHandler> waiting;
    std::vector<BRLAttribute::AvailabilityHandler> availability;
    std::vector<brl::Question> asked;
    // An engaged optional means that the next request is refused with this text. Even an empty
    // text refuses, because the optional is tested and not the string.
    std::optional<std::string> refuseAdmission;
    std::optional<std::string> refuseAvailability;
};

// The state is allocated once and never deleted, so references to it stay valid through process
// exit. The reset hook therefore empties the object in place and does not replace it.
Service& service() {
    static Service* s = [] {
        auto* made = new Service;
        registerSingletonReset([made] {
            // These locals are declared before the lock, so they are destroyed after it is
            // released. Destroying a handler may run destructors of captured objects, and one that
            // called back in here would deadlock under the mutex.
            std::deque<BRLAttribute::AdmissionHandler> gone;
            std::vector<BRLAttribute::AvailabilityHandler> goneToo;
            std::lock_guard l(made->m);
            gone.swap(made->waiting);
            goneToo.swap(made->availability);
            made->hold = false;
            made->asked.clear();
            made->refuseAdmission.reset();
            made->refuseAvailability.reset();
        });
        return made;
    }();
    return *s;
}

// Being serial, the queue starts replies in the order they were queued, one at a time.
dispatch::QueuePtr serviceQueue() {
    static auto q = dispatch::Queue::createSerial("com.quillon.usagebudget");
    return q;
}

// The caller must hold the service mutex. A refusal works once: after "busy" is set, the first
// check fails with "busy" and the next one passes. It is used up even when error is null.
bool refused(std::optional<std::string>& refusal, std::string* error) {
    if (!refusal) return false;
    if (error) *error = *refusal;
    refusal.reset();
    return true;
}

}  // namespace

std::vector<std::string> BRLAttribute::budgets() const { return budgets_; }

bool BRLAttribute::associateToBudget(const std::shared_ptr<BRLBudget>& budget, std::string* error) {
    if (!budget) {
        if (error) *error = "no budget";
        return false;
    }
    // Only the name is kept, not the budget itself. Associating the same budget twice lists its
    // name twice.
    budgets_.push_back(budget->name());
    return true;
}

// True means that the question was accepted, not that it was admitted: the answer comes later
// through the handler. On false the handler is never run and the question is not recorded.
bool BRLAttribute::admissionCheckOfValue(const plist::Value& value, int64_t type, const plist::Value& options,
                                         std::string* error, AdmissionHandler handler) {
    (void)type;
    auto& s = service();
    std::unique_lock l(s.m);
    if (refused(s.refuseAdmission, error)) return false;
    s.asked.push_back({name_, value, options});
    // The flag is read under the same lock that parks the handler, so holdAnswers cannot change it
    // between the two steps.
    if (s.hold) {
        s.waiting.push_back(std::move(handler));
        return true;
    }
    l.unlock();
    serviceQueue()->async([handler = std::move(handler)] {
        if (handler) handler(1, plist::Value::dictionary({}));
    });
    return true;
}

// The handler serves one signal. To hear of the next one, the caller has to register again.
bool BRLAttribute::setResourceAvailabilityBlockWithError(std::string* error, AvailabilityHandler handler) {
    auto& s = service();
    std::lock_guard l(s.m);
    if (refused(s.refuseAvailability, error)) return false;
    s.availability.push_back(std::move(handler));
    return true;
}

std::shared_ptr<BRLAttribute> BRLSession::attributeForName(const std::string& name, int64_t type, std::string* error) {
    if (name.empty()) {
        if (error) *error = "empty attribute name";
        return nullptr;
    }
    return std::make_shared<BRLAttribute>(name, type);
}

std::shared_ptr<BRLBudget> BRLSession::budgetForName(const std::string& name, int64_t type, std::string* error) {
    if (name.empty()) {
        if (error) *error = "empty budget name";
        return nullptr;
    }
    return std::make_shared<BRLBudget>(name, type);
}

// Reads what representation writes. A usable ticket needs an instance dictionary with a non-empty
// name and an integer type, for example {"name": "sync", "type": 3}. The value is optional, and
// options that are not a dictionary are dropped without failing the ticket.
std::optional<BRLSession::Reanimated> BRLSession::attributeFromRepresentation(const plist::Value& ticket,
                                                                              std::string* error) {
    auto fail = [error](const char* why) -> std::optional<Reanimated> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (!ticket.isDictionary()) return fail("ticket is not a dictionary");
    const auto* instance = ticket.get(kBRLAttributeReanimatedInstanceKey);
    if (!instance || !instance->isDictionary()) return fail("ticket has no attribute instance");
    auto name = instance->getString("name");
    if (!name || name->empty()) return fail("ticket has no attribute name");
    auto type = instance->getInt("type");
    if (!type) return fail("ticket has no attribute type");
    Reanimated out;
    out.instance_ = attributeForName(*name, *type, error);
    if (!out.instance_) return std::nullopt;
    std::vector<plist::Entry> entries;
    if (const auto* v = ticket.get(kBRLAttributeReanimatedValueKey)) entries.emplace_back(kBRLAttributeReanimatedValueKey, *v);
    // Options are added to every question: only a dictionary can be.
    if (const auto* o = ticket.get(kBRLAttributeReanimatedOptionKey); o && o->isDictionary())
        entries.emplace_back(kBRLAttributeReanimatedOptionKey, *o);
    out.entries_ = plist::Value::dictionary(std::move(entries));
    return out;
}

// The instance is held apart from the entries, so valueForKey returns null for the instance key.
std::shared_ptr<BRLAttribute> BRLSession::Reanimated::attributeForKey(std::string_view key) const {
    return key == kBRLAttributeReanimatedInstanceKey ? instance_ : nullptr;
}

plist::Value BRLSession::Reanimated::valueForKey(std::string_view key) const {
    if (const auto* v = entries_.get(key)) return *v;
    return plist::Value::null();
}

// Null value and options are left out, so valueForKey gives null for them after the round trip. An
// empty name is written here but rejected when the ticket is read.
plist::Value BRLSession::representation(const std::string& name, int64_t type, const plist::Value& value,
                                        const plist::Value& options) {
    std::vector<plist::Entry> entries{
        {kBRLAttributeReanimatedInstanceKey,
         plist::Value::dictionary({{"name", name}, {"type", plist::Value::integer(type)}})}};
    if (!value.isNull()) entries.emplace_back(kBRLAttributeReanimatedValueKey, value);
    if (!options.isNull()) entries.emplace_back(kBRLAttributeReanimatedOptionKey, options);
    return plist::Value::dictionary(std::move(entries));
}

namespace brl {

// Turning the hold off does not release handlers already parked. They still need answerNext, and
// later checks can be answered before them.
void holdAnswers(bool hold) {
    auto& s = service();
    std::lock_guard l(s.m);
    s.hold = hold;
}

// Takes the oldest parked handler, and returns false when there is none. An empty handler still
// uses up one answer and gives true.
bool answerNext(int32_t response, const plist::Value& dictionary) {
    auto& s = service();
    BRLAttribute::AdmissionHandler handler;
    {
        std::lock_guard l(s.m);
        if (s.waiting.empty()) return false;
        handler = std::move(s.waiting.front());
        s.waiting.pop_front();
    }
    serviceQueue()->async([handler = std::move(handler), response, dictionary] {
        if (handler) handler(response, dictionary);
    });
    return true;
}

// Counts parked handlers only. Replies already handed to the serial queue are not included.
size_t waitingQuestions() {
    auto& s = service();
    std::lock_guard l(s.m);
    return s.waiting.size();
}

std::vector<Question> questionsAsked() {
    auto& s = service();
    std::lock_guard l(s.m);
    return s.asked;
}

// A second call before the next check replaces the first text; refusals do not add up.
void refuseNextAdmissionCheck(std::string error) {
    auto& s = service();
    std::lock_guard l(s.m);
    s.refuseAdmission = std::move(error);
}

void refuseNextAvailabilityWait(std::string error) {
    auto& s = service();
    std::lock_guard l(s.m);
    s.refuseAvailability = std::move(error);
}

size_t waitingAvailability() {
    auto& s = service();
    std::lock_guard l(s.m);
    return s.availability.size();
}

void signalResourcesAvailable(const plist::Value& information) {
    auto& s = service();
    std::vector<BRLAttribute::AvailabilityHandler> handlers;
    {
        std::lock_guard l(s.m);
        // Swapping empties the list under the lock, so a handler that registers again while it
        // runs waits for the next signal and is not called twice for this one.
        handlers.swap(s.availability);
    }
    for (auto& h : handlers)
        serviceQueue()->async([h = std::move(h), information] {
            if (h) h(information);
        });
}

// Handlers already on the serial queue are not recalled and may still run after the reset.
void resetForTests() {
    auto& s = service();
    std::deque<BRLAttribute::AdmissionHandler> gone;
    std::vector<BRLAttribute::AvailabilityHandler> goneToo;
    std::lock_guard l(s.m);
    gone.swap(s.waiting);
    goneToo.swap(s.availability);
    s.hold = false;
    s.asked.clear();
    s.refuseAdmission.reset();
    s.refuseAvailability.reset();
}

}  // namespace brl

}  // namespace kestros::net
