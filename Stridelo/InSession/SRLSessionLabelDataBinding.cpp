#include "Stridelo/InSession/SRLSessionLabelDataBinding.h"

#include <algorithm>

namespace stridelo {

void SRLSessionLabelDataBinding::addTargetView(const SRLSessionLabelDataBindingTargetViewPtr& view) {
    if (!view) return;
    if (std::find(targetViews_.begin(), targetViews_.end(), view) == targetViews_.end())
        targetViews_.push_back(view);
    updateLabels();
}

void SRLSessionLabelDataBinding::updateLabels() {
    // A view that registers more views from setText must not invalidate the walk.
    auto views = targetViews_;
    for (auto& view : views) view->setText(_valueString().value_or(std::string()));
}

std::optional<std::string> SRLSessionLabelDataBinding::_valueString() { return std::nullopt; }

}  // namespace stridelo
