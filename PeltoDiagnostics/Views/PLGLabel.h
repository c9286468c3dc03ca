#pragma once

// The status label: it grows to its text (keeping its x, y and width) and keeps the display lit
// for another while at every new text. Main thread.

#include <memory>
#include <string>

#include "kestros/ui/Label.h"

namespace diagnostics {

class PLGLabel : public kestros::ui::Label {
public:
    static std::shared_ptr<PLGLabel> create(const kestros::ui::Rect& frame = {});
    void setText(std::string text);
    std::string className() const override { return "PLGLabel"; }

protected:
    explicit PLGLabel(const kestros::ui::Rect& frame) : Label(frame) {}
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
};

}  // namespace diagnostics
