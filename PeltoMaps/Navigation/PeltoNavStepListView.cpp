#include "PeltoMaps/Navigation/PeltoNavStepListView.h"

#include <algorithm>
#include <cmath>

#include "PeltoMaps/Navigation/InstructionsDistanceText.h"
#include "PeltoMaps/Navigation/InstructionsRouteDetails.h"
#include "PeltoMaps/Navigation/StepImages.h"
#include "kestros/ui/Screen.h"

namespace peltomaps {

namespace ui = kestros::ui;

PeltoNavStepListRowView::PeltoNavStepListRowView() : View(ui::Rect{}) {}

std::shared_ptr<PeltoNavStepListRowView> PeltoNavStepListRowView::create() {
    auto v = ui::makeView<PeltoNavStepListRowView>();
    v->setUp();
    return v;
}

void PeltoNavStepListRowView::setUp() {
    maneuverView_ = ui::ImageView::create();
    // The pictures' sizes are exact: never scaled, centred in their slot.
    maneuverView_->setContentMode(ui::ContentMode::Center);
    addSubview(maneuverView_);
    instructionLabel_ = ui::Label::create();
    instructionLabel_->setFont(PeltoNavStepListView::instructionFont());
    instructionLabel_->setTextColor(ui::Color::whiteColor());
    instructionLabel_->setNumberOfLines(2);
    addSubview(instructionLabel_);
    distanceLabel_ = ui::Label::create();
    distanceLabel_->setTextColor(ui::Color::white(0.7));
    distanceLabel_->setNumberOfLines(1);
    addSubview(distanceLabel_);
}

void PeltoNavStepListRowView::setCurrent(bool current) {
    current_ = current;
    // The current step's row stands out from the black list.
    setBackgroundColor(current ? ui::Color::rgb(0.0, 0.35, 0.75) : ui::Color::black());
}

void PeltoNavStepListRowView::layoutSubviews() {
    View::layoutSubviews();
    const ui::Rect b = bounds();
    const double m = PeltoNavStepListView::kMargin;
    const double side = PeltoNavStepListView::kPictureSide;
    const ui::Size picture = maneuverView_->image() ? maneuverView_->image()->size() : ui::Size{side, side};
    maneuverView_->setFrame({b.origin.x + m + (side - picture.width) / 2, b.origin.y + (b.height() - picture.height) / 2,
                             picture.width, picture.height});
    const double x = b.origin.x + m + side + m;
    const double width = std::max(0.0, b.maxX() - m - x);
    const double distanceHeight = distanceLabel_->sizeThatFits({width, 1e6}).height;
    const double textHeight = std::min(b.height() - distanceHeight, instructionLabel_->sizeThatFits({width, 1e6}).height);
    const double top = b.origin.y + std::max(0.0, (b.height() - textHeight - distanceHeight) / 2);
    instructionLabel_->setFrame({x, top, width, std::max(0.0, textHeight)});
    distanceLabel_->setFrame({x, top + textHeight, width, distanceHeight});
}

std::shared_ptr<PeltoNavStepListView> PeltoNavStepListView::create(const ui::Rect& frame) {
    return ui::makeView<PeltoNavStepListView>(frame);
}

PeltoNavStepListView::PeltoNavStepListView(const ui::Rect& frame) : ScrollView(frame) {
    setBackgroundColor(ui::Color::black());
}

void PeltoNavStepListView::configureForRoute(const std::shared_ptr<const kestros::maps::GeoCompanionRouteDetails>& details,
                                             const std::shared_ptr<const kestros::maps::GeoCompanionRouteStatus>& status,
                                             const std::shared_ptr<const kestros::maps::GeoCompanionStep>& displayedStep) {
    if (!details || !status) {
        for (const auto& row : rows_) row->removeFromSuperview();
        rows_.clear();
        details_.reset();
        currentRow_ = -1;
        setContentSize({bounds().width(), 0});
        return;
    }
    const auto& steps = details->steps();
    const size_t count = std::min(steps.size(), kMaxRows);
    // New details rebuild the rows (fitting every instruction once); a status only moves the mark.
    if (details != details_) {
        for (const auto& row : rows_) row->removeFromSuperview();
        rows_.clear();
        details_ = details;
        const double screenWidth = bounds().width() > 0 ? bounds().width() : ui::Screen::main().bounds().width();
        const double textWidth = std::max(1.0, screenWidth - 3 * kMargin - kPictureSide);
        for (size_t i = 0; i < count; ++i) {
            auto row = PeltoNavStepListRowView::create();
            const auto& step = steps[i];
            if (step) {
                row->instructionLabel()->setText(
                    PeltoNavExtras::instructionForStep(*details, *step, instructionFont(), textWidth).value_or(std::string()));
                const int32_t transport = step->maneuverStep() ? step->maneuverStep()->transportType : details->transportType();
                if (std::isfinite(step->distance()) && step->distance() > 0)
                    row->distanceLabel()->setAttributedText(
                        PeltoNavExtras::attributedSteppingInstructionStringFromDistance(step->distance(), transport));
            }
            row->setCurrent(false);
            addSubview(row);
            rows_.push_back(std::move(row));
        }
    }
    const int64_t previous = currentRow_;
    currentRow_ = -1;
    for (size_t i = 0; i < rows_.size(); ++i) {
        const auto& step = steps[i];
        // The mark goes by the displayed step: a transit sign counts as current whatever the
        // status, so the current look alone would mark every sign of a ride.
        const bool marked = step && step == displayedStep && currentRow_ < 0;
        if (marked) currentRow_ = int64_t(i);
        if (!step) continue;
        const bool current = PeltoNavExtras::isCurrentStepInRoute(*step, details.get(), status.get());
        if (current != rows_[i]->showsCurrentPicture() || !rows_[i]->maneuverView()->image()) {
            rows_[i]->maneuverView()->setImage(PeltoNavExtras::imageOfSize(*step, kStepImageSizeList, current));
            rows_[i]->setShowsCurrentPicture(current);
            rows_[i]->setNeedsLayout();
        }
        rows_[i]->setCurrent(marked);
    }
    if (currentRow_ != previous) scrollToCurrent_ = true;
    setNeedsLayout();
}

void PeltoNavStepListView::layoutSubviews() {
    ScrollView::layoutSubviews();
    const double width = bounds().width();
    for (size_t i = 0; i < rows_.size(); ++i) rows_[i]->setFrame({0, double(i) * kRowHeight, width, kRowHeight});
    setContentSize({width, double(rows_.size()) * kRowHeight});
    if (scrollToCurrent_ && currentRow_ >= 0 && bounds().height() > 0) {
        scrollToCurrent_ = false;
        const double maxY = std::max(0.0, contentSize().height - bounds().height());
        setContentOffset({0, std::clamp(double(currentRow_) * kRowHeight, 0.0, maxY)});
    }
}

}  // namespace peltomaps
