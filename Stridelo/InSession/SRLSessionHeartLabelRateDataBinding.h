#pragma once

// Heart rate in beats per minute; a rate of exactly 0 means no reading yet and shows the
// placeholder text.

#include "Stridelo/InSession/SRLSessionLabelDataBinding.h"

namespace stridelo {

class SRLSessionHeartLabelRateDataBinding : public SRLSessionLabelDataBinding {
public:
    static std::shared_ptr<SRLSessionHeartLabelRateDataBinding> create() {
        return std::make_shared<SRLSessionHeartLabelRateDataBinding>();
    }
    void updateWithValue(double value) override { updateWithHeartRate(value); }
    // Stores the rate and refreshes the views.
    void updateWithHeartRate(double beatsPerMinute) override;
    std::optional<std::string> _valueString() override;
};

}  // namespace stridelo
