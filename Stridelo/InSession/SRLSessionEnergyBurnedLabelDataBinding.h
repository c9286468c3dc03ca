#pragma once

// Energy burned, shown through the fitness energy text.

#include "Stridelo/InSession/SRLSessionLabelDataBinding.h"

namespace stridelo {

class SRLSessionEnergyBurnedLabelDataBinding : public SRLSessionLabelDataBinding {
public:
    static std::shared_ptr<SRLSessionEnergyBurnedLabelDataBinding> create() {
        return std::make_shared<SRLSessionEnergyBurnedLabelDataBinding>();
    }
    void updateWithValue(double value) override { updateWithEnergyBurned(value); }
    // Stores the energy (kilocalories) and refreshes the views.
    void updateWithEnergyBurned(double energy) override;
    std::optional<std::string> _valueString() override;
};

}  // namespace stridelo
