/*
 * Draws a view once into a surface and wraps the result in a view of the same size; null when
 * rendering fails.
 */
#include "kestros/ui/SnapshotView.h"

#include "kestros/ui/Image.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Transaction.h"

namespace kestros::ui {

std::shared_ptr<SnapshotView> SnapshotView::ofView(const View& view, bool afterScreenUpdates) {
    if (afterScreenUpdates) Transaction::flush();
    RenderOptions options;
    options.scale = Screen::main().scale();
    auto surface = renderView(view, options);
    if (!surface) return nullptr;
    auto snapshot = makeView<SnapshotView>(Rect{{0, 0}, view.bounds().size});
    // The image gets the render scale, so its pixels map back to the view's size.
    snapshot->setImage(Image::fromSurface(std::move(*surface), options.scale));
    return snapshot;
}

}  // namespace kestros::ui
