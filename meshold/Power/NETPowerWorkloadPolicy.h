#pragma once

// One set of conditions under which a deferrable transfer may run now.

#include <cstdint>
#include <memory>
#include <string>

#include "kestros/qpc/Api.h"

class NETPowerWorkloadPolicy {
public:
    // Plain: external power required, nothing expensive allowed.
    NETPowerWorkloadPolicy() = default;
    // From one element of a timeslot's "policy_workload_list"; null (logged) when it is not a
    // dictionary. Keys that are missing read as false or 0.
    static std::shared_ptr<NETPowerWorkloadPolicy> createWithQPCDict(const kestros::qpc::qpc_object_t& dict);

    bool powerRequired() const { return powerRequired_; }
    void setPowerRequired(bool v) { powerRequired_ = v; }
    bool expensiveAllowed() const { return expensiveAllowed_; }
    void setExpensiveAllowed(bool v) { expensiveAllowed_ = v; }
    bool expensiveRequiresRadioActive() const { return expensiveRequiresRadioActive_; }
    void setExpensiveRequiresRadioActive(bool v) { expensiveRequiresRadioActive_ = v; }
    bool expensiveRequiresPower() const { return expensiveRequiresPower_; }
    void setExpensiveRequiresPower(bool v) { expensiveRequiresPower_ = v; }
    // 0 or less: no threshold.
    int32_t minLQM() const { return minLQM_; }
    void setMinLQM(int32_t v) { minLQM_ = v; }

    std::string description() const;

private:
    bool powerRequired_ = true;
    bool expensiveAllowed_ = false;
    bool expensiveRequiresRadioActive_ = false;
    bool expensiveRequiresPower_ = false;
    int32_t minLQM_ = 0;
};
