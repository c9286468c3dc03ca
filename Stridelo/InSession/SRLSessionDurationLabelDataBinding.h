#pragma once

// Elapsed time in seconds, shown in the workout-duration time format.

#include "Stridelo/InSession/SRLSessionLabelDataBinding.h"

namespace stridelo {

class SRLSessionDurationLabelDataBinding : public SRLSessionLabelDataBinding {
public:
    static std::shared_ptr<SRLSessionDurationLabelDataBinding> create() {
        return std::make_shared<SRLSessionDurationLabelDataBinding>();
    }
    void updateWithValue(double value) override { updateWithDuration(value); }
    // Stores the seconds and refreshes the views.
    void updateWithDuration(double seconds) override;
    std::optional<std::string> _valueString() override;
};

}  // namespace stridelo
