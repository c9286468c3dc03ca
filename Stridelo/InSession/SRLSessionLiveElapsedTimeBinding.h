#pragma once

// The duration binding of the elapsed-time page: instead of text it hands each duration to its
// elapsed-time label views, which draw the hundredths themselves.

#include "Stridelo/InSession/SRLSessionDurationLabelDataBinding.h"
#include "Stridelo/Session/SRLSessionElapsedTimeSource.h"

namespace stridelo {

// It can observe the elapsed-time source itself: each tick is a duration update.
class SRLSessionLiveElapsedTimeBinding : public SRLSessionDurationLabelDataBinding,
                                         public SRLSessionElapsedTimeSourceObserver {
public:
    static std::shared_ptr<SRLSessionLiveElapsedTimeBinding> create() {
        return std::make_shared<SRLSessionLiveElapsedTimeBinding>();
    }
    // Only an SRLSessionElapsedTimeInfoLabelView is accepted: any other view is a programming
    // error and throws std::invalid_argument.
    void addTargetView(const SRLSessionLabelDataBindingTargetViewPtr& view) override;
    // setDuration: with the current value on every view.
    void updateLabels() override;
    void elapsedTimeSourceUpdatedDuration(SRLSessionElapsedTimeSource&, double duration) override {
        updateWithDuration(duration);
    }
};

}  // namespace stridelo
