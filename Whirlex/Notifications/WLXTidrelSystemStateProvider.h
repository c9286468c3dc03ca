#pragma once

// Answers the bulletin distributor whether a section's bulletin may alert on the wrist now and
// whether a section is coordinated with the paired phone. Called on the distributor's queues: it
// only reads the state of other components and takes no lock of its own.

#include <cstdint>
#include <functional>
#include <string>

#include "kestros/postrel/SystemState.h"

namespace whirlex {

class WLXTidrelSystemStateProvider : public kestros::postrel::TidrelSystemStateProvider {
public:
    // What the answer is made of; each default reads the component that keeps it.
    struct Inputs {
        std::function<bool()> screenOn;
        std::function<int64_t()> onWristState;  // 1: on the wrist
        std::function<bool()> passcodeLocked;
        std::function<bool()> doNotDisturbActive;
        std::function<size_t()> currentCallCount;
        std::function<bool(const std::string& sectionID)> isLocalOnlySection;
        std::function<bool()> docked;
    };
    static Inputs defaultInputs();

    WLXTidrelSystemStateProvider() : WLXTidrelSystemStateProvider(defaultInputs()) {}
    explicit WLXTidrelSystemStateProvider(Inputs inputs);

    bool isAlertableBulletinInSection(const std::string& sectionID) override;
    // Every section but the clock app's.
    bool isSectionCoordinated(const std::string& sectionID) override;

private:
    Inputs in_;
};

}  // namespace whirlex
