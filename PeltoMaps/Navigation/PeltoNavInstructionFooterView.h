#pragma once

// The instruction footer of a guidance page: the maneuver picture of a step at the left and its
// instruction, fitted to the footer's font, beside it; under the instruction the distance to the
// step, the footer's ephemeral data, which the page can hide (it fades when animated). Main
// thread only.

#include <memory>

#include "kestros/maps/CompanionRoute.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/View.h"

namespace peltomaps {

class PeltoNavInstructionFooterView : public kestros::ui::View {
public:
    using Step = kestros::maps::GeoCompanionStep;
    using Details = kestros::maps::GeoCompanionRouteDetails;
    using Status = kestros::maps::GeoCompanionRouteStatus;

    static std::shared_ptr<PeltoNavInstructionFooterView> create(const kestros::ui::Rect& frame = {});

    // Fills the footer for the step of the details, as the status has the route (a step that is
    // not the current one is drawn as a future step). None of them may be absent for a fill; with
    // one absent the footer is emptied.
    void configureForStep(const std::shared_ptr<const Step>& step, const std::shared_ptr<const Details>& details,
                          const std::shared_ptr<const Status>& status);

    bool ephemeralDataHidden() const { return ephemeralDataHidden_; }
    void setEphemeralDataHidden(bool hidden, bool animated);

    const std::shared_ptr<kestros::ui::ImageView>& maneuverView() const { return maneuverView_; }
    const std::shared_ptr<kestros::ui::Label>& instructionLabel() const { return instructionLabel_; }
    const std::shared_ptr<kestros::ui::Label>& distanceLabel() const { return distanceLabel_; }
    // How often the footer was filled (a footer filled again in place counts on).
    int configureCount() const { return configureCount_; }

    void layoutSubviews() override;
    std::string className() const override { return "PeltoNavInstructionFooterView"; }

    static constexpr double kHorizontalMargin = 8;
    // The picture's slot: the largest list picture (38 pt); the picture is drawn at its own size in it.
    static constexpr double kManeuverSide = 38;
    static constexpr double kSpacing = 6;
    static constexpr double kEphemeralFadeDuration = 0.2;

protected:
    explicit PeltoNavInstructionFooterView(const kestros::ui::Rect& frame);

private:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    void setUp();

    std::shared_ptr<kestros::ui::ImageView> maneuverView_;
    std::shared_ptr<kestros::ui::Label> instructionLabel_;
    std::shared_ptr<kestros::ui::Label> distanceLabel_;
    bool ephemeralDataHidden_ = false;
    int configureCount_ = 0;
};
using PeltoNavInstructionFooterViewPtr = std::shared_ptr<PeltoNavInstructionFooterView>;

}  // namespace peltomaps
