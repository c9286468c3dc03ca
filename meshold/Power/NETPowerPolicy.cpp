/*
 * Builds power policies from dictionaries and prints them. The factory of the band checks its
 * dictionary and then passes each list element to the factory of the workload policy; one null
 * from there discards the whole band. A band keeps its alternatives in a vector that is never
 * edited once stored: the setter swaps in a new one under the mutex and the getter copies under
 * the same mutex, so readers see the old list or the new one, never a mix.
 */
#include "meshold/Power/NETPowerPolicy.h"

#include "meshold/Power/NETPowerLog.h"

using namespace kestros::qpc;

namespace {

// A signed read; an unsigned value is taken when the signed read gives 0.
int64_t readInteger(const qpc_object_t& dict, const char* key) {
    // A missing key and a stored 0 give the same result, so callers can't tell them apart.
    auto v = qpc_dictionary_get_value(dict, key);
    if (!v) return 0;
    int64_t s = qpc_int64_get_value(v);
    // The cast keeps the bits: an unsigned 2^64-1 becomes -1 here, and the cast back to uint64_t
    // for "workload" restores 2^64-1.
    if (s == 0) s = int64_t(qpc_uint64_get_value(v));
    return s;
}

bool readBool(const qpc_object_t& dict, const char* key) {
    auto v = qpc_dictionary_get_value_of_type(dict, key, QPC_TYPE_BOOL);
    return v && qpc_bool_get_value(v);
}

}  // namespace

std::shared_ptr<NETPowerWorkloadPolicy> NETPowerWorkloadPolicy::createWithQPCDict(const qpc_object_t& dict) {
    static const char* const kName = "NETPowerWorkloadPolicy::initWithQPCDict:";
    if (!dict) {
        NET_POWER_LOG_BT("%s called with null workloadPolicyQPCDict", kName);
        return nullptr;
    }
    if (qpc_get_type(dict) != QPC_TYPE_DICTIONARY) {
        NET_POWER_LOG(kNETLogError, "%s %s called with workloadPolicyQPCDict of wrong QPC type", kName, kName);
        return nullptr;
    }
    auto policy = std::make_shared<NETPowerWorkloadPolicy>();
    // Read from the serialised form, a policy requires power only when it says so.
    policy->powerRequired_ = readBool(dict, "requires_power");
    policy->minLQM_ = int32_t(readInteger(dict, "min_lqm"));
    policy->expensiveAllowed_ = readBool(dict, "expensive");
    policy->expensiveRequiresRadioActive_ = readBool(dict, "expensive_radio_active");
    policy->expensiveRequiresPower_ = readBool(dict, "expensive_requires_power");
    return policy;
}

// The last chain adds exactly one clause, so the text never ends in a comma. A default policy
// gives "power required, expensive prohibited".
std::string NETPowerWorkloadPolicy::description() const {
    std::string out;
    if (powerRequired_) out += "power required, ";
    if (minLQM_ >= 1) out += "min LQM " + std::to_string(minLQM_) + ", ";
    // While expensive paths are prohibited, the two "requires" flags have no effect on the text,
    // even when set.
    if (!expensiveAllowed_)
        out += "expensive prohibited";
    else if (expensiveRequiresPower_ && expensiveRequiresRadioActive_)
        out += "expensive requires power and radio active";
    else if (expensiveRequiresPower_)
        out += "expensive requires power";
    else if (expensiveRequiresRadioActive_)
        out += "expensive requires radio active";
    else
        out += "expensive allowed";
    return out;
}

NETPowerPolicy::NETPowerPolicy()
    : policies_(std::make_shared<const WorkloadPolicies>(
          WorkloadPolicies{std::make_shared<const NETPowerWorkloadPolicy>()})) {}

// The copy is of shared pointers, so a caller can walk its list without the lock while another
// thread replaces the stored one.
NETPowerPolicy::WorkloadPolicies NETPowerPolicy::powerWorkloadPolicies() const {
    std::lock_guard l(m_);
    return *policies_;
}

void NETPowerPolicy::setPowerWorkloadPolicies(WorkloadPolicies policies) {
    // The vector is allocated before the lock is taken, which keeps readers from waiting on it.
    auto held = std::make_shared<const WorkloadPolicies>(std::move(policies));
    std::lock_guard l(m_);
    policies_ = std::move(held);
}

std::shared_ptr<NETPowerPolicy> NETPowerPolicy::createWithQPCDict(const qpc_object_t& dict) {
    static const char* const kName = "NETPowerPolicy::initWithQPCDict:";
    if (!dict) {
        NET_POWER_LOG_BT("%s called with null policyQPCDict", kName);
        return nullptr;
    }
    if (qpc_get_type(dict) != QPC_TYPE_DICTIONARY) {
        NET_POWER_LOG(kNETLogError, "%s %s called with policyQPCDict of wrong QPC type", kName, kName);
        return nullptr;
    }
    auto list = qpc_dictionary_get_value_of_type(dict, "policy_workload_list", QPC_TYPE_ARRAY);
    if (!list) {
        NET_POWER_LOG(kNETLogError, "%s %s called with workloadPolicyQPCArray of wrong QPC type", kName, kName);
        return nullptr;
    }
    size_t count = qpc_array_get_count(list);
    // Alternatives are joined by "or", so a band with none could never be satisfied; it is refused
    // instead of stored.
    if (count == 0) {
        NET_POWER_LOG(kNETLogError, "%s %s called with empty workloadPolicyQPCArray", kName, kName);
        return nullptr;
    }
    auto policy = std::make_shared<NETPowerPolicy>();
    // Without a "workload" key the maximum becomes 0, not the all-ones default of a plain policy.
    policy->setMaxWorkload(uint64_t(readInteger(dict, "workload")));
    WorkloadPolicies alternatives;
    alternatives.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        auto element = qpc_array_get_value(list, i);
        // An element of another type counts as null.
        if (qpc_get_type(element) != QPC_TYPE_DICTIONARY) element = nullptr;
        // A nulled element is refused inside this call, so both kinds of bad element end in the
        // one failure branch below.
        auto alternative = NETPowerWorkloadPolicy::createWithQPCDict(element);
        if (!alternative) {
            NET_POWER_LOG(kNETLogError, "%s NETPowerWorkloadPolicy initWithQPCDict failed", kName);
            return nullptr;
        }
        alternatives.push_back(std::move(alternative));
    }
    policy->setPowerWorkloadPolicies(std::move(alternatives));
    return policy;
}

std::string NETPowerPolicy::description() const {
    std::string out = "max workload: " + std::to_string(maxWorkload());
    for (const auto& alternative : powerWorkloadPolicies()) out += "\n        " + alternative->description();
    return out;
}
