#include "meshold/Policy/NETBriselGate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "kestros/base/Singleton.h"
#include "meshold/Util/trelvo_log.h"

using namespace kestros;
using kestros::plist::Value;

struct NETBriselGate::Private {};

namespace {

struct Live {
    std::mutex m;
    bool setUp = false;
    // In creation order, so that the hook finds the oldest gate of a client first.
    std::vector<std::shared_ptr<NETBriselGate>> gates;
};

Live& live() {
    static auto* l = [] {
        auto* made = new Live;
        registerSingletonReset([made] {
            std::vector<std::shared_ptr<NETBriselGate>> gone;
            std::lock_guard g(made->m);
            gone.swap(made->gates);
            made->setUp = false;
        });
        return made;
    }();
    return *l;
}

constexpr const char* kIntervalName = "BRLAttributeAdmissionValidity";
// About a hundred years: far beyond any budget period, well inside the timer's range.
constexpr double kMaxValiditySeconds = 100.0 * 365 * 24 * 3600;

Value attributeText(const NETBriselGate::AttributePtr& attribute) {
    return attribute ? Value(attribute->name()) : Value::null();
}

}  // namespace

void NETBriselGate::setupBrisel() {
    auto& l = live();
    {
        std::lock_guard g(l.m);
        if (l.setUp) return;
        l.setUp = true;
    }
    net::nw_path_register_helper_brisel_block([](const net::nw_path_t& path) { fillPath(path); });
}

std::shared_ptr<net::BRLSession> NETBriselGate::session() {
    static auto s = std::make_shared<net::BRLSession>(kNETBriselClientIdentifier);
    return s;
}

dispatch::QueuePtr NETBriselGate::queue() {
    static auto q = dispatch::Queue::createSerial(kNETBriselQueueLabel);
    return q;
}

void NETBriselGate::fillPath(const net::nw_path_t& path) {
    if (!path || net::nw_parameters_get_brisel(net::nw_path_get_parameters(path)) != 1) return;
    const uint64_t clientID = net::nw_path_get_helper_client_id(path);
    const int32_t pid = net::nw_path_get_helper_client_pid(path);
    if (clientID != 0) {
        std::shared_ptr<NETBriselGate> found;
        {
            auto& l = live();
            std::lock_guard g(l.m);
            for (const auto& gate : l.gates) {
                auto owner = gate->delegate();
                if (owner && owner->helperClientID() == clientID && owner->helperClientPID() == pid) {
                    found = gate;
                    break;
                }
            }
        }
        if (found) {
            found->filloutPath(path);
            return;
        }
    }
    // A path whose gate cannot be found is not held up.
    net::nw_path_set_brisel_satisfied(path, kNETBriselAdmitted);
}

NETBriselGate::NETBriselGate(Private) {}

NETBriselGate::~NETBriselGate() {
    if (pollTimer_) pollTimer_->cancel();
}

std::shared_ptr<NETBriselGate> NETBriselGate::initWithBundleID(const Value& bundleID, uint32_t interface) {
    if (!bundleID.isString()) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s Brisel check for invalid bundleID: %@", "NETBriselGate::initWithBundleID",
                   &bundleID);
        return initWithAttribute(nullptr, Value::null(), Value::null(), interface);
    }
    auto s = session();
    std::string error;
    auto attribute = s->attributeForName(kNETBriselBundleIdAttribute, 2, &error);
    // The budgets' errors are not looked at: the attribute is asked about all the same.
    if (attribute) {
        attribute->associateToBudget(s->budgetForName(kNETBriselEnergyBudget, 2, nullptr), nullptr);
        attribute->associateToBudget(s->budgetForName(kNETBriselNetworkBudget, 2, nullptr), nullptr);
    }
    return initWithAttribute(std::move(attribute), bundleID, Value::null(), interface);
}

std::shared_ptr<NETBriselGate> NETBriselGate::initWithTicket(const Value& ticket, uint32_t interface) {
    std::string error;
    auto reanimated = session()->attributeFromRepresentation(ticket, &error);
    if (!reanimated) {
        const Value errorText(error);
        trelvo_log(TRELVO_LOG_ERR, "%s Brisel's attributeFromRepresentation for ticket:%@ failed: %@",
                   "NETBriselGate::initWithTicket", &ticket, &errorText);
        return initWithAttribute(nullptr, Value::null(), Value::null(), interface);
    }
    return initWithAttribute(reanimated->attributeForKey(net::kBRLAttributeReanimatedInstanceKey),
                             reanimated->valueForKey(net::kBRLAttributeReanimatedValueKey),
                             reanimated->valueForKey(net::kBRLAttributeReanimatedOptionKey), interface);
}

std::shared_ptr<NETBriselGate> NETBriselGate::initWithAttribute(AttributePtr attribute, Value value,
                                                                Value animatedOptions, uint32_t interface) {
    auto gate = std::make_shared<NETBriselGate>(Private{});
    gate->attribute_ = std::move(attribute);
    gate->value_ = std::move(value);
    gate->animatedOptions_ = std::move(animatedOptions);
    gate->interface_.store(interface);
    {
        auto& l = live();
        std::lock_guard g(l.m);
        l.gates.push_back(gate);
    }
    queue()->async([gate] { gate->admissionCheck(); });
    return gate;
}

void NETBriselGate::setDelegate(const std::weak_ptr<NETBriselGateDelegate>& delegate) {
    std::lock_guard l(m_);
    delegate_ = delegate;
}

std::shared_ptr<NETBriselGateDelegate> NETBriselGate::delegate() const {
    std::lock_guard l(m_);
    return delegate_.lock();
}

NETBriselGate::AttributePtr NETBriselGate::attribute() const {
    std::lock_guard l(m_);
    return attribute_;
}

Value NETBriselGate::value() const {
    std::lock_guard l(m_);
    return value_;
}

Value NETBriselGate::animatedOptions() const {
    std::lock_guard l(m_);
    return animatedOptions_;
}

std::shared_ptr<dispatch::TimerSource> NETBriselGate::pollTimer() const {
    std::lock_guard l(m_);
    return pollTimer_;
}

size_t NETBriselGate::liveGateCount() {
    auto& l = live();
    std::lock_guard g(l.m);
    return l.gates.size();
}

void NETBriselGate::setInterface(uint32_t interface) {
    auto self = shared_from_this();
    queue()->async([self, interface] {
        // While a question is pending the new index is not kept: the answer comes for the old one.
        if (interface == self->interface_.load() || self->pending_.load()) return;
        self->interface_.store(interface);
        self->admissionCheck();
    });
}

void NETBriselGate::cancel() {
    {
        std::lock_guard l(m_);
        attribute_.reset();
        value_ = Value::null();
    }
    auto self = shared_from_this();
    auto& l = live();
    std::lock_guard g(l.m);
    std::erase(l.gates, self);
}

void NETBriselGate::filloutPath(const net::nw_path_t& path) {
    if (!path) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null path", "NETBriselGate::filloutPath");
        return;
    }
    setInterface(net::nw_path_get_interface_index(path));
    if (!isKnown()) {
        net::nw_path_set_brisel_satisfied(path, kNETBriselNoAnswer);
    } else if (isOpen()) {
        net::nw_path_set_brisel_satisfied(path, kNETBriselAdmitted);
        net::nw_path_set_brisel_prohibit_expensive(path, isExpensiveProhibited());
    } else {
        net::nw_path_set_brisel_satisfied(path, kNETBriselRefused);
    }
}

void NETBriselGate::admissionCheck() {
    if (pending_.load()) return;
    const AttributePtr attr = attribute();
    if (attr) {
        const Value val = value();
        const uint32_t interface = interface_.load();
        std::vector<plist::Entry> entries{{net::kBRLDAttributePrimaryIFIndex, Value::integer(uint64_t(interface))}};
        const Value extra = animatedOptions();
        if (extra.isDictionary())
            for (const auto& entry : extra.entries()) entries.push_back(entry);
        const Value options = Value::dictionary(std::move(entries));
        const Value name = attributeText(attr);
        if (trelvo_log_debug_enabled())
            trelvo_log(TRELVO_LOG_DEBUG, "%s %@ admissionCheckOfValue:%@, interface=%I, options=%@",
                       "NETBriselGate::admissionCheck", &name, &val, interface, &options);
        std::string error;
        auto self = shared_from_this();
        const bool accepted = attr->admissionCheckOfValue(
            val, 0, options, &error, [self, name, val, interface](int32_t response, const Value& dictionary) {
                queue()->async([self, name, val, interface, response, dictionary] {
                    if (trelvo_log_debug_enabled())
                        trelvo_log(TRELVO_LOG_DEBUG, "%s %@ admissionCheckOfValue:%@, interface=%I, result: %i, %@",
                                   "NETBriselGate::admissionCheck", &name, &val, interface, int(response),
                                   &dictionary);
                    self->handleAdmissionControlResponse(response, dictionary);
                });
            });
        pending_.store(accepted);
        if (!error.empty()) {
            const Value errorText(error);
            trelvo_log(TRELVO_LOG_ERR, "%s admissionCheckOfValue failed: %@", "NETBriselGate::admissionCheck",
                       &errorText);
        } else if (!accepted) {
            trelvo_log(TRELVO_LOG_ERR, "%s admissionCheckOfValue returned false", "NETBriselGate::admissionCheck");
        }
    }
    // Nothing to ask, or the service would not take the question: the connection is not held up.
    if (!pending_.load()) handleAdmissionControlResponse(1, Value::null());
}

void NETBriselGate::handleAdmissionControlResponse(int32_t response, const Value& dictionary) {
    pending_.store(false);
    const bool wasOpen = isOpen(), wasKnown = isKnown(), wasProhibited = isExpensiveProhibited();
    if (response == 1 || response == 3) {
        open_.store(true);
        const Value* conditions = dictionary.isDictionary() ? dictionary.get(net::kBRLAttributeAdmissionConditions)
                                                            : nullptr;
        expensiveProhibited_.store(conditions && conditions->isNumber() &&
                                   (conditions->asUInt64() & net::kBRLAdmissionConditionProhibitExpensive) != 0);
    } else {
        open_.store(false);
    }
    known_.store(true);
    if (isOpen()) {
        const Value* given = dictionary.isDictionary() ? dictionary.get(kIntervalName) : nullptr;
        double validity = given && given->isNumber() ? given->asDouble() : 0;
        // A validity that cannot be meant (negative, not a number) counts as none, so that the gate
        // does not ask again at once and for ever; a huge one is capped so that it still converts
        // to nanoseconds.
        if (!(validity > 0)) validity = 0;
        if (validity == 0) validity = kNETBriselDefaultValiditySeconds;
        validity = std::min(validity, kMaxValiditySeconds);
        std::shared_ptr<dispatch::TimerSource> timer;
        bool created = false;
        {
            std::lock_guard l(m_);
            if (!pollTimer_) {
                pollTimer_ = dispatch::TimerSource::create(queue());
                std::weak_ptr<NETBriselGate> weak = weak_from_this();
                pollTimer_->setHandler([weak] {
                    auto self = weak.lock();
                    if (!self) return;
                    std::shared_ptr<dispatch::TimerSource> expired;
                    {
                        std::lock_guard l(self->m_);
                        expired = std::move(self->pollTimer_);
                    }
                    if (expired) expired->cancel();
                    self->admissionCheck();
                });
                created = true;
            }
            timer = pollTimer_;
        }
        trelvo_log(TRELVO_LOG_DEBUG, "%s Setting validity timer for %lf seconds",
                   "NETBriselGate::handleAdmissionControlResponse", validity);
        timer->setTimer(std::chrono::nanoseconds(int64_t(validity * 1e9)), std::chrono::nanoseconds::zero(),
                        std::chrono::seconds(1));
        if (created) timer->resume();
    } else {
        std::shared_ptr<dispatch::TimerSource> dropped;
        {
            std::lock_guard l(m_);
            dropped = std::move(pollTimer_);
        }
        if (dropped) dropped->cancel();
        resourceAvailabilityCheck();
    }
    const bool changed =
        wasOpen != isOpen() || wasKnown != isKnown() || wasProhibited != isExpensiveProhibited();
    auto no = [](bool yes) { return yes ? "" : "not "; };
    trelvo_log(TRELVO_LOG_DEBUG, "%s Brisel conditions %schanged: %sopen, %sknown, expensive %sprohibited",
               "NETBriselGate::handleAdmissionControlResponse", no(changed), no(isOpen()), no(isKnown()),
               no(isExpensiveProhibited()));
    if (changed) notifyDelegate();
}

void NETBriselGate::resourceAvailabilityCheck() {
    if (pending_.load()) return;
    const AttributePtr attr = attribute();
    if (!attr) return;
    std::weak_ptr<NETBriselGate> weak = weak_from_this();
    std::string error;
    const bool accepted = attr->setResourceAvailabilityBlockWithError(&error, [weak](const Value& information) {
        queue()->async([weak, information] {
            if (auto self = weak.lock()) self->handleResourceAvailability(information);
        });
    });
    pending_.store(accepted);
    if (!error.empty()) {
        const Value errorText(error);
        trelvo_log(TRELVO_LOG_ERR, "%s setResourceAvailabilityBlockWithError failed: %@",
                   "NETBriselGate::resourceAvailabilityCheck", &errorText);
        pending_.store(false);
    }
}

void NETBriselGate::handleResourceAvailability(const Value& information) {
    pending_.store(false);
    trelvo_log(TRELVO_LOG_DEBUG, "%s %@", "NETBriselGate::handleResourceAvailability", &information);
    admissionCheck();
}

void NETBriselGate::notifyDelegate() {
    auto self = shared_from_this();
    dispatch::Queue::main()->async([self] {
        if (auto owner = self->delegate()) owner->briselGateChanged(self);
    });
}
