#pragma once

// The size a view's content asks for in constraint layout (what a label's text gives a label): a
// view without width or height constraints of its own takes it, resisting growth at the hugging
// priority and squeezing at the compression priority. A negative width or height has no
// intrinsic value on that axis. Main thread.

#include <functional>
#include <memory>

#include "kestros/ui/Geometry.h"

namespace kestros::ui {

class View;

struct IntrinsicSizeRule {
    std::function<Size()> size;
    float hugging = 250;
    float compression = 750;
};

// Replaces the view's rule; an empty size function removes it. Held for as long as the view lives.
void setIntrinsicSizeRule(const std::shared_ptr<View>& view, IntrinsicSizeRule rule);
// The view's intrinsic size: (-1, -1) without a rule.
Size intrinsicContentSize(const View& view);

}  // namespace kestros::ui
