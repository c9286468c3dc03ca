#pragma once

// An accumulator that works with the health store. The store may be absent: a decoded session
// hands its store to the accumulators after decoding.

#include <memory>

#include "Stridelo/Session/SRLSessionActivityDataAccumulator.h"

namespace kestros::health {
class HealthStore;
}

namespace stridelo {

class SRLSessionActivityHealthDataAccumulator : public SRLSessionActivityDataAccumulator {
public:
    static constexpr const char* kClassName = "SRLSessionActivityHealthDataAccumulator";

    SRLSessionActivityHealthDataAccumulator() = default;
    explicit SRLSessionActivityHealthDataAccumulator(std::shared_ptr<kestros::health::HealthStore> healthStore)
        : healthStore_(std::move(healthStore)) {}

    const std::shared_ptr<kestros::health::HealthStore>& healthStore() const { return healthStore_; }
    void setHealthStore(std::shared_ptr<kestros::health::HealthStore> store) { healthStore_ = std::move(store); }

private:
    std::shared_ptr<kestros::health::HealthStore> healthStore_;
};

}  // namespace stridelo
