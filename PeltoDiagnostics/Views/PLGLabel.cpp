#include "PeltoDiagnostics/Views/PLGLabel.h"

#include "PeltoDiagnostics/App/PLGAppDelegate.h"

namespace diagnostics {

std::shared_ptr<PLGLabel> PLGLabel::create(const kestros::ui::Rect& frame) {
    return kestros::ui::makeView<PLGLabel>(frame);
}

void PLGLabel::setText(std::string text) {
    Label::setText(std::move(text));
    // Only the height follows the text: where the label sits and how wide it is stay.
    kestros::ui::Rect noted = frame();
    sizeToFit();
    kestros::ui::Rect fitted = frame();
    setFrame({noted.origin.x, noted.origin.y, noted.size.width, fitted.size.height});
    // Every new status text keeps the display lit for another while.
    PLGAppDelegate::renewBacklightAssertion();
}

}  // namespace diagnostics
