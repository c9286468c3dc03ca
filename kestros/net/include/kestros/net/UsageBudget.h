#pragma once

// The usage-budget service: it keeps energy and network budgets per attribute (an app's bundle
// identifier, say) and answers whether work for a value of that attribute may start now. Here the
// service runs in process: by default it admits every question (response 1, no conditions) on its
// own queue, as a device without budgets would; tests hold the answers and give them one by one,
// and can make questions or availability waits be refused.
//
// Responses: 1 and 3 admit, 0 and 2 refuse. Answers are dictionaries with the keys below.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/plist/Value.h"

namespace kestros::net {

inline constexpr const char* kBRLAttributeAdmissionConditions = "BRLAttributeAdmissionConditions";
inline constexpr const char* kBRLAttributeAdmissionValidity = "BRLAttributeAdmissionValidity";
inline constexpr const char* kBRLDAttributePrimaryIFIndex = "BRLDAttributePrimaryIFIndex";
inline constexpr const char* kBRLAttributeReanimatedInstanceKey = "BRLAttributeReanimatedInstanceKey";
inline constexpr const char* kBRLAttributeReanimatedValueKey = "BRLAttributeReanimatedValueKey";
inline constexpr const char* kBRLAttributeReanimatedOptionKey = "BRLAttributeReanimatedOptionKey";
// Bit 0 of the conditions: admitted, but not over expensive interfaces.
inline constexpr uint64_t kBRLAdmissionConditionProhibitExpensive = 1;

class BRLBudget {
public:
    BRLBudget(std::string name, int64_t type) : name_(std::move(name)), type_(type) {}
    const std::string& name() const { return name_; }
    int64_t type() const { return type_; }

private:
    std::string name_;
    int64_t type_;
};

class BRLAttribute : public std::enable_shared_from_this<BRLAttribute> {
public:
    using AdmissionHandler = std::function<void(int32_t response, const plist::Value& dictionary)>;
    using AvailabilityHandler = std::function<void(const plist::Value& information)>;

    BRLAttribute(std::string name, int64_t type) : name_(std::move(name)), type_(type) {}
    const std::string& name() const { return name_; }
    int64_t type() const { return type_; }
    std::vector<std::string> budgets() const;

    bool associateToBudget(const std::shared_ptr<BRLBudget>& budget, std::string* error);
    // Whether the question was accepted; the handler later gets the answer on the service's queue.
    bool admissionCheckOfValue(const plist::Value& value, int64_t type, const plist::Value& options, std::string* error,
                               AdmissionHandler handler);
    // Whether the wait was accepted; the handler runs once when resources become available.
    bool setResourceAvailabilityBlockWithError(std::string* error, AvailabilityHandler handler);

private:
    std::string name_;
    int64_t type_;
    std::vector<std::string> budgets_;
};

class BRLSession {
public:
    explicit BRLSession(uint64_t clientId) : clientId_(clientId) {}
    uint64_t clientId() const { return clientId_; }

    std::shared_ptr<BRLAttribute> attributeForName(const std::string& name, int64_t type, std::string* error);
    std::shared_ptr<BRLBudget> budgetForName(const std::string& name, int64_t type, std::string* error);
    // A ticket is the representation of an attribute a client was handed: a dictionary whose
    // kBRLAttributeReanimatedInstanceKey holds the attribute ({"name", "type"}) and whose
    // ...ValueKey and ...OptionKey (a dictionary) may hold what to ask about it. The answer carries
    // the same three keys, the instance rebuilt as an attribute of this session; null on error.
    class Reanimated {
    public:
        // The attribute under the instance key; null under any other key.
        std::shared_ptr<BRLAttribute> attributeForKey(std::string_view key) const;
        // The entry under the value or option key; null when missing.
        plist::Value valueForKey(std::string_view key) const;

    private:
        friend class BRLSession;
        std::shared_ptr<BRLAttribute> instance_;
        plist::Value entries_;  // a dictionary of the value and option entries
    };
    std::optional<Reanimated> attributeFromRepresentation(const plist::Value& ticket, std::string* error);
    // What a ticket for that attribute looks like.
    static plist::Value representation(const std::string& name, int64_t type, const plist::Value& value,
                                       const plist::Value& options);

private:
    uint64_t clientId_;
};

// ---- the service's controls (tests and the device simulator)
namespace brl {

struct Question {
    std::string attribute;
    plist::Value value;
    plist::Value options;
};

// While held, questions wait for answerNext(); else each is admitted at once (on the queue).
void holdAnswers(bool hold);
// Answers the oldest waiting question; false when none waits.
bool answerNext(int32_t response, const plist::Value& dictionary);
size_t waitingQuestions();
// Every question asked since the last reset, in order.
std::vector<Question> questionsAsked();
// The next admission check (or availability wait) is refused with that error (empty: refused
// without an error).
void refuseNextAdmissionCheck(std::string error);
void refuseNextAvailabilityWait(std::string error);
size_t waitingAvailability();
// Resources became available: every waiting availability handler runs with the information.
void signalResourcesAvailable(const plist::Value& information);
void resetForTests();

}  // namespace brl

}  // namespace kestros::net
