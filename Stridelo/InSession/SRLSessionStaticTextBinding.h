#pragma once

// A fixed text (the open goal's value), pushed like any metric text.

#include "Stridelo/InSession/SRLSessionLabelDataBinding.h"

namespace stridelo {

class SRLSessionStaticTextBinding : public SRLSessionLabelDataBinding {
public:
    static std::shared_ptr<SRLSessionStaticTextBinding> create() {
        return std::make_shared<SRLSessionStaticTextBinding>();
    }
    const std::string& text() const { return text_; }
    // Stores the text and refreshes the views.
    void setText(const std::string& text);
    std::optional<std::string> _valueString() override { return text_; }

private:
    std::string text_;
};

}  // namespace stridelo
