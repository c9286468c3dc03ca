/*
 * Keeps one published boolean in step with a list of weakly held assertion names. Creating a
 * handle, and dropping its last copy, both queue a call of evaluateState(), which removes dead
 * entries, picks the next mode, logs the decision and publishes on a change. The lists and the
 * property are worked on from the owner's queue, so callers on other threads go through queued or
 * synchronous calls.
 */
#include "Telvane/Source/AirplaneMode/AirplaneMode.h"

#include <utility>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Events/TelvaneEvents.h"

AirplaneMode::AirplaneMode()
    : fku::SharedLoggable<AirplaneMode>("AirplaneMode", makeStaticLogger("rm.airplane")),
      module_(getQueue(), "AirplaneMode") {}

std::shared_ptr<AirplaneMode> AirplaneMode::create() {
    auto self = fku::make_shared_ptr<AirplaneMode>();
    // The queued block holds a strong reference, so the object lives at least until bootstrap()
    // has run. It is queued before the pointer is handed out, ahead of any assertion work from
    // callers.
    self->execute_async([self] { self->bootstrap(); });
    return self;
}

void AirplaneMode::bootstrap() {
    dumpStateConnection_ = event::global::dumpState.connectMember(getStrongSelf(), getQueue(), &AirplaneMode::dumpState);
    module_.connect(createPropertyBusConnection());
    airplaneMode_.bind(module_, kAirplaneModePropertyPath,
                       [](const bool& on) { return kestros::qpc::qpc_bool_create(on); });
}

void AirplaneMode::dumpState() {
    getLogger().log(fku::level::kInfo, "Airplane mode is {};{}", airplaneMode_.get() ? "ON" : "OFF", listing());
}

AirplaneMode::AssertionHandle AirplaneMode::createHandle(std::string name) {
    std::weak_ptr<AirplaneMode> owner = getWeakSelf();
    // The deleter runs when the last copy of the handle goes. By then the weak entries have
    // already expired, so the queued evaluation finds and purges this one. The owner is captured
    // weakly so that a handle does not keep it alive.
    return AssertionHandle(new std::string(std::move(name)), [owner](const std::string* p) {
        // The holder may release on any thread; the decision belongs on the owner's queue.
        if (auto self = owner.lock()) {
            self->execute_async([self] { self->evaluateState("cleanup"); });
        }
        delete p;
    });
}

AirplaneMode::AssertionHandle AirplaneMode::createEnterAssertion(std::string name) {
    AssertionHandle handle = createHandle(std::move(name));
    // A strong capture would keep the assertion alive until the block had run. If the caller drops
    // the handle earlier, an expired entry is pushed and evaluateState() purges it at once.
    std::weak_ptr<const std::string> weak = handle;
    execute_weak([weak](const std::shared_ptr<AirplaneMode>& self) {
        self->enterAssertions_.push_back(weak);
        self->evaluateState("enter-assertion");
    });
    return handle;
}

namespace {

void purge(std::vector<std::weak_ptr<const std::string>>& list) {
    std::erase_if(list, [](const std::weak_ptr<const std::string>& w) { return w.expired(); });
}

std::string joinNames(const std::vector<std::weak_ptr<const std::string>>& list) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += ",";
        auto name = list[i].lock();
        // Reached when a listing is taken between the release of a handle and its queued cleanup,
        // because listing() does not purge.
        out += name ? *name : "<expired>";
    }
    return out;
}

}  // namespace

std::string AirplaneMode::listing() const {
    return " enter-assertions: [" + joinNames(enterAssertions_) + "];" + " forbid-assertions: [" +
           joinNames(forbidAssertions_) + "]";
}

void AirplaneMode::evaluateState(const std::string& reason) {
    purge(enterAssertions_);
    purge(forbidAssertions_);
    // The current mode settles the case where both lists have entries: on stays on and off stays
    // off. Without an enter assertion the result is off, whatever the forbid list holds.
    const bool current = airplaneMode_.get();
    const bool enter = !enterAssertions_.empty();
    const bool forbid = !forbidAssertions_.empty();
    const char* text;
    bool next;
    if (current) {
        if (!enter) {
            text = "Exiting airplane mode; ";
            next = false;
        } else {
            text = forbid ? "Forced airplane mode ON; " : "Keeping airplane mode ON; ";
            next = true;
        }
    } else {
        if (!enter) {
            text = "Keeping airplane mode OFF; ";
            next = false;
        } else if (!forbid) {
            text = "Entering airplane mode; ";
            next = true;
        } else {
            text = "Forced airplane mode OFF; ";
            next = false;
        }
    }
    if (getLogger().enabled(fku::level::kInfo)) {
        getLogger().write(fku::level::kInfo, text + listing() + " [" + reason + "]");
    }
    // Releasing one of two enter assertions therefore logs a line but publishes nothing.
    if (next != current) setMode(next);
}

void AirplaneMode::setMode(bool on) {
    airplaneMode_.set(on);
    airplaneMode_.publish();
}

bool AirplaneMode::getMode_sync() const {
    return execute_sync([this] { return airplaneMode_.get(); });
}

std::string AirplaneMode::getAssertionListing_sync() const {
    return execute_sync([this] { return listing(); });
}
