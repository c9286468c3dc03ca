#pragma once

// What a label data binding pushes its value text into: the metric label views adopt it.

#include <string>

namespace stridelo {

class SRLSessionLabelDataBindingTargetView {
public:
    virtual ~SRLSessionLabelDataBindingTargetView() = default;
    // The text shown.
    virtual std::string text() const = 0;
    virtual void setText(const std::string& text) = 0;
};

}  // namespace stridelo
