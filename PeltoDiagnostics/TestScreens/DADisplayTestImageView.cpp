/*
 * Builds the picture view through makeView, which is befriended to reach the protected
 * constructor.
 */
#include "PeltoDiagnostics/TestScreens/DADisplayTestImageView.h"

namespace diagnostics {

std::shared_ptr<DADisplayTestImageView> DADisplayTestImageView::create(const kestros::ui::Rect& frame) {
    return kestros::ui::makeView<DADisplayTestImageView>(frame);
}

}  // namespace diagnostics
