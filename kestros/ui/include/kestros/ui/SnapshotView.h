#pragma once

// A view that shows a captured image of another view: what that view drew at the moment of the
// capture, at the main screen's scale, however the view changes or goes afterwards. Transitions
// animate these in place of live views, so that moving or removing the stand-in leaves the real
// view's tree untouched. Main thread only.

#include <memory>

#include "kestros/ui/Label.h"

namespace kestros::ui {

class SnapshotView : public ImageView {
public:
    // The capture of view's bounds as on screen (running animations as they stand), in a view of
    // that size at the origin. After screen updates, the pending changes are committed and laid
    // out first; without, the capture is of the tree as it is now. Nothing (nullptr) when the
    // view cannot be drawn: empty or oversized bounds.
    static std::shared_ptr<SnapshotView> ofView(const View& view, bool afterScreenUpdates);
    std::string className() const override { return "SnapshotView"; }

protected:
    explicit SnapshotView(const Rect& frame) : ImageView(frame) {}

private:
    template <class T, class... A>
    friend std::shared_ptr<T> makeView(A&&...);
};
using SnapshotViewPtr = std::shared_ptr<SnapshotView>;

}  // namespace kestros::ui
