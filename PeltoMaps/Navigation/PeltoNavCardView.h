#pragma once

// The guidance card: the step on display with its large picture, its instruction fitted to the
// card (at most two lines when a shorter wording allows it) and the distance to it. On the last
// step, once the phone says the wearer arrived, the card keeps the step but has no distance left
// to count. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "PeltoMaps/Navigation/InstructionsLayoutAwareLabel.h"
#include "kestros/maps/CompanionRoute.h"
#include "kestros/ui/Font.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/View.h"

namespace peltomaps {

class PeltoNavCardView : public kestros::ui::View {
public:
    static std::shared_ptr<PeltoNavCardView> create(const kestros::ui::Rect& frame = {});
    explicit PeltoNavCardView(const kestros::ui::Rect& frame);

    // Fills the card for a step of the route details with the route status; anything missing
    // empties it.
    void configureForStep(const std::shared_ptr<const kestros::maps::GeoCompanionStep>& step,
                          const std::shared_ptr<const kestros::maps::GeoCompanionRouteDetails>& details,
                          const std::shared_ptr<const kestros::maps::GeoCompanionRouteStatus>& status);

    static kestros::ui::Font instructionFont() { return kestros::ui::Font::system(17, kestros::ui::FontWeight::Semibold); }
    static constexpr double kMargin = 8;
    // The picture's slot: the largest step picture (59 pt); the picture is drawn at its own size in it.
    static constexpr double kPictureSide = 59;

    // The width the instruction is fitted to (the card's, or the screen's before the first layout).
    double instructionWidth() const;

    const std::shared_ptr<kestros::ui::ImageView>& maneuverView() const { return maneuverView_; }
    const std::shared_ptr<LayoutAwareLabel>& instructionLabel() const { return instructionLabel_; }
    const std::shared_ptr<kestros::ui::Label>& distanceLabel() const { return distanceLabel_; }
    bool showsCurrentStep() const { return current_; }
    bool showsArrival() const { return arrived_; }
    bool showsLastStep() const { return last_; }

    void layoutSubviews() override;
    std::string className() const override { return "PeltoNavCardView"; }

private:
    void setUp();
    void fitInstruction();

    std::shared_ptr<kestros::ui::ImageView> maneuverView_;
    std::shared_ptr<LayoutAwareLabel> instructionLabel_;
    std::shared_ptr<kestros::ui::Label> distanceLabel_;
    std::shared_ptr<const kestros::maps::GeoCompanionStep> step_;
    std::shared_ptr<const kestros::maps::GeoCompanionRouteDetails> details_;
    double fittedWidth_ = -1;
    bool current_ = false;
    bool arrived_ = false;
    bool last_ = false;
};

}  // namespace peltomaps
