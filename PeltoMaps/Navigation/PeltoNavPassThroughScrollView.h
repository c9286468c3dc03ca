#pragma once

// The step map page's scroll view: inside its hole (the framed map area, less a margin at the
// left and right edges where a swipe still belongs to the page) it takes no touches, so they go
// on to the map under the page; the hole's tracking button, when it shows, is the page's.

#include <memory>

#include "PeltoMaps/Navigation/PeltoNavMapRepresentationView.h"
#include "kestros/ui/ScrollView.h"

namespace peltomaps {

class PeltoNavPassThroughScrollView : public kestros::ui::ScrollView {
public:
    static std::shared_ptr<PeltoNavPassThroughScrollView> create(const kestros::ui::Rect& frame = {});

    PeltoNavMapRepresentationViewPtr holeView() const { return holeView_.lock(); }
    void setHoleView(const PeltoNavMapRepresentationViewPtr& hole) { holeView_ = hole; }

    bool pointInside(kestros::ui::Point p) const override;
    std::string className() const override { return "PeltoNavPassThroughScrollView"; }

    // The margin at the hole's left and right edges that stays the page's.
    static constexpr double kHoleHorizontalInset = 10;

    explicit PeltoNavPassThroughScrollView(const kestros::ui::Rect& frame) : ScrollView(frame) {}

private:
    std::weak_ptr<PeltoNavMapRepresentationView> holeView_;
};
using PeltoNavPassThroughScrollViewPtr = std::shared_ptr<PeltoNavPassThroughScrollView>;

}  // namespace peltomaps
