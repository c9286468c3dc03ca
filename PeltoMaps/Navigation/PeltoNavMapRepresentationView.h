#pragma once

// The framed map area of the guidance step map page: a rounded frame through which the live map
// under the page shows, a slot that can show a still picture of the map in its place while the
// map does not draw, and the tracking button that brings the map back to the current step. The
// page's scroll view lets touches inside the frame through to the map. Main thread only.

#include <memory>

#include "kestros/ui/ButtonView.h"
#include "kestros/ui/View.h"

namespace peltomaps {

class PeltoNavMapRepresentationView : public kestros::ui::View {
public:
    static std::shared_ptr<PeltoNavMapRepresentationView> create(const kestros::ui::Rect& frame = {});

    // Hidden until the page shows it.
    const std::shared_ptr<kestros::ui::ButtonView>& navTrackingButton() const { return trackingButton_; }

    // Shows the view (at its own frame, clipped to the map area) in place of the live map; none
    // removes the one shown.
    void setSnapshotView(const kestros::ui::ViewPtr& snapshot);
    const kestros::ui::ViewPtr& snapshotView() const { return snapshot_; }

    void layoutSubviews() override;
    std::string className() const override { return "PeltoNavMapRepresentationView"; }

    // The frame's look: its line and the corner radius of the map area inside it.
    static constexpr double kFrameLineWidth = 2;
    static constexpr double kFrameCornerRadius = 8;
    // The tracking button: its side and its distance from the frame's bottom-right corner.
    static constexpr double kTrackingButtonSide = 30;
    static constexpr double kTrackingButtonMargin = 6;

protected:
    explicit PeltoNavMapRepresentationView(const kestros::ui::Rect& frame);

private:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    void setUp();

    kestros::ui::ViewPtr frameView_;
    std::shared_ptr<kestros::ui::ButtonView> trackingButton_;
    kestros::ui::ViewPtr snapshot_;
};
using PeltoNavMapRepresentationViewPtr = std::shared_ptr<PeltoNavMapRepresentationView>;

}  // namespace peltomaps
