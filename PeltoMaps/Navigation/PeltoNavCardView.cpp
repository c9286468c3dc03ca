/*
 * Shows one step as a column of picture, instruction and distance. configureForStep stores the
 * step and details, works out the current, last and arrived flags, and fills the three child views
 * from them. The wording depends on the card's width, which may change later, so fitInstruction
 * runs both there and at layout, and fittedWidth_ remembers the width last used to skip needless
 * fitting. Layout then measures the labels and stacks them.
 */
#include "PeltoMaps/Navigation/PeltoNavCardView.h"

#include <algorithm>
#include <cmath>

#include "PeltoMaps/Navigation/InstructionsDistanceText.h"
#include "PeltoMaps/Navigation/InstructionsRouteDetails.h"
#include "PeltoMaps/Navigation/StepImages.h"
#include "kestros/ui/Screen.h"

namespace peltomaps {

namespace ui = kestros::ui;

// Views are to be made here rather than by the bare constructor, which leaves the child views null
// while configuring and layout use them unchecked.
std::shared_ptr<PeltoNavCardView> PeltoNavCardView::create(const ui::Rect& frame) {
    auto v = ui::makeView<PeltoNavCardView>(frame);
    v->setUp();
    return v;
}

PeltoNavCardView::PeltoNavCardView(const ui::Rect& frame) : View(frame) {}

void PeltoNavCardView::setUp() {
    setBackgroundColor(ui::Color::black());
    maneuverView_ = ui::ImageView::create();
    // The step pictures' sizes are exact: never scaled.
    maneuverView_->setContentMode(ui::ContentMode::Center);
    addSubview(maneuverView_);
    instructionLabel_ = LayoutAwareLabel::create();
    instructionLabel_->setFont(instructionFont());
    instructionLabel_->setTextColor(ui::Color::whiteColor());
    // Fitting aims at two lines; a step without a short enough wording may still need a third.
    instructionLabel_->setNumberOfLines(3);
    addSubview(instructionLabel_);
    distanceLabel_ = ui::Label::create();
    distanceLabel_->setNumberOfLines(1);
    distanceLabel_->setTextColor(ui::Color::whiteColor());
    addSubview(distanceLabel_);
}

// A card 184 wide gives 168. The floor of 1 keeps the width positive, as measuring needs: at a
// width that is not positive, every wording counts as not fitting.
double PeltoNavCardView::instructionWidth() const {
    const double width = bounds().width() > 0 ? bounds().width() : ui::Screen::main().bounds().width();
    return std::max(1.0, width - 2 * kMargin);
}

void PeltoNavCardView::configureForStep(const std::shared_ptr<const kestros::maps::GeoCompanionStep>& step,
                                        const std::shared_ptr<const kestros::maps::GeoCompanionRouteDetails>& details,
                                        const std::shared_ptr<const kestros::maps::GeoCompanionRouteStatus>& status) {
    step_ = step;
    details_ = details;
    // instructionWidth is at least 1, so -1 matches no real width and forces a new fit for the new
    // step even when the card's size is unchanged.
    fittedWidth_ = -1;
    if (!step || !details || !status) {
        // Dropping the step and details as well keeps a later layout pass from putting the old
        // instruction back.
        step_.reset();
        details_.reset();
        current_ = arrived_ = last_ = false;
        maneuverView_->setImage(nullptr);
        instructionLabel_->setText({});
        distanceLabel_->setText({});
        setNeedsLayout();
        return;
    }
    current_ = PeltoNavExtras::isCurrentStepInRoute(*step, details.get(), status.get());
    last_ = PeltoNavExtras::stepIsLast(*details, *step);
    // Arrival is the end of the last step only; an arrived status on an earlier step changes nothing.
    arrived_ = last_ && PeltoNavExtras::isArrived(*status);
    maneuverView_->setImage(PeltoNavExtras::imageOfSize(*step, kStepImageSizeLarge, current_ || arrived_));
    fitInstruction();
    // The current step counts down to its maneuver; a later one shows its own length.
    std::optional<double> metres = current_ ? status->distanceToManeuver() : std::optional<double>(step->distance());
    // A distance of 0 is still shown; an unknown, negative or non-finite one clears the label, as
    // arrival does.
    if (arrived_ || !metres || !std::isfinite(*metres) || *metres < 0) {
        distanceLabel_->setText({});
    } else {
        // The step's own transport type wins; the route's is used when there is no maneuver step.
        const int32_t transport = step->maneuverStep() ? step->maneuverStep()->transportType : details->transportType();
        distanceLabel_->setAttributedText(PeltoNavExtras::attributedInstructionStringFromDistance(*metres, transport, current_));
    }
    setNeedsLayout();
}

void PeltoNavCardView::fitInstruction() {
    const double width = instructionWidth();
    // Exact comparison is enough: the same bounds give the same result, and a differing width only
    // costs another fit.
    if (width == fittedWidth_) return;
    fittedWidth_ = width;
    if (!step_ || !details_) return;
    const auto instructions = PeltoNavExtras::instructionsForStep(*details_, *step_, instructionFont(), width);
    instructionLabel_->setText(instructions.primaryInstruction.value_or(std::string()));
}

void PeltoNavCardView::layoutSubviews() {
    View::layoutSubviews();
    // Must come before the label is measured below, since a new width can change the wording and
    // so its height.
    fitInstruction();
    const ui::Rect b = bounds();
    const ui::Size picture = maneuverView_->image() ? maneuverView_->image()->size() : ui::Size{};
    // The slot keeps the text from moving with the picture: one 40 high sits 9.5 down in the 59
    // slot, and the text still starts at 8 + 59 + 8 = 75. A taller picture grows the slot.
    const double slot = std::max(kPictureSide, picture.height);
    maneuverView_->setFrame({b.origin.x + (b.width() - picture.width) / 2, b.origin.y + kMargin + (slot - picture.height) / 2,
                             picture.width, picture.height});
    const double width = std::max(0.0, b.width() - 2 * kMargin);
    double y = b.origin.y + kMargin + slot + kMargin;
    // The huge height leaves the text unbounded vertically, so the label reports the height its
    // lines need.
    const double textHeight = instructionLabel_->sizeThatFits({width, 1e6}).height;
    instructionLabel_->setFrame({b.origin.x + kMargin, y, width, textHeight});
    y += textHeight + 4;
    const double distanceHeight = distanceLabel_->sizeThatFits({width, 1e6}).height;
    distanceLabel_->setFrame({b.origin.x + kMargin, y, width, distanceHeight});
}

}  // namespace peltomaps
