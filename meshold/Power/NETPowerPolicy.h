#pragma once

// The policy of one workload band within a timeslot: the largest workload it covers and the
// alternatives, any one of which lets the transfer run. Read from any thread (the path hook runs
// in the connection library's evaluation); both properties are read and written whole.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/qpc/Api.h"
#include "meshold/Power/NETPowerWorkloadPolicy.h"

class NETPowerPolicy {
public:
    using WorkloadPolicies = std::vector<std::shared_ptr<const NETPowerWorkloadPolicy>>;

    // Plain: covers every workload with one plain alternative (external power required).
    NETPowerPolicy();
    // From one dictionary of a timeslot; null (logged) on any fault of it or of its alternatives.
    static std::shared_ptr<NETPowerPolicy> createWithQPCDict(const kestros::qpc::qpc_object_t& dict);

    uint64_t maxWorkload() const { return maxWorkload_.load(std::memory_order_relaxed); }
    void setMaxWorkload(uint64_t v) { maxWorkload_.store(v, std::memory_order_relaxed); }
    WorkloadPolicies powerWorkloadPolicies() const;
    void setPowerWorkloadPolicies(WorkloadPolicies policies);

    std::string description() const;

private:
    std::atomic<uint64_t> maxWorkload_{~uint64_t{0}};
    mutable std::mutex m_;
    std::shared_ptr<const WorkloadPolicies> policies_;
};

// Timeslots in order, each its policies in the order given (ascending workloads in the built-in
// table: the lookup takes the first that covers the workload).
using NETPowerPolicyTable = std::vector<std::vector<std::shared_ptr<NETPowerPolicy>>>;
