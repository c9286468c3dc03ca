#pragma once

// The step list: every step of the mirrored route in order, each row with the step's list-size
// picture, its instruction and the step's own length; the current step's row is marked and
// scrolled to. Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestros/maps/CompanionRoute.h"
#include "kestros/ui/Font.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/ScrollView.h"

namespace peltomaps {

class PeltoNavStepListRowView : public kestros::ui::View {
public:
    static std::shared_ptr<PeltoNavStepListRowView> create();
    PeltoNavStepListRowView();
    const std::shared_ptr<kestros::ui::ImageView>& maneuverView() const { return maneuverView_; }
    const std::shared_ptr<kestros::ui::Label>& instructionLabel() const { return instructionLabel_; }
    const std::shared_ptr<kestros::ui::Label>& distanceLabel() const { return distanceLabel_; }
    bool isCurrent() const { return current_; }
    void setCurrent(bool current);
    // Whether the picture is drawn in the current step's look.
    bool showsCurrentPicture() const { return currentPicture_; }
    void setShowsCurrentPicture(bool current) { currentPicture_ = current; }
    void layoutSubviews() override;
    std::string className() const override { return "PeltoNavStepListRowView"; }

private:
    void setUp();
    std::shared_ptr<kestros::ui::ImageView> maneuverView_;
    std::shared_ptr<kestros::ui::Label> instructionLabel_;
    std::shared_ptr<kestros::ui::Label> distanceLabel_;
    bool current_ = false;
    bool currentPicture_ = false;
};

class PeltoNavStepListView : public kestros::ui::ScrollView {
public:
    static std::shared_ptr<PeltoNavStepListView> create(const kestros::ui::Rect& frame = {});
    explicit PeltoNavStepListView(const kestros::ui::Rect& frame);

    // One row per step of the details (at most kMaxRows); none without details or status. The row
    // holding the displayed step (the very object, from the same details) is marked and scrolled to.
    void configureForRoute(const std::shared_ptr<const kestros::maps::GeoCompanionRouteDetails>& details,
                           const std::shared_ptr<const kestros::maps::GeoCompanionRouteStatus>& status,
                           const std::shared_ptr<const kestros::maps::GeoCompanionStep>& displayedStep);

    const std::vector<std::shared_ptr<PeltoNavStepListRowView>>& rows() const { return rows_; }
    // The row of the displayed step, or -1.
    int64_t currentRowIndex() const { return currentRow_; }

    static kestros::ui::Font instructionFont() { return kestros::ui::Font::system(15, kestros::ui::FontWeight::Medium); }
    static constexpr double kRowHeight = 64;
    static constexpr double kPictureSide = 38;
    static constexpr double kMargin = 6;
    // A route longer than this lists its first steps only; the phone never sends that many.
    static constexpr size_t kMaxRows = 1000;

    void layoutSubviews() override;
    std::string className() const override { return "PeltoNavStepListView"; }

private:
    std::vector<std::shared_ptr<PeltoNavStepListRowView>> rows_;
    std::shared_ptr<const kestros::maps::GeoCompanionRouteDetails> details_;
    int64_t currentRow_ = -1;
    bool scrollToCurrent_ = false;
};

}  // namespace peltomaps
